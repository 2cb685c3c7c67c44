// The physical limit of a shrink, measured in the product's own process: a plain libjpeg loop that
// decodes each photo of a folder and encodes it again with the parameters the product uses (no
// colour step, no checks, a few rows at a time), and the product's batch with one job at its
// defaults (scale 1/2, quality 60, colour on) over the same photos, in interleaved rounds.
//
//   floor_bench CORPUS_DIR [--rounds=N] [--jobs=N] [--denom=N] [--quality=Q] [--no-color]
//
// Both write their files the way the product does: a pending file in an output folder, flushed,
// synced and renamed into place. Prints per round the CPU time of the process (every thread) and
// the wall time of each side, then the medians of the per-round ratios batch / floor. The first
// round warms the file cache and is left out. The order of the two sides alternates by round.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LibjpegShrink.h"
#include "job/JobParams.h"
#include "shrink/ShrinkBatch.h"

namespace {

struct Options
{
    std::string corpus;
    int rounds = 7;
    int jobs = 1;
    int denom = 2;
    int quality = 60;
    bool colour = true;
    // "floor" or "batch": that side alone, `rounds` times, for a profile of each in turn.
    std::string only;
};

double Seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string LoadAverage()
{
    char text[64] = {};
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, file)) {
            text[0] = '\0';
        }
        std::fclose(file);
    }
    std::string load(text);
    // The 1, 5 and 15 minute averages only.
    std::size_t end = 0;
    for (int field = 0; field < 3 && end != std::string::npos; ++field) {
        end = load.find(' ', end + (field > 0 ? 1 : 0));
    }
    return end == std::string::npos ? load : load.substr(0, end);
}

bool IsJpegName(const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    std::string ext = name.substr(dot + 1);
    for (char &c : ext) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return ext == "jpg" || ext == "jpeg";
}

std::vector<std::string> ListPhotos(const std::string &folder)
{
    std::vector<std::string> photos;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (IsJpegName(entry->d_name)) {
                photos.push_back(folder + "/" + entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

std::string BaseName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.rfind('.'));
}

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "floor_bench: %s\n", what.c_str());
    std::exit(1);
}

// One photo through libjpeg alone, with the decoder's and the encoder's parameters of LoadJpeg and
// SaveJpeg: fast integer DCT, no fancy upsampling, the library's defaults at `quality`, a JFIF
// segment unless the photo starts with an Exif one. Sixteen rows at a time, as the encoder takes
// them from the product. libjpeg's default error handler exits: acceptable here.
void FloorShrink(const std::string &in, const std::string &outFolder, int denom, int quality)
{
    std::FILE *input = std::fopen(in.c_str(), "rb");
    if (!input) {
        Fail("cannot open " + in);
    }
    unsigned char head[12] = {};
    const bool exif = std::fread(head, 1, sizeof head, input) == sizeof head && head[0] == 0xFF
        && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE1
        && std::memcmp(head + 6, "Exif", 4) == 0;
    std::rewind(input);
    const std::string target = outFolder + "/" + BaseName(in) + "s.jpg";
    const std::string pending = target + ".pending";
    const int fd = open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::FILE *output = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!output) {
        Fail("cannot create " + pending);
    }

    bench::LibjpegShrink(input, output, {denom, quality, JCS_EXT_BGR, !exif, false});
    std::fclose(input);
    const bool written = std::fflush(output) == 0 && fsync(fileno(output)) == 0;
    if (std::fclose(output) != 0 || !written || std::rename(pending.c_str(), target.c_str()) != 0) {
        Fail("cannot write " + target);
    }
}

struct Times
{
    double cpu;
    double wall;
};

template <typename Work> Times Measure(Work &&work)
{
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wall = Seconds(CLOCK_MONOTONIC);
    work();
    return {Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu, Seconds(CLOCK_MONOTONIC) - wall};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool ParseOption(const char *arg, const char *name, int &value)
{
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') {
        return false;
    }
    value = std::atoi(arg + length + 1);
    return true;
}

Options Parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (ParseOption(arg, "--rounds", options.rounds) || ParseOption(arg, "--jobs", options.jobs)
            || ParseOption(arg, "--denom", options.denom)
            || ParseOption(arg, "--quality", options.quality)) {
            continue;
        }
        if (std::strcmp(arg, "--no-color") == 0) {
            options.colour = false;
        } else if (std::strcmp(arg, "--only=floor") == 0 || std::strcmp(arg, "--only=batch") == 0) {
            options.only = arg + std::strlen("--only=");
        } else if (arg[0] != '-' && options.corpus.empty()) {
            options.corpus = arg;
        } else {
            Fail(std::string("unknown argument ") + arg
                + "\nusage: floor_bench CORPUS_DIR [--rounds=N] [--jobs=N] [--denom=N] "
                  "[--quality=Q] [--no-color] [--only=floor|batch]");
        }
    }
    if (options.corpus.empty() || options.rounds < 1 || options.jobs < 1) {
        Fail("usage: floor_bench CORPUS_DIR [--rounds=N] [--jobs=N] [--denom=N] [--quality=Q] "
             "[--no-color] [--only=floor|batch]");
    }
    return options;
}

// The floor and the batch in turn, the order alternating, after a warm-up round (the file cache,
// the allocator, the colour tables); per round and as medians, with the load average.
void Compare(const std::function<void()> &floor, const std::function<void()> &batch, int rounds)
{
    std::vector<double> cpuRatios, wallRatios, floorCpu, floorWall, batchCpu, batchWall;
    for (int round = 0; round <= rounds; ++round) {
        Times f{}, b{};
        if (round % 2 == 0) {
            f = Measure(floor);
            b = Measure(batch);
        } else {
            b = Measure(batch);
            f = Measure(floor);
        }
        if (round == 0) {
            continue; // warm-up: the file cache, the allocator, the colour tables
        }
        std::printf("round %d: floor %.3f s CPU %.3f s wall; batch %.3f s CPU %.3f s wall; "
                    "CPU %.3fx, wall %.3fx\n",
            round, f.cpu, f.wall, b.cpu, b.wall, b.cpu / f.cpu, b.wall / f.wall);
        cpuRatios.push_back(b.cpu / f.cpu);
        wallRatios.push_back(b.wall / f.wall);
        floorCpu.push_back(f.cpu);
        floorWall.push_back(f.wall);
        batchCpu.push_back(b.cpu);
        batchWall.push_back(b.wall);
    }
    std::printf("load average at the end: %s\n", LoadAverage().c_str());
    std::printf("medians: floor %.3f s CPU, %.3f s wall; batch %.3f s CPU, %.3f s wall\n",
        Median(floorCpu), Median(floorWall), Median(batchCpu), Median(batchWall));
    std::printf("batch / floor, median of per-round ratios: CPU %.3fx, wall %.3fx\n",
        Median(cpuRatios), Median(wallRatios));
}

void RemoveOutputs(const std::string &work, const std::string &floorOut,
    const std::string &batchOut, const std::vector<std::string> &photos)
{
    for (const std::string &folder : {floorOut, batchOut}) {
        for (const std::string &photo : photos) {
            std::remove((folder + "/" + BaseName(photo) + "s.jpg").c_str());
        }
        rmdir(folder.c_str());
    }
    rmdir(work.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = Parse(argc, argv);
    const std::vector<std::string> photos = ListPhotos(options.corpus);
    if (photos.empty()) {
        Fail("no *.jpg or *.jpeg in " + options.corpus);
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/trelvo-floor.XXXXXX";
    if (!mkdtemp(work.data())) {
        Fail("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    }
    const std::string floorOut = work + "/floor";
    const std::string batchOut = work + "/batch";
    if (mkdir(floorOut.c_str(), 0700) != 0 || mkdir(batchOut.c_str(), 0700) != 0) {
        Fail("cannot make the output folders in " + work);
    }

    job::JobParams params;
    params.denom = options.denom;
    params.quality = options.quality;
    params.outputFolder = batchOut;
    params.color.enabled = options.colour;
    shrink::BatchOptions batchOptions;
    batchOptions.jobs = options.jobs;

    auto floor = [&] {
        for (const std::string &photo : photos) {
            FloorShrink(photo, floorOut, options.denom, options.quality);
        }
        // The renames on the disk, once per folder, as the batch does.
        const int folder = open(floorOut.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || fsync(folder) != 0) {
            Fail("cannot sync " + floorOut);
        }
        close(folder);
    };
    auto batch = [&] {
        const shrink::BatchResult result = shrink::RunShrinkBatch(photos, params, batchOptions);
        for (const shrink::PhotoResult &photo : result.photos) {
            if (photo.status != shrink::PhotoStatus::Written) {
                Fail(photo.source + ": " + photo.reason);
            }
        }
    };

    std::printf("%zu photos of %s; scale 1/%d, quality %d; batch: %d job(s), colour %s "
                "(hue %d, saturation %d, value %d); %d rounds after one warm-up\n",
        photos.size(), options.corpus.c_str(), options.denom, options.quality, options.jobs,
        options.colour ? "on" : "off", params.color.hue, params.color.saturation,
        params.color.value, options.rounds);
    std::printf("load average at the start: %s\n", LoadAverage().c_str());
    if (!options.only.empty()) {
        for (int round = 1; round <= options.rounds; ++round) {
            const Times t = Measure(options.only == "floor" ? std::function<void()>(floor)
                                                            : std::function<void()>(batch));
            std::printf("round %d: %s %.3f s CPU %.3f s wall\n", round, options.only.c_str(), t.cpu,
                t.wall);
        }
    } else {
        Compare(floor, batch, options.rounds);
    }
    RemoveOutputs(work, floorOut, batchOut, photos);
    return 0;
}
