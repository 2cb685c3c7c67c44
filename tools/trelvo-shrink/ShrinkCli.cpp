/*
 * Runs the trelvo-shrink command line. It loads the Trelvo dialog's stored settings, or the
 * defaults when there is no profile, into a copy of the job parameters. Options parsed with getopt
 * override that copy, and the run then either prints each setting with its origin or shrinks a
 * batch and reports each photo as it finishes. One table, kDoc, drives the getopt tables, the help
 * text and the man page and completion. COriginProfile wraps the stored profile during loading so
 * ShowSettings can later tell a stored value from a default. CProgress keeps its bar state in
 * statics so that EndProgressLine, called from another thread, can end the bar's line safely.
 */
#include "ShrinkCli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include <getopt.h>
#include <unistd.h>

#include "cli/CommandDoc.h"
#include "i18n/Language.h"
#include "job/JobParams.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "shrink/ShrinkBatch.h"

namespace {

// The name used in every message, in the help and in the version line.
constexpr const char kProgram[] = "trelvo-shrink";

// Identifiers for options that have only a long form. Starting at 256 keeps them clear of every
// character that getopt_long returns for a short option, such as 'd' or '0'.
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
    kShowSettings,
    kNoRotate,
    kKeepValues
};

// The single description of the command. GetoptTables turns it into the parsing tables, HelpText
// prints it, and ShrinkCliDoc hands it to the documentation generator. A new option therefore
// needs an entry here and a case in ParseOptions.
const cli::CommandDoc kDoc = {
    kProgram,
    "shrink JPEG and HEIC photos as the Trelvo dialog does",
    "[OPTION]... PATH...",
    R"(Shrinks JPEG and HEIC photos as dropping PATH... onto the Trelvo dialog does: one PATH is a photo when it contains "jpg" in any case or ends in .jpeg, .heic or .heif in any case, else a folder whose photos are shrunk (the files whose names contain "jpg", "JPG", "gif", "GIF", "mpg" or "MPG", or end in one of those extensions); several PATHs are all photos. A photo is read as HEIF (HEIC from phones) when its file begins as one, else as JPEG. Each result is written as <name>s.jpg, into the output folder or beside its photo, and its path is printed on standard output.

Settings that no option overrides come from the Trelvo dialog's stored settings, which are only read, else from their defaults; --show-settings tells which.)",
    "Options override the settings of the Trelvo dialog for this run only:",
    {
        {'d', "denom", "N", "decode at 1/N of the size: 1, 2, 4 or 8", cli::ValueCompletion::Words,
            "1 2 4 8"},
        {'q', "quality", "Q", "JPEG quality, 1 to 100"},
        {kColor, "color", nullptr, "shift hue, saturation and brightness"},
        {kNoColor, "no-color", nullptr, "leave the colours as they are"},
        {kHue, "hue", "H", "hue shift in degrees, -180 to 180"},
        {kSaturation, "saturation", "S", "saturation change in percent, -100 to 100"},
        {kValue, "value", "V", "brightness change in percent, -100 to 100"},
        {kSameFolder, "same-folder", nullptr, "write each result beside its photo"},
        {kNoRotate, "no-rotate", nullptr,
            "keep the stored pixel order instead of turning each photo upright as its EXIF "
            "Orientation says"},
        {kKeepValues, "keep-values", nullptr,
            "write the colour values a photo stores instead of converting them to sRGB as its "
            "embedded colour profile (Adobe RGB, Display P3...) describes them"},
        {'o', "output-folder", "DIR", "write the results into DIR (created when missing)",
            cli::ValueCompletion::Folders},
        {'j', "jobs", "N", "photos shrunk at once (default: the number of cores)"},
        {kMemoryLimit, "memory-limit", "SIZE",
            "memory the photos in flight may hold together, in bytes or with K, M or G "
            "(default: a sixteenth of the machine's memory, at least 512M); a photo that needs "
            "more runs alone"},
        {kStrict, "strict", nullptr,
            "do not write a photo whose data is damaged or whose colour profile cannot be used "
            "(it counts as failed); without it such a photo is written and reported"},
        {'0', "null", nullptr, "end each printed path with a NUL instead of a newline"},
        {kQuiet, "quiet", nullptr,
            "print neither the written files nor progress; warnings and errors are still "
            "printed"},
        {kShowSettings, "show-settings", nullptr,
            "print the settings a run with the other options would use, each with where it "
            "comes from (option, stored or default), and exit; no PATH is needed"},
        {'h', "help", nullptr, "show this help and exit"},
        {kVersion, "version", nullptr, "show the version and exit"},
    },
    {
        {"EXIT STATUS",
            "0 when every photo was written, 1 when any failed, there was nothing to shrink or the "
            "list of written files could not be printed, 2 on a usage error.",
            true},
        {"COLOURS",
            "A photo that embeds a colour profile (cameras set to Adobe RGB, phones that shoot in "
            "Display P3, edited or scanned pictures, CMYK photos) is converted to sRGB, relative "
            "colorimetric with black-point compensation, so that its colours look as they did "
            "wherever it is shown: results carry no profile, and viewers take them for sRGB. "
            "Photos without a profile or with an sRGB one are written exactly as before. A "
            "profile that cannot be used (damaged, or of a kind that cannot convert to sRGB) "
            "leaves the values as stored, with the warning \"its colour profile could not be "
            "used\"; --strict refuses such a photo. Grey photos keep their values."},
        {"FILES",
            R"(The settings of the Trelvo dialog, read when no option overrides them:

  $XDG_CONFIG_HOME/アプリケーション ウィザードで生成されたローカル アプリケーション/trelvo.conf

with ~/.config in place of $XDG_CONFIG_HOME when that is unset or not absolute. A file that is not a regular file or exceeds 1 MiB is not read, and the defaults apply.)"},
        {"NOTES",
            "A result is written to a temporary file and renamed over its name only once "
            "complete, so a full disk or an interruption leaves any earlier file of that name "
            "intact; a result that would overwrite another photo of the same batch is not "
            "written. Pictures over 2^28 pixels, more than 500 progressive scans or more than 1 "
            "GiB of decoder memory are refused, and so are HEIF files of more than 4096 items. A "
            "HEIC photo is decoded whole (HEVC cannot decode at a reduced size), turned upright "
            "by its rotation and mirror boxes (--no-rotate: as coded, uncropped), averaged down "
            "to the size a JPEG of its size gives, and transparent parts are made white."},
        {"EXAMPLES",
            R"(Every photo of a folder into ~/small:

  trelvo-shrink -o ~/small ~/Pictures/Trip

Quarter size, colours untouched, each result beside its photo:

  trelvo-shrink --same-folder --no-color -d 4 *.JPG)"},
        {"SEE ALSO", "trelvo(1)"},
    },
};

// Holds the options that are not job parameters, plus the record of what was given on the command
// line, which ShowSettings and the conflict check rely on.
struct CliOptions
{
    std::vector<std::string> paths;
    int jobs = 1;
    bool quiet = false;
    bool strict = false;
    bool nullTerminated = false;
    // Stays 0 unless --memory-limit is given, because ParseSize never returns 0. The value is
    // passed on unchanged as the batch's memory budget.
    std::size_t memoryLimit = 0;
    // Kept apart from params.sameFolder, which may come from the stored settings. Only an explicit
    // --same-folder together with --output-folder is an error.
    bool sameFolderGiven = false;
    bool outputFolderGiven = false;
    bool showSettings = false;
    std::vector<int> given; // the options met, by getopt's answer
};

// Thrown by the parsers with a message that is ready to print. RunShrinkCli turns it into exit
// status 2.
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

// The whole text must be a base-10 number within low..high. Empty text, trailing characters such
// as "12x" and overflow (errno set by strtol) are rejected. The value is in range, so narrowing it
// to int keeps it intact.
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
    // strtoull sets errno only on failure, so errno is cleared first to make the later test mean
    // this call.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    unsigned shift = 0;
    // A suffix counts only as the very last character. For "512MB", end[1] is 'B', so end stays on
    // 'M' and the check below rejects the text.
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
    // The '-' test is needed because strtoull accepts a leading minus and negates the value. The
    // bound keeps the shift from overflowing. Zero is refused.
    if (errno != 0 || end == text || *end != '\0' || *text == '-' || value == 0
        || value > (~0ull >> shift)) {
        throw CUsageError(std::string("invalid size '") + text + "' for " + option
            + " (a number of bytes, or with K, M or G)");
    }
    // Worked example: "512M" gives value 512 and shift 20, so the result is 512 << 20 = 536870912
    // bytes.
    return static_cast<std::size_t>(value << shift);
}

// hardware_concurrency may return 0 when the count is unknown; one job is then used.
int DefaultJobs()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

// Applies the options to `params`; throws CUsageError.
CliOptions ParseOptions(
    int argc, char **argv, job::JobParams &params, bool &exitNow, std::FILE *out)
{
    // The tables are derived from kDoc, so parsing and --help always agree. longOptions must stay
    // alive for the whole getopt loop.
    std::vector<option> longOptions;
    std::string shortOptions;
    cli::GetoptTables(kDoc, longOptions, shortOptions);
    CliOptions options;
    // Set before parsing so that -j can replace it.
    options.jobs = DefaultJobs();
    exitNow = false;
    optind = 0; // restart getopt's scan; it keeps its state in globals
    // Silences getopt's own messages. Errors come back as '?' or ':' and are worded here instead.
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (c == -1) {
            break;
        }
        // After an error getopt has stepped past the offending word.
        const std::string name = c == '?' && optopt != 0
            ? std::string("-") + static_cast<char>(optopt)
            : argv[optind - 1];
        // Every answer is recorded, including repeats. ShowSettings marks a setting as coming from
        // an option when any of its ids appears here.
        options.given.push_back(c);
        switch (c) {
        case 'd': {
            const int denom = ParseInteger(optarg, "--denom", 1, 8);
            // The range check lets 3, 5, 6 and 7 through; this test leaves only the sizes the
            // decoder scales by.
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
        // --color and --no-color each assign, so the later one on the command line wins.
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
        case kKeepValues:
            params.convertToSrgb = false;
            break;
        // An empty value is refused rather than treated as the current folder. Clearing sameFolder
        // keeps a stored SameFolder setting from overriding an explicit -o.
        case 'o':
            if (*optarg == '\0') {
                throw CUsageError("--output-folder needs a folder");
            }
            params.outputFolder = optarg;
            params.sameFolder = false;
            options.outputFolderGiven = true;
            break;
        case 'j':
            // Capped at 1024 concurrent photos.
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
        case kShowSettings:
            options.showSettings = true;
            break;
        // Help and version return at once, so options after them and a missing PATH are not
        // checked, and the run exits 0.
        case 'h':
            std::fputs(cli::HelpText(kDoc).c_str(), out);
            exitNow = true;
            return options;
        case kVersion:
            std::fprintf(out, "%s\n", cli::VersionLine(kProgram).c_str());
            exitNow = true;
            return options;
        case ':':
            throw CUsageError("option '" + name + "' needs a value");
        default:
            throw CUsageError("unknown option '" + name + "'");
        }
    }
    // Checked after the loop, so the order in which the two options appear does not matter.
    if (options.sameFolderGiven && options.outputFolderGiven) {
        throw CUsageError("--same-folder and --output-folder exclude each other");
    }
    // Once getopt has finished, optind indexes the first operand; every remaining word is a PATH.
    for (int i = optind; i < argc; ++i) {
        options.paths.emplace_back(argv[i]);
    }
    // --show-settings needs no PATH; every other run does.
    if (options.paths.empty() && !options.showSettings) {
        throw CUsageError("no PATH given");
    }
    return options;
}

// A one-line bar on a terminal, drawn once the batch has run for a moment. Its state is shared
// with EndProgressLine, which an ending signal calls from another thread.
class CProgress
{
public:
    // The bar is drawn only when the error stream is a terminal, so redirected output stays free
    // of carriage returns.
    CProgress(std::FILE *err, bool enabled)
        : m_err(err)
        , m_enabled(enabled && isatty(fileno(err)))
        , m_start(std::chrono::steady_clock::now())
    { }
    ~CProgress() { Clear(); }
    CProgress(const CProgress &) = delete;
    CProgress &operator=(const CProgress &) = delete;

    // Draws nothing during the first 500 ms, so a short batch leaves no bar. With done 3 and count
    // 10, filled is 3 * 30 / 10 = 9 hashes; count 0 shows a full bar.
    void Show(std::size_t done, std::size_t count)
    {
        if (!m_enabled
            || std::chrono::steady_clock::now() - m_start < std::chrono::milliseconds(500)) {
            return;
        }
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = count == 0 ? kWidth : done * kWidth / count;
        // The lock orders drawing against End. Once End has run, s_ended stops any further
        // drawing.
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_ended) {
            return;
        }
        std::fprintf(m_err, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
            std::string(kWidth - filled, '.').c_str(), done, count);
        std::fflush(m_err);
        // Records which stream now shows a bar, so that Clear and End know what to erase or
        // terminate.
        s_shownOn = m_err;
    }
    // Returns to the start of the line and erases it, but only when this instance's stream holds
    // the bar. Messages about a photo are printed after this call so they start on a clean line.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_shownOn == m_err && m_err) {
            std::fputs("\r\033[K", m_err);
            s_shownOn = nullptr;
        }
    }
    // Leaves the bar as it stands and ends its line, so that whatever the terminal prints next
    // starts on a line of its own; nothing is drawn afterwards.
    static void End()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_ended = true;
        if (s_shownOn) {
            std::fputc('\n', s_shownOn);
            std::fflush(s_shownOn);
            s_shownOn = nullptr;
        }
    }

private:
    std::FILE *m_err;
    bool m_enabled;
    std::chrono::steady_clock::time_point m_start;
    // The mutex and the two fields below are static so that End, which has no instance, shares
    // them with every bar.
    static std::mutex s_mutex;
    static std::FILE *s_shownOn; // where a bar stands now, or null
    static bool s_ended;
};

std::mutex CProgress::s_mutex;
std::FILE *CProgress::s_shownOn = nullptr;
bool CProgress::s_ended = false;

// Answers as the profile it wraps and notes the keys whose stored value was used: those whose
// answer does not depend on the default asked for. That is the profile's own rule for a missing
// or unreadable value, whatever it is.
class COriginProfile : public settings::IProfile
{
public:
    // The wrapped profile must outlive this object.
    explicit COriginProfile(settings::IProfile &inner)
        : m_inner(inner)
    { }
    QString GetProfileString(
        const QString &section, const QString &key, const QString &defaultValue) override
    {
        const QString value = m_inner.GetProfileString(section, key, defaultValue);
        // Asks again with a default that surely differs (one character longer). If the answer is
        // unchanged, it did not come from the default, so it is recorded as stored.
        if (m_inner.GetProfileString(section, key, defaultValue + QChar(1)) == value) {
            m_stored[key.toStdString()] = value.toStdString();
        }
        return value;
    }
    int GetProfileInt(const QString &section, const QString &key, int defaultValue) override
    {
        const int value = m_inner.GetProfileInt(section, key, defaultValue);
        // XOR with 1 flips the lowest bit, so the second default always differs. For example, with
        // default 75: a stored 80 answers 80 both times and is recorded, while a missing key
        // answers 75 and then 74 and is not.
        if (m_inner.GetProfileInt(section, key, defaultValue ^ 1) == value) {
            m_stored[key.toStdString()] = std::to_string(value);
        }
        return value;
    }
    // Writes are dropped, so a command-line run never changes the dialog's stored settings.
    void WriteProfileString(const QString &, const QString &, const QString &) override { }
    void WriteProfileInt(const QString &, const QString &, int) override { }

    // Whether the setting `key` now holds the value stored under it: a stored folder that could
    // not be used was replaced by the default.
    bool UsedStored(const char *key, const std::string &value) const
    {
        // Compares the recorded value with what the setting holds after loading. A mismatch means
        // the loader replaced the stored value, so it is reported as a default.
        const auto found = m_stored.find(key);
        return found != m_stored.end() && found->second == value;
    }

private:
    settings::IProfile &m_inner;
    // Filled only by the Get calls made while the settings load; keys never read are absent.
    std::map<std::string, std::string> m_stored; // key -> the stored value as read
};

// Prints the settings `params` holds, with where each came from; false when it could not.
bool ShowSettings(std::FILE *out, const job::JobParams &params, const CliOptions &options,
    const COriginProfile *origins, const char *storedPath)
{
    // True when any of the given getopt answers appears in options.given.
    const auto givenAny = [&options](std::initializer_list<int> ids) {
        for (const int id : ids) {
            if (std::find(options.given.begin(), options.given.end(), id) != options.given.end()) {
                return true;
            }
        }
        return false;
    };
    const auto onOff = [](bool on) { return std::string(on ? "on" : "off"); };
    // One printed line. `value` is formatted as the option takes it (on/off), while `stored` is
    // formatted as the setting global holds it, for comparison with COriginProfile's record.
    struct Row
    {
        const char *name; // the option that overrides it
        const char *key; // the stored setting
        std::initializer_list<int> options;
        std::string value; // as the option takes it
        std::string stored; // as the setting holds it
    };
    // The stored column reads the settings globals as loaded, before any option was applied,
    // because options change only params.
    const Row rows[] = {
        {"denom", "CompressDenom", {'d'}, std::to_string(params.denom),
            std::to_string(settings::CompressDenom)},
        {"quality", "CompressRate", {'q'}, std::to_string(params.quality),
            std::to_string(settings::CompressRate)},
        {"color", "Color", {kColor, kNoColor}, onOff(params.color.enabled),
            std::to_string(settings::Color)},
        {"hue", "Hue", {kHue}, std::to_string(params.color.hue), std::to_string(settings::Hue)},
        {"saturation", "Saturation", {kSaturation}, std::to_string(params.color.saturation),
            std::to_string(settings::Saturation)},
        {"value", "Value", {kValue}, std::to_string(params.color.value),
            std::to_string(settings::Value)},
        {"same-folder", "SameFolder", {kSameFolder, 'o'}, onOff(params.sameFolder),
            std::to_string(settings::SameFolder)},
        {"output-folder", "CompressPath", {'o'}, params.outputFolder, settings::CompressPath},
    };
    // No file line is printed when there is no stored profile path. The error_code overload of
    // exists does not throw; an error is shown as not found.
    if (storedPath) {
        std::error_code error;
        const bool exists = std::filesystem::exists(storedPath, error);
        std::fprintf(out, "%-15s %s%s\n", "settings file", storedPath,
            exists ? "" : " (not found: the defaults apply)");
    }
    for (const Row &row : rows) {
        // The origin is decided in this order: an option, then a stored value that survived
        // loading, then the default.
        const char *source = givenAny(row.options)                ? "option"
            : origins && origins->UsedStored(row.key, row.stored) ? "stored"
                                                                  : "default";
        std::fprintf(out, "%-15s %-8s %s\n", row.name, source, row.value.c_str());
    }
    // Not stored settings: the dialog always turns photos upright and converts them to sRGB.
    std::fprintf(out, "%-15s %-8s %s\n", "rotate", givenAny({kNoRotate}) ? "option" : "default",
        onOff(params.rotate).c_str());
    std::fprintf(out, "%-15s %-8s %s\n", "to-srgb", givenAny({kKeepValues}) ? "option" : "default",
        onOff(params.convertToSrgb).c_str());
    // Flushing and then testing the error flag catches a write that failed anywhere above. A false
    // result leads to exit status 1.
    return std::fflush(out) == 0 && !std::ferror(out);
}

} // namespace

// Returns the process exit status: 0 on success, 1 on a run or output failure, 2 on a usage error.
// stored may be null, in which case only the defaults are used.
int RunShrinkCli(int argc, char **argv, std::FILE *out, std::FILE *err, settings::IProfile *stored,
    const char *storedPath)
{
    std::unique_ptr<COriginProfile> origins;
    // Loading through the wrapper is what lets ShowSettings tell stored values from defaults
    // later.
    if (stored) {
        origins = std::make_unique<COriginProfile>(*stored);
        settings::CSettingsStore(*origins).LoadSettings();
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
        // Usage errors go to err with a pointer to --help and exit status 2, before anything is
        // created or shrunk.
        std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
            error.Message().c_str(), kProgram);
        return 2;
    }
    if (options.showSettings) {
        if (!ShowSettings(out, params, options, origins.get(), storedPath)) {
            // errno may still be 0 after a buffered write fails, so EIO stands in as the reason.
            std::fprintf(err, "%s: cannot print the settings: %s\n", kProgram,
                std::strerror(errno != 0 ? errno : EIO));
            return 1;
        }
        return 0;
    }

    // The output folder is created before the batch starts. A failure ends the run with status 1,
    // and nothing is shrunk.
    if (!params.sameFolder) {
        std::error_code error;
        std::filesystem::create_directories(params.outputFolder, error);
        if (error) {
            std::fprintf(err, "%s: cannot create %s: %s\n", kProgram, params.outputFolder.c_str(),
                error.message().c_str());
            return 1;
        }
    }

    // --quiet also disables the bar.
    CProgress progress(err, !options.quiet);
    bool allWritten = true;
    // Set by the callback when the list of results can no longer be printed; the batch reads it to
    // start nothing more.
    std::atomic<bool> cancel{false};
    std::string listError; // why the list of written files could not be printed
    shrink::BatchOptions batchOptions;
    batchOptions.jobs = options.jobs;
    batchOptions.cancel = &cancel;
    batchOptions.memoryBudget = options.memoryLimit;
    batchOptions.strict = options.strict;
    // Called once per photo with its index and the batch size. It clears the bar before printing
    // messages and redraws it last, with index + 1 photos done.
    batchOptions.onPhotoDone = [&](std::size_t index, std::size_t count,
                                   const shrink::PhotoResult &result) {
        progress.Clear();
        // Damage and profile warnings are printed only for photos that were still written. Under
        // --strict such a photo arrives as a failure instead.
        if (!result.warning.empty() && result.status == shrink::PhotoStatus::Written) {
            std::fprintf(err, "%s: %s: warning: written from damaged data: %s\n", kProgram,
                result.source.c_str(), result.warning.c_str());
        }
        if (!result.profileWarning.empty() && result.status == shrink::PhotoStatus::Written) {
            std::fprintf(err, "%s: %s: warning: %s\n", kProgram, result.source.c_str(),
                result.profileWarning.c_str());
        }
        if (result.status == shrink::PhotoStatus::Written) {
            // With newline-terminated output, a name containing a line break would read as two
            // entries, so the user is pointed to --null.
            if (!options.nullTerminated && result.output.find('\n') != std::string::npos) {
                std::fprintf(err,
                    "%s: %s: warning: the name holds a line break; --null lists it "
                    "exactly\n",
                    kProgram, result.output.c_str());
            }
            // After the first write failure no more paths are printed, and the failure is reported
            // once at the end.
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
    // Erases a bar left standing by the last Show.
    progress.Clear();
    if (!batch.threadShortfall.empty()) {
        std::fprintf(err, "%s: warning: %s\n", kProgram, batch.threadShortfall.c_str());
    }
    // Only folder-related outcomes name paths.front(). The man page says a folder is used only
    // when a single PATH is given.
    if (batch.outcome == shrink::BatchOutcome::EmptyFolder) {
        std::fprintf(err, "%s: %s: %s\n", kProgram, options.paths.front().c_str(),
            i18n::Translate("shrink", shrink::kEmptyFolderMessage).toUtf8().constData());
        return 1;
    }
    if (batch.outcome == shrink::BatchOutcome::FolderUnreadable) {
        std::fprintf(err, "%s: %s: %s\n", kProgram, options.paths.front().c_str(),
            batch.folderError.c_str());
        return 1;
    }
    // Even if every photo was written, a broken list fails the run, because the caller cannot
    // learn what was written.
    if (!listError.empty()) {
        std::fprintf(
            err, "%s: cannot print the list of written files: %s\n", kProgram, listError.c_str());
        return 1;
    }
    // An empty result list means nothing was shrunk, which is also a failure.
    return allWritten && !batch.photos.empty() ? 0 : 1;
}

// Safe to call from another thread while the batch runs, because the bar's state is static and
// guarded by its mutex.
void EndProgressLine()
{
    CProgress::End();
}

// Returns the same static table the program parses with, so trelvo-docgen builds the man page and
// completion from it.
const cli::CommandDoc &ShrinkCliDoc()
{
    return kDoc;
}
