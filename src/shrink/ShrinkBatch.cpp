#include "ShrinkBatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "i18n/Mark.h"
#include "image/PendingFile.h"
#include "image/PhotoImage.h"
#include "shrink/MemoryBudget.h"

namespace shrink {

const char kEmptyFolderMessage[] = QT_TRANSLATE_NOOP(
    "shrink", "フォルダにJPGファイルが無いか、写真ファイル以外を指定されました。");

namespace {

    // ASCII only: the test looks for "JPG", and bytes of multi-byte UTF-8 characters are left as
    // they are, so a match can never start inside a character.
    std::string UpperCased(std::string text)
    {
        for (char &c : text) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return text;
    }

    // Phones name their photos IMG_0001.HEIC, editors holiday.jpeg: no "jpg" in either.
    bool EndsWithPhotoExtension(const std::string &name)
    {
        static const char *const kExtensions[] = {".HEIC", ".HEIF", ".JPEG"};
        const std::string upper = UpperCased(name);
        return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char *ext) {
            const std::size_t length = std::strlen(ext);
            return upper.size() >= length && upper.compare(upper.size() - length, length, ext) == 0;
        });
    }

    bool NamesPhotoEntry(const char *name)
    {
        static const char *const kTexts[] = {"jpg", "JPG", "gif", "GIF", "mpg", "MPG"};
        return std::any_of(std::begin(kTexts), std::end(kTexts), [name](const char *text) {
            return std::strstr(name, text) != nullptr;
        }) || EndsWithPhotoExtension(name);
    }

    std::string MoveIntoFolder(const std::string &path, const std::string &folder)
    {
        const std::size_t slash = path.rfind('/');
        // A bare name stands for a file of the current folder.
        return folder + (slash == std::string::npos ? "/" + path : path.substr(slash));
    }

    // "…/as.jpg" as "…/as-2.jpg": the number goes before the extension.
    std::string NumberedPath(const std::string &path, int n)
    {
        const std::size_t dot = path.rfind('.');
        return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
    }

    struct FileIdentity
    {
        dev_t device;
        ino_t inode;
        bool operator<(const FileIdentity &other) const
        {
            return std::tie(device, inode) < std::tie(other.device, other.inode);
        }
    };

} // namespace

void ScanPhotoFolder(std::string folder, std::vector<std::string> *list, int *error)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        if (error) {
            *error = errno;
        }
        return;
    }
    list->clear();
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || !NamesPhotoEntry(name)) {
            continue;
        }
        // Sub-folders, devices and FIFOs are no photos: listing them would fail the photo, or
        // block on opening a FIFO. A link counts as what it points to.
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat status;
            regular = fstatat(dirfd(dir), name, &status, 0) == 0 && S_ISREG(status.st_mode);
        }
        if (regular) {
            list->push_back(folder + "/" + name);
        }
    }
    closedir(dir);
    if (error) {
        *error = 0;
    }
}

std::vector<std::string> CollectPhotos(
    const std::vector<std::string> &dropped, BatchOutcome &outcome, std::string *reason)
{
    outcome = BatchOutcome::Done;
    if (dropped.size() != 1 || UpperCased(dropped.front()).find("JPG") != std::string::npos
        || EndsWithPhotoExtension(dropped.front())) {
        return dropped;
    }
    std::vector<std::string> list;
    int error = 0;
    ScanPhotoFolder(dropped.front(), &list, &error);
    // A lone file that is no photo is what the empty-folder sentence covers; a folder that cannot
    // be read is not empty, and the system's reason says what to do about it.
    if (error != 0 && error != ENOTDIR) {
        outcome = BatchOutcome::FolderUnreadable;
        if (reason) {
            *reason = std::strerror(error);
        }
    } else if (list.empty()) {
        outcome = BatchOutcome::EmptyFolder;
    }
    return list;
}

std::string ShrunkPathFor(
    const std::string &photoPath, int sameFolder, const std::string &compressPath)
{
    const std::size_t dot = photoPath.rfind('.');
    const std::size_t slash = photoPath.rfind('/');
    // A '.' in a folder's name only would shorten the folder and write beside it.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    const std::string output = photoPath.substr(0, dot) + "s.jpg";
    return sameFolder == 0 ? MoveIntoFolder(output, compressPath) : output;
}

std::vector<PlannedPhoto> PlanBatch(
    const std::vector<std::string> &photos, int sameFolder, const std::string &compressPath)
{
    std::set<FileIdentity> sources;
    for (const std::string &photo : photos) {
        struct stat status;
        if (stat(photo.c_str(), &status) == 0) {
            sources.insert({status.st_dev, status.st_ino});
        }
    }

    std::vector<PlannedPhoto> plan;
    std::set<std::string> taken;
    for (const std::string &photo : photos) {
        PlannedPhoto planned;
        planned.source = photo;
        std::string output = ShrunkPathFor(photo, sameFolder, compressPath);
        if (output.empty()) {
            output = (sameFolder == 0 ? MoveIntoFolder(photo, compressPath) : photo) + "s.jpeg";
        }
        // Cameras restart their numbering on every card: two photos of one batch may ask for the
        // same result, and the later one is numbered rather than replacing the earlier one.
        planned.output = output;
        for (int n = 2; !taken.insert(planned.output).second; ++n) {
            planned.output = NumberedPath(output, n);
        }
        struct stat status;
        planned.replacesSource = stat(planned.output.c_str(), &status) == 0
            && sources.count({status.st_dev, status.st_ino}) > 0;
        plan.push_back(std::move(planned));
    }
    return plan;
}

namespace {

    image::Orientation OrientationOf(const job::JobParams &params)
    {
        return params.rotate ? image::Orientation::Upright : image::Orientation::AsStored;
    }

    image::ColorProfile ProfileOf(const job::JobParams &params)
    {
        return params.convertToSrgb ? image::ColorProfile::ConvertToSrgb
                                    : image::ColorProfile::KeepValues;
    }

    // `overlap`: a core is free for this photo's encoder to follow its decoder.
    PhotoResult ShrinkOne(const PlannedPhoto &planned, const job::JobParams &params,
        const BatchOptions &options, image::CPhotoImage &image, bool overlap)
    {
        PhotoResult result;
        result.source = planned.source;
        result.output = planned.output;
        if (planned.replacesSource) {
            result.status = PhotoStatus::WouldReplaceSource;
            result.reason = "not written: " + planned.output + " is a photo of this batch";
            return result;
        }
        const int shrunk =
            image.ShrinkJpeg(planned.source, planned.output, params.denom, OrientationOf(params),
                ProfileOf(params), params.quality, params.color, options.strict, overlap);
        result.warning = image.LastWarning();
        result.profileWarning = image.LastProfileWarning();
        switch (shrunk) {
        case image::kSaved:
            result.status = PhotoStatus::Written;
            break;
        case image::kShrinkLoadFailed:
            result.status = PhotoStatus::LoadFailed;
            result.reason = image.LastError();
            break;
        case image::kShrinkDamaged:
            result.status = PhotoStatus::Damaged;
            result.reason = result.warning.empty()
                ? "not written: " + result.profileWarning
                : "not written: damaged data (" + result.warning + ")";
            break;
        default:
            result.status = PhotoStatus::SaveFailed;
            result.reason = image.LastError();
            break;
        }
        return result;
    }

    PhotoResult NotStarted(const PlannedPhoto &planned)
    {
        PhotoResult result;
        result.source = planned.source;
        result.output = planned.output;
        result.status = PhotoStatus::Cancelled;
        result.reason = "cancelled";
        return result;
    }

    bool Cancelled(const BatchOptions &options)
    {
        return options.cancel && *options.cancel;
    }

    // A photo failed by an exception. Building the result must not throw in its turn: without
    // memory for the names, the failure is reported without them.
    PhotoResult FailedBy(const PlannedPhoto &planned, const char *reason) noexcept
    {
        PhotoResult result;
        result.status = PhotoStatus::Failed;
        try {
            result.source = planned.source;
            result.output = planned.output;
            result.reason = reason;
        } catch (...) { }
        return result;
    }

    // One photo's work, whose exceptions (no memory for a row buffer or a name) fail that photo
    // alone: neither the batch's other results nor the process are lost to them.
    template <typename Work> PhotoResult Guarded(const PlannedPhoto &planned, Work &&work) noexcept
    {
        try {
            return work();
        } catch (const std::bad_alloc &) {
            return FailedBy(planned, "not enough memory");
        } catch (const std::exception &e) {
            return FailedBy(planned, e.what());
        } catch (...) {
            return FailedBy(planned, "an unknown error");
        }
    }

    void StartPhoto(const BatchOptions &options, std::size_t index, const PlannedPhoto &planned)
    {
        if (options.onPhotoStart) {
            options.onPhotoStart(index, planned);
        }
    }

    // Threads that are told to stop and joined however the scope is left, so that no worker
    // outlives the batch's data, also when a callback throws.
    class CWorkerThreads
    {
    public:
        explicit CWorkerThreads(std::atomic<bool> &stop)
            : m_stop(stop)
        { }
        ~CWorkerThreads()
        {
            m_stop = true;
            for (std::thread &thread : m_threads) {
                thread.join();
            }
        }
        CWorkerThreads(const CWorkerThreads &) = delete;
        CWorkerThreads &operator=(const CWorkerThreads &) = delete;

        // Starts up to `count` threads and answers how many started; when fewer did, `error`
        // says why the next one could not (a process or memory limit).
        template <typename Work>
        std::size_t Start(std::size_t count, const Work &work, std::string &error)
        {
            m_threads.reserve(count);
            for (std::size_t t = 0; t < count; ++t) {
                try {
                    m_threads.emplace_back(work);
                } catch (const std::system_error &e) {
                    error = e.what();
                    break;
                }
            }
            return m_threads.size();
        }

    private:
        std::atomic<bool> &m_stop;
        std::vector<std::thread> m_threads;
    };

    // Runs the plan on `jobs` threads, taking photos in batch order and admitting each against the
    // memory budget; results are handed to `onDone` in batch order on the calling thread. Threads
    // that cannot be started leave the work to the others (said in `shortfall`); with none, every
    // photo fails with the reason.
    void RunParallel(const std::vector<PlannedPhoto> &plan, const job::JobParams &params,
        const BatchOptions &options, const std::function<void(std::size_t)> &onDone,
        std::vector<PhotoResult> &results, std::string &shortfall)
    {
        CMemoryBudget budget(options.memoryBudget ? options.memoryBudget : DefaultMemoryBudget());
        std::mutex mutex;
        std::condition_variable doneChanged;
        std::vector<char> done(plan.size(), 0);
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        // Threads at work (a photo's second thread included) and photos not yet begun, both under
        // `mutex`: a photo takes a second core only when the photos still to come leave one free.
        const std::size_t jobs = static_cast<std::size_t>(options.jobs);
        std::size_t busy = 0;
        std::size_t waiting = plan.size();
        // The photo's admission, held for its work and given back however the work ends.
        struct Admission
        {
            CMemoryBudget &budget;
            std::size_t need;
            std::mutex &mutex;
            std::size_t &busy;
            std::size_t threads = 0;
            ~Admission()
            {
                budget.Release(need);
                std::lock_guard<std::mutex> lock(mutex);
                busy -= threads;
            }
        };
        auto work = [&] {
            image::CPhotoImage image;
            CKeptMemory kept(
                budget, [&image] { return image.KeptBytes(); },
                [&image] { image.ReleaseMemory(); });
            for (std::size_t i; (i = next.fetch_add(1)) < plan.size();) {
                bool begun = false; // counted out of `waiting`
                PhotoResult result = Guarded(plan[i], [&] {
                    if (stop || Cancelled(options)) {
                        return NotStarted(plan[i]);
                    }
                    StartPhoto(options, i, plan[i]);
                    const std::size_t need = plan[i].replacesSource
                        ? 0
                        : image::CPhotoImage::DecodeMemoryNeed(
                            plan[i].source, params.denom, OrientationOf(params), ProfileOf(params));
                    kept.Admit(need);
                    Admission admitted{budget, need, mutex, busy};
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        --waiting;
                        begun = true;
                        admitted.threads = busy + 1 + waiting < jobs ? 2 : 1;
                        busy += admitted.threads;
                    }
                    if (stop || Cancelled(options)) {
                        return NotStarted(plan[i]);
                    }
                    PhotoResult shrunk =
                        ShrinkOne(plan[i], params, options, image, admitted.threads == 2);
                    image.KeepForReuse();
                    kept.Keep(admitted.need);
                    return shrunk;
                });
                // One picture's memory per job, counted; after a failure, none.
                kept.Settle(image.m_bitmap != nullptr);
                std::lock_guard<std::mutex> lock(mutex);
                if (!begun) {
                    --waiting;
                }
                results[i] = std::move(result);
                done[i] = 1;
                doneChanged.notify_one();
            }
        };
        CWorkerThreads threads(stop);
        std::string error;
        const std::size_t wanted = std::min(jobs, plan.size());
        const std::size_t started = threads.Start(wanted, work, error);
        if (started == 0) {
            const std::string reason = "no thread could be started to shrink it: " + error;
            for (std::size_t i = 0; i < plan.size(); ++i) {
                results[i] = FailedBy(plan[i], reason.c_str());
                onDone(i);
            }
            return;
        }
        if (started < wanted) {
            shortfall = "only " + std::to_string(started) + " of " + std::to_string(wanted)
                + " jobs could be started: " + error;
        }
        for (std::size_t i = 0; i < plan.size(); ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            doneChanged.wait(lock, [&] { return done[i] != 0; });
            lock.unlock();
            onDone(i);
        }
    }

    std::string FolderOf(const std::string &path)
    {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }

} // namespace

BatchResult RunShrinkBatch(const std::vector<std::string> &dropped, const job::JobParams &params,
    const BatchOptions &options)
{
    BatchResult batch;
    const std::vector<std::string> photos =
        CollectPhotos(dropped, batch.outcome, &batch.folderError);
    if (batch.outcome != BatchOutcome::Done) {
        return batch;
    }
    const std::vector<PlannedPhoto> plan =
        PlanBatch(photos, params.sameFolder ? 1 : 0, params.outputFolder);
    if (!plan.empty()) {
        batch.lastOutputPath = plan.back().output;
    }
    std::set<std::string> folders;
    for (const PlannedPhoto &planned : plan) {
        folders.insert(FolderOf(planned.output));
    }
    // Debris of a run that was killed in the middle of a write.
    for (const std::string &folder : folders) {
        (void)image::RemoveStalePendingFiles(folder);
    }

    batch.photos.resize(plan.size());
    auto onDone = [&](std::size_t i) {
        if (options.onPhotoDone) {
            options.onPhotoDone(i, plan.size(), batch.photos[i]);
        }
    };
    if (options.jobs <= 1 || plan.size() <= 1) {
        image::CPhotoImage image;
        // A lone photo of a batch of several jobs has a core to spare; one job is one thread.
        const bool overlap = options.jobs > 1;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            batch.photos[i] = Guarded(plan[i], [&] {
                if (Cancelled(options)) {
                    return NotStarted(plan[i]);
                }
                StartPhoto(options, i, plan[i]);
                return ShrinkOne(plan[i], params, options, image, overlap);
            });
            onDone(i);
        }
    } else {
        RunParallel(plan, params, options, onDone, batch.photos, batch.threadShortfall);
    }

    // Each result reached the disk before its rename; the renames themselves once per folder.
    for (const std::string &folder : folders) {
        (void)image::SyncFolder(folder);
    }
    return batch;
}

} // namespace shrink
