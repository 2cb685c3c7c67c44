// One whole photo shrink in-process (LoadJpeg at 1/2 + SaveJpeg at quality 60), colour on and
// off, against plain libjpeg decode+encode with the settings of `djpeg -scale 1/2 -dct fast
// -nosmooth | cjpeg -quality 60`. Everything is reported as ratios to that reference, measured in
// the same process on the same file, so that the figures survive a change of machine.
//
// Flags besides Google Benchmark's:
//   --photo=PATH    shrink PATH instead of the generated ~10 MP test photo
//   --corpus=DIR    measure peak memory on the largest *.jpg of DIR (default: the test photo)
//   --denom=N       scale denominator, default 2
//   --quality=Q     JPEG quality, default 60
//   --no-rss        skip the peak-memory measurement
//
// The orientation/ benchmarks load copies of the photo that carry an Exif segment with an
// Orientation (3, 6, 8, or 1 as a tagged but upright control) and one that has 100,000 empty APP1
// segments before its frame, against the photo itself: what turning a picture upright costs.
//
// The profile/ benchmarks shrink copies of the photo that embed an sRGB, an Adobe RGB (1998) or a
// Display P3 profile (made with LittleCMS from the published primaries), one job, against the
// photo itself: what converting to sRGB costs.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LibjpegShrink.h"
#include "MedianReporter.h"
#include "SyntheticPhoto.h"
#include "image/ColorAdjust.h"
#include "image/PhotoImage.h"
#include "image/SrgbMatrix.h"
#include "settings/Settings.h"
#include "support/IccFixtures.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

// The environment that posix_spawn hands to the peak-memory child, so that it sees the same TMPDIR
// and other variables as this process.
extern char **environ;

namespace {

// PeakRssKiB puts this as argv[1] of the child it spawns; main checks for it before anything else
// and then runs RunPeakRssChild instead of the benchmarks.
constexpr const char kChildFlag[] = "--peak-rss-child";

// Row by row: the picture is never held whole, so generating it costs no memory worth mentioning.
bool WriteSyntheticJpeg(const std::string &path, int width, int height, int quality)
{
    // Returns false only when the file cannot be opened; libjpeg's default error manager ends the
    // process on any encoding error instead of returning.
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space to pick the JPEG colour space, so the size,
    // components and colour space must already be set here.
    jpeg_set_defaults(&info);
    // TRUE forces baseline-compatible quantisation tables, as cjpeg does unless told otherwise.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One RGB scanline, 3 bytes per pixel: 3872 pixels wide gives 11,616 bytes, refilled for each
    // row.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    // next_scanline advances by one for each row written, so the loop ends after exactly
    // image_height rows.
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x) {
            bench::SyntheticPixel(x, y, width, height, &row[3 * x]);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The result comes from fclose, because buffered writes that fail may only show up when the
    // stream is flushed.
    return std::fclose(file) == 0;
}

// The decode+encode that `djpeg -scale 1/D -dct fast -nosmooth | cjpeg -quality Q` performs,
// without the PPM pipe, streaming or buffered (bench::LibjpegShrinkParams).
void ReferenceShrink(
    const std::string &in, const std::string &out, int denom, int quality, bool buffered)
{
    // An open failure ends the process with status 1; inside the peak-memory child that makes
    // PeakRssKiB report -1.
    std::FILE *input = std::fopen(in.c_str(), "rb");
    std::FILE *output = std::fopen(out.c_str(), "wb");
    if (!input || !output) {
        std::fprintf(stderr, "reference: cannot open %s or %s\n", in.c_str(), out.c_str());
        std::exit(1);
    }
    bench::LibjpegShrink(input, output, {denom, quality, JCS_RGB, true, buffered});
    std::fclose(input);
    // Checked because buffered stdio writes can fail only when the stream is flushed and closed.
    if (std::fclose(output) != 0) {
        std::fprintf(stderr, "reference: cannot write %s\n", out.c_str());
        std::exit(1);
    }
}

// The product's defaults (hue 0, saturation +40 %, value +10 %) with the colour step switched on
// or off.
image::ColorShift ProductShift(bool colour)
{
    // Reloads the defaults on every call, so the shift carries the default hue, saturation and
    // value whatever the global settings held before.
    settings::LoadDefaultSettings();
    image::ColorShift shift;
    shift.enabled = colour;
    shift.hue = settings::Hue;
    shift.saturation = settings::Saturation;
    shift.value = settings::Value;
    return shift;
}

// Loads at 1/denom and saves at `quality`, printing LibjpegShrink-independent errors from the
// photo's LastError to stderr; the same photo object is reused across calls and benchmark
// iterations.
bool OurShrink(image::CPhotoImage &photo, const std::string &in, const std::string &out, int denom,
    int quality, const image::ColorShift &shift)
{
    if (!photo.LoadJpeg(in, denom)) {
        std::fprintf(stderr, "LoadJpeg %s: %s\n", in.c_str(), photo.LastError().c_str());
        return false;
    }
    // The photo's own decoded bitmap is the source of the save.
    if (photo.SaveJpeg(out, quality, photo.m_bitmap.get(), shift) != image::kSaved) {
        std::fprintf(stderr, "SaveJpeg %s: %s\n", out.c_str(), photo.LastError().c_str());
        return false;
    }
    photo.m_bitmap.reset(); // as the batch does between photos
    return true;
}

// Whether a lone photo gains from a second thread: the decoder fills a whole B,G,R picture as the
// product's does, and the colour step and the encoder follow it row by row, either after the
// decode (one thread) or in a second thread that waits for rows still being decoded. Both give
// the product's bytes. The product does the same when a core is free (CPhotoImage::ShrinkJpeg,
// timed as overlap/product_*).
void OverlapShrink(const std::string &in, const std::string &out, int denom, int quality,
    const image::ColorShift &shift, bool twoThreads)
{
    std::FILE *input = std::fopen(in.c_str(), "rb");
    std::FILE *output = std::fopen(out.c_str(), "wb");
    if (!input || !output) {
        std::fprintf(stderr, "overlap: cannot open %s or %s\n", in.c_str(), out.c_str());
        std::exit(1);
    }
    // Decoder and encoder each get their own error manager; with the default manager any libjpeg
    // error ends the process.
    jpeg_decompress_struct d{};
    jpeg_compress_struct c{};
    jpeg_error_mgr dErrors{}, cErrors{};
    d.err = jpeg_std_error(&dErrors);
    c.err = jpeg_std_error(&cErrors);
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    jpeg_stdio_src(&d, input);
    // Scale, DCT method, upsampling and output colour space can only be set between
    // jpeg_read_header and jpeg_start_decompress, hence this order.
    jpeg_read_header(&d, TRUE);
    // Together with the three settings after it this matches `djpeg -scale 1/D -dct fast
    // -nosmooth`; JCS_EXT_BGR makes the decoder write B,G,R bytes directly.
    d.scale_num = 1;
    d.scale_denom = static_cast<unsigned>(denom);
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    // Valid only after jpeg_start_decompress and already scaled: a 3872x2592 source at 1/2 gives
    // 1936x1296.
    const JDIMENSION width = d.output_width, height = d.output_height;
    // Row bytes rounded up to a multiple of 4: a width of 1935 gives 5805 bytes, padded to 5808.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t(3);
    std::unique_ptr<std::uint8_t, decltype(&std::free)> picture(
        static_cast<std::uint8_t *>(std::malloc(stride * height)), &std::free);
    // One pointer per output row into the picture, so each jpeg_read_scanlines call can write
    // straight into the rows still missing.
    std::vector<JSAMPROW> rows(height);
    for (JDIMENSION y = 0; y < height; ++y) {
        rows[y] = picture.get() + y * stride;
    }

    // The mutex guards `decoded`, the number of rows already in the picture; the encoder waits on
    // `more` until its next band is covered.
    std::mutex mutex;
    std::condition_variable more;
    JDIMENSION decoded = 0;
    // jpeg_read_scanlines may return fewer rows than asked, so the loop resumes from
    // output_scanline and after each call publishes the new count under the lock and wakes the
    // encoder.
    auto decode = [&] {
        while (d.output_scanline < height) {
            jpeg_read_scanlines(&d, rows.data() + d.output_scanline, height - d.output_scanline);
            std::lock_guard<std::mutex> lock(mutex);
            decoded = d.output_scanline;
            more.notify_one();
        }
    };
    // Sets up the encoder at the scaled size; with the colour step on, each band is converted into
    // RGB scratch rows, otherwise the decoded BGR rows go to the encoder as they are, with
    // JCS_EXT_BGR as input.
    auto encode = [&] {
        jpeg_stdio_dest(&c, output);
        c.image_width = width;
        c.image_height = height;
        c.input_components = 3;
        c.in_color_space = shift.enabled ? JCS_RGB : JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, quality, TRUE);
        jpeg_start_compress(&c, TRUE);
        const image::CColorAdjuster adjuster(shift);
        // Bands of 16 rows; the last band takes what is left, so a height of 1300 ends with a band
        // of 4 rows while 1296 divides into 81 full bands.
        constexpr JDIMENSION kRows = 16;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3 * kRows);
        JSAMPROW band[kRows];
        while (c.next_scanline < height) {
            const JDIMENSION first = c.next_scanline;
            const JDIMENSION count = std::min(kRows, height - first);
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Blocks until every row of this band is decoded; in one-thread mode decoding has
                // finished already, decoded equals height and the wait returns at once.
                more.wait(lock, [&] { return decoded >= first + count; });
            }
            for (JDIMENSION k = 0; k < count; ++k) {
                band[k] = rows[first + k];
                if (shift.enabled) {
                    // The scratch band is overwritten for each band; libjpeg has consumed the rows
                    // by the time jpeg_write_scanlines returns, so reusing it is allowed.
                    band[k] = rgb.data() + k * width * 3;
                    adjuster.ConvertBgrRowToRgb(rows[first + k], band[k], static_cast<int>(width));
                }
            }
            jpeg_write_scanlines(&c, band, count);
        }
        jpeg_finish_compress(&c);
    };
    // The encoder thread runs while this thread decodes; join comes before finishing the
    // decompressor so no thread still touches the picture or the libjpeg objects.
    if (twoThreads) {
        std::thread encoder(encode);
        decode();
        encoder.join();
    } else {
        decode();
        encode();
    }
    // Called only after every scanline has been read, as libjpeg requires.
    jpeg_finish_decompress(&d);
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    std::fclose(input);
    if (std::fclose(output) != 0) {
        std::fprintf(stderr, "overlap: cannot write %s\n", out.c_str());
        std::exit(1);
    }
}

// Clears `bytes` and appends the file in 64 KiB chunks; a read error ends the loop as end of file
// does, and on an open failure `bytes` is left untouched.
bool ReadAll(const std::string &path, std::vector<char> &bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    bytes.clear();
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    return true;
}

// False when either file cannot be read, so a missing output prints as a mismatch.
bool SameBytes(const std::string &a, const std::string &b)
{
    std::vector<char> x, y;
    return ReadAll(a, x) && ReadAll(b, y) && x == y;
}

// -1 when stat fails.
long FileSize(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

// Reads only the header: the sizes are the stored ones, before any scaling or orientation; a file
// libjpeg cannot parse ends the process through the default error manager.
bool JpegSize(const std::string &path, long &width, long &height)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    jpeg_decompress_struct d{};
    jpeg_error_mgr errors{};
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file);
    jpeg_read_header(&d, TRUE);
    width = d.image_width;
    height = d.image_height;
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    return true;
}

// Only names ending in lower-case ".jpg" with at least one character before it count; the strict
// comparison keeps the first of equally large files in readdir order, and an unreadable folder or
// one without such files gives an empty string.
std::string LargestJpegIn(const std::string &folder)
{
    std::string best;
    long bestPixels = 0;
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        return best;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".jpg") != 0) {
            continue;
        }
        long w = 0, h = 0;
        const std::string path = folder + "/" + name;
        if (JpegSize(path, w, h) && w * h > bestPixels) {
            bestPixels = w * h;
            best = path;
        }
    }
    closedir(dir);
    return best;
}

// This process's own peak resident memory in KiB, from /proc. Unlike ru_maxrss, VmHWM belongs
// to the address space created at exec, so a child started by a bigger parent reports only itself.
long OwnPeakRssKiB()
{
    // -1 when /proc cannot be opened or holds no VmHWM line; strtol skips the spaces after the
    // label and stops at " kB".
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// Child side of the peak-memory measurement: one shrink, then its peak written to `report`.
int RunPeakRssChild(int argc, char **argv)
{
    // Expects program, flag, mode, input, output, denominator and report path, seven entries; any
    // other count exits with 2.
    if (argc != 7) {
        return 2;
    }
    const std::string mode = argv[2], in = argv[3], out = argv[4], report = argv[6];
    const int denom = std::atoi(argv[5]);
    if (mode == "reference_streaming" || mode == "reference_buffered") {
        // The child always shrinks at quality 60, so --quality does not change the memory figures.
        ReferenceShrink(in, out, denom, 60, mode == "reference_buffered");
    } else if (mode != "idle") {
        image::CPhotoImage photo;
        if (!OurShrink(photo, in, out, denom, 60, ProductShift(mode == "colour_on"))) {
            return 1;
        }
    }
    // The peak goes through a file because values in KiB do not fit the 0 to 255 range of an exit
    // status.
    std::FILE *file = std::fopen(report.c_str(), "w");
    if (!file) {
        return 1;
    }
    std::fprintf(file, "%ld\n", OwnPeakRssKiB());
    return std::fclose(file) == 0 ? 0 : 1;
}

// Peak resident memory (KiB) of one shrink in a fresh process; -1 on failure.
long PeakRssKiB(const std::string &self, const std::string &mode, const std::string &in,
    const std::string &out, int denom)
{
    // The report file sits next to the output, e.g. out.jpg.rss, and is removed again after
    // reading.
    const std::string denomText = std::to_string(denom);
    const std::string report = out + ".rss";
    // posix_spawn takes non-const char pointers; the strings outlive the call and the list ends
    // with the required null pointer.
    std::vector<char *> args = {const_cast<char *>(self.c_str()), const_cast<char *>(kChildFlag),
        const_cast<char *>(mode.c_str()), const_cast<char *>(in.c_str()),
        const_cast<char *>(out.c_str()), const_cast<char *>(denomText.c_str()),
        const_cast<char *>(report.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // A failed wait, a child killed by a signal or any non-zero exit gives -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    long kib = -1;
    if (std::FILE *file = std::fopen(report.c_str(), "r")) {
        if (std::fscanf(file, "%ld", &kib) != 1) {
            kib = -1;
        }
        std::fclose(file);
    }
    // Removed whether or not a number could be read from it.
    unlink(report.c_str());
    return kib;
}

// The photo's bytes with an Exif segment recording `orientation` as its first segment, where
// cameras put it, so that it is the one LoadJpeg reads whatever the photo held before.
std::vector<std::uint8_t> Tagged(const std::vector<std::uint8_t> &jpeg, int orientation)
{
    return testing_support::WithSegment(
        jpeg, 2, 0xE1, testing_support::MakeExifContents(orientation));
}

// The photo's bytes with `count` empty APP1 segments after the start of image.
std::vector<std::uint8_t> WithEmptyApp1Segments(std::vector<std::uint8_t> jpeg, int count)
{
    // Each segment is the APP1 marker followed by a length of 2, which counts only the length
    // bytes, so it carries no payload: 100,000 of them add 400,000 bytes.
    std::vector<std::uint8_t> empties;
    for (int i = 0; i < count; ++i) {
        empties.insert(empties.end(), {0xFF, 0xE1, 0x00, 0x02});
    }
    // Offset 2 is just past the two-byte start-of-image marker.
    jpeg.insert(jpeg.begin() + 2, empties.begin(), empties.end());
    return jpeg;
}

// Filled from the flags in main; an empty photo means the synthetic one is generated, an empty
// corpus means peak memory is measured on the benchmark photo.
struct Options
{
    std::string photo;
    std::string corpus;
    int denom = 2;
    int quality = 60;
    bool rss = true;
};

// Path of the mkdtemp folder, global so that the atexit handler can find it.
std::string g_scratch;

// Unlinks every entry but "." and ".." and then removes the folder; nothing here creates
// subfolders, which rmdir would refuse. As an atexit handler it also runs on the std::exit paths.
void RemoveScratch()
{
    if (g_scratch.empty()) {
        return;
    }
    if (DIR *dir = opendir(g_scratch.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                unlink((g_scratch + "/" + entry->d_name).c_str());
            }
        }
        closedir(dir);
    }
    rmdir(g_scratch.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    // Checked before benchmark::Initialize, so a child neither parses benchmark flags nor creates
    // a scratch folder or registers its removal.
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) {
        return RunPeakRssChild(argc, argv);
    }
    // Initialize removes the flags Google Benchmark knows from argv and lowers argc, so the loop
    // below sees only the rest.
    benchmark::Initialize(&argc, argv);
    Options options;
    // Compacts argv in place: `prog --photo=a --x` leaves `prog --x` with argc 2, and only such
    // leftovers reach the unrecognised-argument check.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--photo=", 0) == 0) {
            options.photo = arg.substr(8);
        } else if (arg.rfind("--corpus=", 0) == 0) {
            options.corpus = arg.substr(9);
        } else if (arg.rfind("--denom=", 0) == 0) {
            // The offset is the length of "--denom="; atoi gives 0 for text that is not a number.
            options.denom = std::atoi(arg.c_str() + 8);
        } else if (arg.rfind("--quality=", 0) == 0) {
            options.quality = std::atoi(arg.c_str() + 10);
        } else if (arg == "--no-rss") {
            options.rss = false;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Anything neither library nor loop recognised ends the run with status 2.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }

    const char *tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when set and non-empty; mkdtemp replaces the six X's in the string's own
    // buffer.
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/trelvo-shrink-bench.XXXXXX";
    if (!mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_scratch = scratch;
    // Registered only once g_scratch holds the created path.
    std::atexit(RemoveScratch);

    std::string photo = options.photo;
    if (photo.empty()) {
        photo = scratch + "/test-photo.jpg";
        // 3872 x 2592 = 10,036,224 pixels, the roughly 10 MP test photo.
        if (!WriteSyntheticJpeg(photo, 3872, 2592, 90)) {
            std::fprintf(stderr, "cannot write %s\n", photo.c_str());
            return 1;
        }
    }
    long width = 0, height = 0;
    if (!JpegSize(photo, width, height)) {
        std::fprintf(stderr, "cannot read %s\n", photo.c_str());
        return 1;
    }
    // Megapixels are width times height over 1e6; a failed FileSize shows as a negative size.
    std::printf("photo: %s, %ldx%ld (%.2f MP), %.2f MB; scale 1/%d, quality %d\n", photo.c_str(),
        width, height, width * height / 1e6, FileSize(photo) / 1e6, options.denom, options.quality);

    if (options.rss) {
        // With --corpus, the largest JPEG there; otherwise the photo being benchmarked.
        const std::string rssPhoto = options.corpus.empty() ? photo : LargestJpegIn(options.corpus);
        char self[4096];
        // readlink adds no terminating NUL, so one byte is kept free for the one written below.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (rssPhoto.empty() || n <= 0) {
            std::printf("peak memory: skipped (no photo found or no /proc/self/exe)\n");
        } else {
            self[n] = '\0';
            long w = 0, h = 0;
            JpegSize(rssPhoto, w, h);
            std::printf("\nPeak RSS (VmHWM) of one shrink in a fresh process, %s (%.2f MP)\n",
                rssPhoto.c_str(), w * h / 1e6);
            // Baseline for the "above idle" column; the denominator is passed only to fill the
            // child's argument list.
            const long idle = PeakRssKiB(self, "idle", rssPhoto, scratch + "/rss.jpg", 1);
            std::printf("  idle process (no shrink): %.1f MiB\n", idle / 1024.0);
            // The same photo with a wide-gamut profile: its conversion adds only tables.
            const std::string rssTagged = scratch + "/rss-adobe-rgb.jpg";
            // A copy of the memory photo with the wide-gamut profile embedded, shrunk as
            // colour_on_adobe_rgb in each row pair below.
            testing_support::WriteFile(rssTagged,
                testing_support::WithIccProfile(testing_support::ReadFile(rssPhoto),
                    testing_support::RgbProfile(testing_support::kAdobeRgb)));
            // Both scales are measured whatever --denom says.
            for (const int denom : {1, 2}) {
                // Every mode is compared with the streaming reference; when that measurement
                // failed (-1) the ratio column prints 0.00.
                const long floor =
                    PeakRssKiB(self, "reference_streaming", rssPhoto, scratch + "/rss.jpg", denom);
                const long tagged =
                    PeakRssKiB(self, "colour_on", rssTagged, scratch + "/rss.jpg", denom);
                std::printf("  1/%d %-20s %7.1f MiB  (%.2fx streaming reference; above idle: "
                            "%.1f MiB)\n",
                    denom, "colour_on_adobe_rgb", tagged / 1024.0,
                    floor > 0 ? static_cast<double>(tagged) / floor : 0.0,
                    (tagged - idle) / 1024.0);
                for (const char *mode :
                    {"colour_on", "colour_off", "reference_buffered", "reference_streaming"}) {
                    const long kib = PeakRssKiB(self, mode, rssPhoto, scratch + "/rss.jpg", denom);
                    std::printf("  1/%d %-20s %7.1f MiB  (%.2fx streaming reference; above idle: "
                                "%.1f MiB)\n",
                        denom, mode, kib / 1024.0,
                        floor > 0 ? static_cast<double>(kib) / floor : 0.0, (kib - idle) / 1024.0);
                }
            }
        }
    }

    // Same pixels, same settings: with the colour step off the product must write what the
    // reference writes (no EXIF in the test photo, so both carry the JFIF header).
    {
        // Byte-for-byte checks run once before the timing, so a run whose outputs differ shows it
        // above the tables.
        image::CPhotoImage check;
        const std::string ours = scratch + "/check-ours.jpg",
                          reference = scratch + "/check-reference.jpg",
                          buffered = scratch + "/check-buffered.jpg";
        if (!OurShrink(check, photo, ours, options.denom, options.quality, ProductShift(false))) {
            return 1;
        }
        ReferenceShrink(photo, reference, options.denom, options.quality, false);
        // The buffered reference is compared with the streaming one, which must write the same
        // bytes.
        ReferenceShrink(photo, buffered, options.denom, options.quality, true);
        std::printf("\ncolour off output == reference output: %s (%ld vs %ld bytes%s)\n",
            SameBytes(ours, reference) ? "yes, byte for byte" : "NO", FileSize(ours),
            FileSize(reference),
            check.m_exif ? "; the source has EXIF, so no JFIF header expected" : "");
        std::printf("buffered reference == streaming reference: %s\n",
            SameBytes(buffered, reference) ? "yes" : "NO");
        const std::string oursOn = scratch + "/check-ours-on.jpg",
                          oneThread = scratch + "/check-one-thread.jpg",
                          twoThreads = scratch + "/check-two-threads.jpg";
        // The colour-on product output is the reference for the two-thread product and the
        // one-thread overlap comparisons below.
        if (!OurShrink(check, photo, oursOn, options.denom, options.quality, ProductShift(true))) {
            return 1;
        }
        const std::string productTwo = scratch + "/check-product-two-threads.jpg";
        // The same shrink through ShrinkJpeg with its last argument true, the setting the
        // overlap/product_two_threads benchmark uses for two threads.
        if (check.ShrinkJpeg(photo, productTwo, options.denom, image::Orientation::Upright,
                image::ColorProfile::ConvertToSrgb, options.quality, ProductShift(true), false,
                true)
            != image::kSaved) {
            std::fprintf(stderr, "ShrinkJpeg %s: %s\n", photo.c_str(), check.LastError().c_str());
            return 1;
        }
        std::printf("colour on: product with two threads == product: %s\n",
            SameBytes(productTwo, oursOn) ? "yes" : "NO");
        // The one-thread copy is compared with the product only when the source has no EXIF, and
        // the two-thread copy with the one-thread one in any case.
        OverlapShrink(photo, oneThread, options.denom, options.quality, ProductShift(true), false);
        OverlapShrink(photo, twoThreads, options.denom, options.quality, ProductShift(true), true);
        std::printf(
            "colour on: overlap one thread == product: %s; two threads == one thread: %s\n\n",
            check.m_exif ? "(EXIF source: not compared)"
                         : (SameBytes(oneThread, oursOn) ? "yes" : "NO"),
            SameBytes(twoThreads, oneThread) ? "yes" : "NO");
        // Flushed so the checks appear before the benchmark table.
        std::fflush(stdout);
    }

    // Tagged copies of the photo; each turned result is checked against the untagged one.
    const std::vector<std::uint8_t> photoBytes = testing_support::ReadFile(photo);
    // Used to write the fixtures, to check the turned pixels, to register the load benchmarks and
    // to print their ratio table; the untagged entry is the photo itself.
    const std::vector<std::pair<std::string, std::string>> orientationPhotos = {
        {"orientation/load_untagged", photo},
        {"orientation/load_tag_1", scratch + "/tag1.jpg"},
        {"orientation/load_tag_3", scratch + "/tag3.jpg"},
        {"orientation/load_tag_6", scratch + "/tag6.jpg"},
        {"orientation/load_tag_8", scratch + "/tag8.jpg"},
        {"orientation/load_100000_empty_app1", scratch + "/empty-app1.jpg"},
    };
    // One tagged copy per orientation value; the names must match the paths listed above.
    for (const int tag : {1, 3, 6, 8}) {
        testing_support::WriteFile(
            scratch + "/tag" + std::to_string(tag) + ".jpg", Tagged(photoBytes, tag));
    }
    testing_support::WriteFile(
        scratch + "/empty-app1.jpg", WithEmptyApp1Segments(photoBytes, 100000));
    {
        // The untagged load is the pixel reference; `other` is reused for each tagged copy.
        image::CPhotoImage untagged, other;
        if (!untagged.LoadJpeg(photo, options.denom)) {
            std::fprintf(stderr, "LoadJpeg %s: %s\n", photo.c_str(), untagged.LastError().c_str());
            return 1;
        }
        const image::CWorkingBitmap &a = *untagged.m_bitmap;
        std::printf("orientation (1/%d): untagged %dx%d;", options.denom, a.Width(), a.Height());
        for (const auto &[name, path] : orientationPhotos) {
            // The photo itself and any copy that fails to load are skipped without a message.
            if (path == photo || !other.LoadJpeg(path, options.denom)) {
                continue;
            }
            const image::CWorkingBitmap &b = *other.m_bitmap;
            // Printed without the "orientation/load_" prefix, e.g. "tag_6 1296x1936".
            std::printf(" %s %dx%d", name.c_str() + std::strlen("orientation/load_"), b.Width(),
                b.Height());
            // Only orientation 6 gets a pixel check: sizes must be swapped, then every 7th row and
            // 5th column is compared. With an untagged 1936x1296 result, stored row 0, column 0
            // must show in row 0, column 1295 of the 1296x1936 turned one.
            if (other.m_orientation == 6) {
                // Stored row y, column x is seen in row x, column height - 1 - y.
                bool same = b.Width() == a.Height() && b.Height() == a.Width();
                for (int y = 0; same && y < a.Height(); y += 7) {
                    for (int x = 0; same && x < a.Width(); x += 5) {
                        same = std::memcmp(a.PictureRow(y) + x * 3,
                                   b.PictureRow(x) + (a.Height() - 1 - y) * 3, 3)
                            == 0;
                    }
                }
                std::printf(" (%s)", same ? "the untagged pixels turned" : "NOT TURNED RIGHT");
            }
        }
        std::printf("\n\n");
        std::fflush(stdout);
    }

    // Plain copies so the benchmark lambdas can capture them by value.
    const int denom = options.denom, quality = options.quality;
    const std::string out = scratch + "/out.jpg";
    const std::vector<std::pair<std::string, std::string>> profilePhotos = {
        {"profile/shrink_untagged", photo},
        {"profile/shrink_srgb", scratch + "/srgb.jpg"},
        {"profile/shrink_adobe_rgb", scratch + "/adobe-rgb.jpg"},
        {"profile/shrink_display_p3", scratch + "/display-p3.jpg"},
    };
    // Each copy carries the same pixels as the photo and differs only by the embedded profile.
    testing_support::WriteFile(scratch + "/srgb.jpg",
        testing_support::WithIccProfile(
            photoBytes, testing_support::RgbProfile(testing_support::kSrgb)));
    testing_support::WriteFile(scratch + "/adobe-rgb.jpg",
        testing_support::WithIccProfile(
            photoBytes, testing_support::RgbProfile(testing_support::kAdobeRgb)));
    testing_support::WriteFile(scratch + "/display-p3.jpg",
        testing_support::WithIccProfile(
            photoBytes, testing_support::RgbProfile(testing_support::kDisplayP3)));
    {
        image::CPhotoImage check;
        // HasVectorPath decides whether the line names AVX2 or the scalar path.
        std::printf("profiles (1/%d, one job): the matrix path%s;", denom,
            image::CSrgbMatrix::HasVectorPath() ? " with AVX2" : ", scalar");
        // The untagged entry must come first: its result is renamed to check-profile-untagged.jpg,
        // which every later entry is compared with; a copy whose output matches it prints "(the
        // untagged bytes)", any other "(converted)".
        for (const auto &[name, path] : profilePhotos) {
            const std::string result = scratch + "/check-profile.jpg";
            // On failure both the last error and the last profile warning are printed, and the run
            // ends with status 1.
            if (check.ShrinkJpeg(path, result, denom, image::Orientation::Upright,
                    image::ColorProfile::ConvertToSrgb, quality, ProductShift(true), true, false)
                != image::kSaved) {
                std::fprintf(stderr, "%s: %s %s\n", path.c_str(), check.LastError().c_str(),
                    check.LastProfileWarning().c_str());
                return 1;
            }
            std::printf(" %s %s", name.c_str() + std::strlen("profile/shrink_"),
                path == photo ? "(reference)"
                    : SameBytes(result, scratch + "/check-profile-untagged.jpg")
                    ? "(the untagged bytes)"
                    : "(converted)");
            if (path == photo) {
                std::rename(result.c_str(), (scratch + "/check-profile-untagged.jpg").c_str());
            }
        }
        std::printf("\n\n");
        std::fflush(stdout);
    }
    // A structured binding cannot be named in a lambda capture before C++20, so the path is copied
    // in through an init-capture.
    for (const auto &[name, path] : profilePhotos) {
        const image::ColorShift shift = ProductShift(true);
        benchmark::RegisterBenchmark(name.c_str(), [=, path = path](benchmark::State &state) {
            // One photo object per benchmark run, reused across iterations; resetting the bitmap
            // each time keeps every iteration starting from an empty one.
            image::CPhotoImage photoImage;
            for (auto _ : state) {
                if (photoImage.ShrinkJpeg(path, out, denom, image::Orientation::Upright,
                        image::ColorProfile::ConvertToSrgb, quality, shift, false, false)
                    != image::kSaved) {
                    state.SkipWithError("shrink failed");
                    break;
                }
                photoImage.m_bitmap.reset();
            }
        })->Unit(benchmark::kMillisecond);
    }
    for (const auto &[name, path] : orientationPhotos) {
        benchmark::RegisterBenchmark(name.c_str(), [=, path = path](benchmark::State &state) {
            image::CPhotoImage photoImage;
            for (auto _ : state) {
                if (!photoImage.LoadJpeg(path, denom)) {
                    state.SkipWithError("load failed");
                    break;
                }
                photoImage.m_bitmap.reset();
            }
        })->Unit(benchmark::kMillisecond);
    }
    // The whole colour-on shrink of the orientation 6 copy against the photo itself, registered as
    // the pair compared at the end.
    for (const bool tagged : {false, true}) {
        const std::string path = tagged ? scratch + "/tag6.jpg" : photo;
        const image::ColorShift shift = ProductShift(true);
        benchmark::RegisterBenchmark(
            tagged ? "orientation/shrink_tag_6" : "orientation/shrink_untagged",
            [=](benchmark::State &state) {
                image::CPhotoImage photoImage;
                for (auto _ : state) {
                    if (!OurShrink(photoImage, path, out, denom, quality, shift)) {
                        state.SkipWithError("shrink failed");
                        break;
                    }
                }
            })
            ->Unit(benchmark::kMillisecond);
    }
    // Same photo and settings, with only the colour step switched; their CPU difference is printed
    // after the run as the colour step's cost.
    for (const bool colour : {true, false}) {
        const image::ColorShift shift = ProductShift(colour);
        benchmark::RegisterBenchmark(colour ? "shrink/colour_on" : "shrink/colour_off",
            [=](benchmark::State &state) {
                image::CPhotoImage photoImage;
                for (auto _ : state) {
                    if (!OurShrink(photoImage, photo, out, denom, quality, shift)) {
                        state.SkipWithError("shrink failed");
                        break;
                    }
                }
            })
            ->Unit(benchmark::kMillisecond);
    }
    // The floor every shrink ratio is measured against; streaming and buffered must write the same
    // bytes, as checked above.
    for (const bool buffered : {false, true}) {
        benchmark::RegisterBenchmark(
            buffered ? "reference/libjpeg_buffered" : "reference/libjpeg_streaming",
            [=](benchmark::State &state) {
                for (auto _ : state) {
                    ReferenceShrink(photo, out, denom, quality, buffered);
                }
            })
            ->Unit(benchmark::kMillisecond);
    }
    // MeasureProcessCPUTime counts the CPU of every thread in the process, and UseRealTime reports
    // wall-clock time, so the two-thread run shows its overlap in real time and its total work in
    // CPU time.
    for (const bool twoThreads : {false, true}) {
        const image::ColorShift shift = ProductShift(true);
        benchmark::RegisterBenchmark(twoThreads ? "overlap/two_threads" : "overlap/one_thread",
            [=](benchmark::State &state) {
                for (auto _ : state) {
                    OverlapShrink(photo, out, denom, quality, shift, twoThreads);
                }
            })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }
    // The product's own ShrinkJpeg with its last argument switching two threads on or off, timed
    // the same way as the overlap pair.
    for (const bool twoThreads : {false, true}) {
        const image::ColorShift shift = ProductShift(true);
        benchmark::RegisterBenchmark(
            twoThreads ? "overlap/product_two_threads" : "overlap/product_one_thread",
            [=](benchmark::State &state) {
                image::CPhotoImage photoImage;
                for (auto _ : state) {
                    if (photoImage.ShrinkJpeg(photo, out, denom, image::Orientation::Upright,
                            image::ColorProfile::ConvertToSrgb, quality, shift, false, twoThreads)
                        != image::kSaved) {
                        state.SkipWithError("shrink failed");
                        break;
                    }
                    photoImage.m_bitmap.reset(); // as the batch does between photos
                }
            })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }
    // The two halves of the product's shrink apart, to see which one carries an overhead.
    benchmark::RegisterBenchmark("part/load_only", [=](benchmark::State &state) {
        // Decoding alone; set against part/save_only_* it shows which half carries an overhead.
        image::CPhotoImage photoImage;
        for (auto _ : state) {
            if (!photoImage.LoadJpeg(photo, denom)) {
                state.SkipWithError("load failed");
                break;
            }
            photoImage.m_bitmap.reset();
        }
    })->Unit(benchmark::kMillisecond);
    for (const bool colour : {true, false}) {
        const image::ColorShift shift = ProductShift(colour);
        benchmark::RegisterBenchmark(
            colour ? "part/save_only_colour_on" : "part/save_only_colour_off",
            [=](benchmark::State &state) {
                image::CPhotoImage photoImage;
                // Loaded once outside the timed loop, so the iterations time only SaveJpeg of the
                // same bitmap; a failed load skips the benchmark before any iteration.
                if (!photoImage.LoadJpeg(photo, denom)) {
                    state.SkipWithError("load failed");
                    return;
                }
                for (auto _ : state) {
                    if (photoImage.SaveJpeg(out, quality, photoImage.m_bitmap.get(), shift)
                        != image::kSaved) {
                        state.SkipWithError("save failed");
                        break;
                    }
                }
            })
            ->Unit(benchmark::kMillisecond);
    }

    // The reporter keeps every run's figures, so it must stay alive after RunSpecifiedBenchmarks
    // for the ratio tables.
    bench::CMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Get returns zeros for a benchmark that was filtered out or failed, so this check drops the
    // whole table when the reference did not run, e.g. with --benchmark_filter=shrink.
    const bench::CMedianReporter::Figures floor = reporter.Get("reference/libjpeg_streaming");
    if (floor.real > 0.0) {
        std::printf(
            "\nRatios to reference/libjpeg_streaming (%.1f ms real, %.1f ms CPU per photo)\n",
            floor.real, floor.cpu);
        std::printf(
            "%-30s %10s %10s %10s %10s\n", "benchmark", "real ms", "CPU ms", "x (real)", "x (CPU)");
        for (const char *name : {"shrink/colour_on", "shrink/colour_off",
                 "reference/libjpeg_buffered", "part/load_only", "part/save_only_colour_on",
                 "part/save_only_colour_off", "overlap/one_thread", "overlap/two_threads",
                 "overlap/product_one_thread", "overlap/product_two_threads"}) {
            const bench::CMedianReporter::Figures t = reporter.Get(name);
            if (t.real > 0.0) {
                // Each ratio divides by the reference: 150 ms against a 100 ms reference prints
                // 1.50x.
                std::printf("%-30s %10.1f %10.1f %9.2fx %9.2fx\n", name, t.real, t.cpu,
                    t.real / floor.real, t.cpu / floor.cpu);
            }
        }
        const bench::CMedianReporter::Figures on = reporter.Get("shrink/colour_on"),
                                              off = reporter.Get("shrink/colour_off");
        // With 120 ms CPU colour on and 100 ms colour off this prints 1.20x and a cost of 20.0 ms
        // per photo.
        if (on.cpu > 0.0 && off.cpu > 0.0) {
            std::printf(
                "colour on / colour off: %.2fx (CPU); the colour step costs %.1f ms per photo\n",
                on.cpu / off.cpu, on.cpu - off.cpu);
        }
        const bench::CMedianReporter::Figures one = reporter.Get("overlap/one_thread"),
                                              two = reporter.Get("overlap/two_threads");
        // Both figures are ratios of two threads to one; CPU counts the whole process, so a value
        // above 1 is the extra work of the second thread.
        if (one.real > 0.0 && two.real > 0.0) {
            std::printf("overlap, colour on: two threads / one thread: %.2fx (real), %.2fx (CPU, "
                        "whole process)\n",
                two.real / one.real, two.cpu / one.cpu);
        }
        const bench::CMedianReporter::Figures productOne =
                                                  reporter.Get("overlap/product_one_thread"),
                                              productTwo =
                                                  reporter.Get("overlap/product_two_threads");
        if (productOne.real > 0.0 && productTwo.real > 0.0) {
            std::printf("product, colour on: two threads / one thread: %.2fx (real), %.2fx (CPU, "
                        "whole process)\n",
                productTwo.real / productOne.real, productTwo.cpu / productOne.cpu);
        }
    }
    // The orientation table uses the untagged load as its base and is skipped when that load did
    // not run.
    const bench::CMedianReporter::Figures untagged = reporter.Get("orientation/load_untagged");
    if (untagged.cpu > 0.0) {
        std::printf("\nRatios to orientation/load_untagged (%.1f ms real, %.1f ms CPU per load)\n",
            untagged.real, untagged.cpu);
        std::printf(
            "%-40s %10s %10s %10s %10s\n", "benchmark", "real ms", "CPU ms", "x (real)", "x (CPU)");
        for (const auto &[name, path] : orientationPhotos) {
            const bench::CMedianReporter::Figures t = reporter.Get(name);
            if (t.real > 0.0) {
                std::printf("%-40s %10.1f %10.1f %9.2fx %9.2fx\n", name.c_str(), t.real, t.cpu,
                    t.real / untagged.real, t.cpu / untagged.cpu);
            }
        }
        const bench::CMedianReporter::Figures plain = reporter.Get("orientation/shrink_untagged"),
                                              turned = reporter.Get("orientation/shrink_tag_6");
        // Printed only when both shrinks ran, since a missing one reports zero CPU.
        if (plain.cpu > 0.0 && turned.cpu > 0.0) {
            std::printf("shrink, tag 6 / untagged: %.2fx (real), %.2fx (CPU)\n",
                turned.real / plain.real, turned.cpu / plain.cpu);
        }
    }
    const bench::CMedianReporter::Figures plainProfile = reporter.Get("profile/shrink_untagged");
    // Every profile copy is compared with the untagged shrink; the header states the 1.20x target
    // for wide-gamut profiles but nothing checks it.
    if (plainProfile.cpu > 0.0) {
        std::printf("\nRatios to profile/shrink_untagged (%.1f ms real, %.1f ms CPU per shrink; "
                    "target for a wide-gamut profile: at most 1.20x)\n",
            plainProfile.real, plainProfile.cpu);
        std::printf(
            "%-40s %10s %10s %10s %10s\n", "benchmark", "real ms", "CPU ms", "x (real)", "x (CPU)");
        for (const auto &[name, path] : profilePhotos) {
            const bench::CMedianReporter::Figures t = reporter.Get(name);
            if (t.real > 0.0) {
                std::printf("%-40s %10.1f %10.1f %9.2fx %9.2fx\n", name.c_str(), t.real, t.cpu,
                    t.real / plainProfile.real, t.cpu / plainProfile.cpu);
            }
        }
    }
    // Called after the last use of the reporter's figures.
    benchmark::Shutdown();
    return 0;
}
