#pragma once

// The console report plus, per benchmark, the median over repetitions of its real time, CPU time
// and item rate, so that a benchmark can print ratios between its runs after the usual table.

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace bench {

class CMedianReporter : public benchmark::ConsoleReporter
{
public:
    struct Figures
    {
        double real = 0.0; // in the benchmark's time unit
        double cpu = 0.0;
        double itemsPerSecond = 0.0; // CPU time based; 0 when the benchmark counts no items
    };

    // A custom display reporter does not follow --benchmark_color: colour only on a terminal.
    CMedianReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None)
    { }

    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            if (run.error_occurred) {
                continue;
            }
            Figures figures{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), 0.0};
            if (const auto rate = run.counters.find("items_per_second");
                rate != run.counters.end()) {
                figures.itemsPerSecond = rate->second.value;
            }
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_median[name] = figures;
            } else if (run.run_type == Run::RT_Iteration) {
                m_samples[name].push_back(figures);
            }
        }
    }

    // The median over repetitions (Google Benchmark's own when it reported one); zeros when the
    // benchmark did not run (filtered out or failed).
    Figures Get(const std::string &name) const
    {
        if (const auto median = m_median.find(name); median != m_median.end()) {
            return median->second;
        }
        const auto samples = m_samples.find(name);
        if (samples == m_samples.end() || samples->second.empty()) {
            return {};
        }
        const std::vector<Figures> &all = samples->second;
        return {Median(all, &Figures::real), Median(all, &Figures::cpu),
            Median(all, &Figures::itemsPerSecond)};
    }

private:
    static double Median(const std::vector<Figures> &all, double Figures::*field)
    {
        std::vector<double> values;
        for (const Figures &figures : all) {
            values.push_back(figures.*field);
        }
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::map<std::string, Figures> m_median;
    std::map<std::string, std::vector<Figures>> m_samples;
};

} // namespace bench
