#include "ShrinkCli.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <getopt.h>
#include <unistd.h>

#include "job/JobParams.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "shrink/ShrinkBatch.h"

#ifndef TRELVO_VERSION
#define TRELVO_VERSION "unknown"
#endif

namespace {

constexpr const char kProgram[] = "trelvo-shrink";

constexpr const char kUsage[] = R"(Usage: trelvo-shrink [OPTION]... PATH...
Shrinks JPEG photos as dropping PATH... onto the Trelvo dialog does: one PATH is a photo
when it contains "jpg" in any case, else a folder whose photos are shrunk; several PATHs
are all photos. Each result is written as <name>s.jpg, into the output folder or beside
its photo, and its path is printed on standard output.

Options override the settings of the Trelvo dialog for this run only:
  -d, --denom N            decode at 1/N of the size: 1, 2, 4 or 8
  -q, --quality Q          JPEG quality, 1 to 100
      --color              shift hue, saturation and brightness
      --no-color           leave the colours as they are
      --hue H              hue shift in degrees, -180 to 180
      --saturation S       saturation change in percent, -100 to 100
      --value V            brightness change in percent, -100 to 100
      --same-folder        write each result beside its photo
      --no-rotate          keep the stored pixel order instead of turning each photo
                           upright as its EXIF Orientation says
  -o, --output-folder DIR  write the results into DIR (created when missing)
  -j, --jobs N             photos shrunk at once (default: the number of cores)
      --memory-limit SIZE  memory the photos in flight may hold together, in bytes
                           or with K, M or G (default: a sixteenth of the machine's
                           memory, at least 512M); a photo that needs more runs alone
      --strict             do not write a photo whose data is damaged (it counts as
                           failed); without it such a photo is written and reported
  -0, --null               end each printed path with a NUL instead of a newline
      --quiet              print neither the written files nor progress; warnings
                           and errors are still printed
  -h, --help               show this help and exit
      --version            show the version and exit

Exit status: 0 when every photo was written, 1 when any failed, there was
nothing to shrink or the list of written files could not be printed, 2 on a
usage error.
)";

enum LongOnly
{
    kColor = 256,
    kNoColor,
    kHue,
    kSaturation,
    kValue,
    kSameFolder,
    kQuiet,
    kVersion,
    kMemoryLimit,
    kStrict,
    kNoRotate
};

struct CliOptions
{
    std::vector<std::string> paths;
    int jobs = 1;
    bool quiet = false;
    bool strict = false;
    bool nullTerminated = false;
    std::size_t memoryLimit = 0;
    bool sameFolderGiven = false;
    bool outputFolderGiven = false;
};

class CUsageError
{
public:
    explicit CUsageError(std::string message)
        : m_message(std::move(message))
    { }
    const std::string &Message() const { return m_message; }

private:
    std::string m_message;
};

int ParseInteger(const char *text, const char *option, long low, long high)
{
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        throw CUsageError(std::string("invalid value '") + text + "' for " + option + " ("
            + std::to_string(low) + " to " + std::to_string(high) + ")");
    }
    return static_cast<int>(value);
}

// A size in bytes, with an optional K, M or G (powers of 1024).
std::size_t ParseSize(const char *text, const char *option)
{
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    unsigned shift = 0;
    if (end != text && *end != '\0' && end[1] == '\0') {
        switch (*end) {
        case 'K':
        case 'k':
            shift = 10;
            ++end;
            break;
        case 'M':
        case 'm':
            shift = 20;
            ++end;
            break;
        case 'G':
        case 'g':
            shift = 30;
            ++end;
            break;
        default:
            break;
        }
    }
    if (errno != 0 || end == text || *end != '\0' || *text == '-' || value == 0
        || value > (~0ull >> shift)) {
        throw CUsageError(std::string("invalid size '") + text + "' for " + option
            + " (a number of bytes, or with K, M or G)");
    }
    return static_cast<std::size_t>(value << shift);
}

int DefaultJobs()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

// Applies the options to `params`; throws CUsageError.
CliOptions ParseOptions(
    int argc, char **argv, job::JobParams &params, bool &exitNow, std::FILE *out)
{
    static const option kLongOptions[] = {
        {"denom", required_argument, nullptr, 'd'},
        {"quality", required_argument, nullptr, 'q'},
        {"color", no_argument, nullptr, kColor},
        {"no-color", no_argument, nullptr, kNoColor},
        {"hue", required_argument, nullptr, kHue},
        {"saturation", required_argument, nullptr, kSaturation},
        {"value", required_argument, nullptr, kValue},
        {"same-folder", no_argument, nullptr, kSameFolder},
        {"no-rotate", no_argument, nullptr, kNoRotate},
        {"output-folder", required_argument, nullptr, 'o'},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, kQuiet},
        {"memory-limit", required_argument, nullptr, kMemoryLimit},
        {"strict", no_argument, nullptr, kStrict},
        {"null", no_argument, nullptr, '0'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    CliOptions options;
    options.jobs = DefaultJobs();
    exitNow = false;
    optind = 0; // restart getopt's scan; it keeps its state in globals
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":d:q:o:j:h0", kLongOptions, nullptr);
        if (c == -1) {
            break;
        }
        // After an error getopt has stepped past the offending word.
        const std::string name = c == '?' && optopt != 0
            ? std::string("-") + static_cast<char>(optopt)
            : argv[optind - 1];
        switch (c) {
        case 'd': {
            const int denom = ParseInteger(optarg, "--denom", 1, 8);
            if (denom != 1 && denom != 2 && denom != 4 && denom != 8) {
                throw CUsageError(
                    std::string("invalid value '") + optarg + "' for --denom (1, 2, 4 or 8)");
            }
            params.denom = denom;
            break;
        }
        case 'q':
            params.quality = ParseInteger(optarg, "--quality", 1, 100);
            break;
        case kColor:
            params.color.enabled = true;
            break;
        case kNoColor:
            params.color.enabled = false;
            break;
        case kHue:
            params.color.hue = ParseInteger(optarg, "--hue", -180, 180);
            break;
        case kSaturation:
            params.color.saturation = ParseInteger(optarg, "--saturation", -100, 100);
            break;
        case kValue:
            params.color.value = ParseInteger(optarg, "--value", -100, 100);
            break;
        case kSameFolder:
            params.sameFolder = true;
            options.sameFolderGiven = true;
            break;
        case kNoRotate:
            params.rotate = false;
            break;
        case 'o':
            if (*optarg == '\0') {
                throw CUsageError("--output-folder needs a folder");
            }
            params.outputFolder = optarg;
            params.sameFolder = false;
            options.outputFolderGiven = true;
            break;
        case 'j':
            options.jobs = ParseInteger(optarg, "--jobs", 1, 1024);
            break;
        case kQuiet:
            options.quiet = true;
            break;
        case kMemoryLimit:
            options.memoryLimit = ParseSize(optarg, "--memory-limit");
            break;
        case kStrict:
            options.strict = true;
            break;
        case '0':
            options.nullTerminated = true;
            break;
        case 'h':
            std::fputs(kUsage, out);
            exitNow = true;
            return options;
        case kVersion:
            std::fprintf(out, "%s %s\n", kProgram, TRELVO_VERSION);
            exitNow = true;
            return options;
        case ':':
            throw CUsageError("option '" + name + "' needs a value");
        default:
            throw CUsageError("unknown option '" + name + "'");
        }
    }
    if (options.sameFolderGiven && options.outputFolderGiven) {
        throw CUsageError("--same-folder and --output-folder exclude each other");
    }
    for (int i = optind; i < argc; ++i) {
        options.paths.emplace_back(argv[i]);
    }
    if (options.paths.empty()) {
        throw CUsageError("no PATH given");
    }
    return options;
}

// A one-line bar on a terminal, drawn once the batch has run for a moment.
class CProgress
{
public:
    CProgress(std::FILE *err, bool enabled)
        : m_err(err)
        , m_enabled(enabled && isatty(fileno(err)))
        , m_start(std::chrono::steady_clock::now())
    { }
    void Show(std::size_t done, std::size_t count)
    {
        if (!m_enabled
            || std::chrono::steady_clock::now() - m_start < std::chrono::milliseconds(500)) {
            return;
        }
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = count == 0 ? kWidth : done * kWidth / count;
        std::fprintf(m_err, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
            std::string(kWidth - filled, '.').c_str(), done, count);
        std::fflush(m_err);
        m_shown = true;
    }
    void Clear()
    {
        if (m_shown) {
            std::fputs("\r\033[K", m_err);
            m_shown = false;
        }
    }

private:
    std::FILE *m_err;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace

int RunShrinkCli(int argc, char **argv, std::FILE *out, std::FILE *err, settings::IProfile *stored)
{
    if (stored) {
        settings::CSettingsStore(*stored).LoadSettings();
    } else {
        settings::LoadDefaultSettings();
    }
    // The batch takes its parameters once, here; the options change only this copy.
    job::JobParams params = job::FromSettings();
    CliOptions options;
    try {
        bool exitNow = false;
        options = ParseOptions(argc, argv, params, exitNow, out);
        if (exitNow) {
            return 0;
        }
    } catch (const CUsageError &error) {
        std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
            error.Message().c_str(), kProgram);
        return 2;
    }

    if (!params.sameFolder) {
        std::error_code error;
        std::filesystem::create_directories(params.outputFolder, error);
        if (error) {
            std::fprintf(err, "%s: cannot create %s: %s\n", kProgram, params.outputFolder.c_str(),
                error.message().c_str());
            return 1;
        }
    }

    CProgress progress(err, !options.quiet);
    bool allWritten = true;
    std::atomic<bool> cancel{false};
    std::string listError; // why the list of written files could not be printed
    shrink::BatchOptions batchOptions;
    batchOptions.jobs = options.jobs;
    batchOptions.cancel = &cancel;
    batchOptions.memoryBudget = options.memoryLimit;
    batchOptions.strict = options.strict;
    batchOptions.onPhotoDone = [&](std::size_t index, std::size_t count,
                                   const shrink::PhotoResult &result) {
        progress.Clear();
        if (!result.warning.empty() && result.status == shrink::PhotoStatus::Written) {
            std::fprintf(err, "%s: %s: warning: written from damaged data: %s\n", kProgram,
                result.source.c_str(), result.warning.c_str());
        }
        if (result.status == shrink::PhotoStatus::Written) {
            if (!options.nullTerminated && result.output.find('\n') != std::string::npos) {
                std::fprintf(err,
                    "%s: %s: warning: the name holds a line break; --null lists it "
                    "exactly\n",
                    kProgram, result.output.c_str());
            }
            if (!options.quiet && listError.empty()) {
                std::fputs(result.output.c_str(), out);
                std::fputc(options.nullTerminated ? '\0' : '\n', out);
                // A full disk or a closed pipe: the caller can no longer learn what was written,
                // so nothing more is started.
                if (std::fflush(out) != 0 || std::ferror(out)) {
                    listError = std::strerror(errno != 0 ? errno : EIO);
                    cancel = true;
                }
            }
        } else if (result.status != shrink::PhotoStatus::Cancelled) {
            allWritten = false;
            std::fprintf(
                err, "%s: %s: %s\n", kProgram, result.source.c_str(), result.reason.c_str());
        }
        progress.Show(index + 1, count);
    };
    const shrink::BatchResult batch = shrink::RunShrinkBatch(options.paths, params, batchOptions);
    progress.Clear();
    if (batch.outcome == shrink::BatchOutcome::EmptyFolder) {
        std::fprintf(err, "%s: %s: %s\n", kProgram, options.paths.front().c_str(),
            shrink::kEmptyFolderMessage);
        return 1;
    }
    if (batch.outcome == shrink::BatchOutcome::FolderUnreadable) {
        std::fprintf(err, "%s: %s: %s\n", kProgram, options.paths.front().c_str(),
            batch.folderError.c_str());
        return 1;
    }
    if (!listError.empty()) {
        std::fprintf(
            err, "%s: cannot print the list of written files: %s\n", kProgram, listError.c_str());
        return 1;
    }
    return allWritten && !batch.photos.empty() ? 0 : 1;
}
