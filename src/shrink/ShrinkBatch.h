#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "job/JobParams.h"

namespace shrink {

// Shown when a dropped folder yields no photo.
extern const char kEmptyFolderMessage[];

enum class BatchOutcome
{
    Done,
    EmptyFolder,
    FolderUnreadable // the dropped folder cannot be listed: BatchResult::folderError says why
};

// Lists the regular files (links followed) of `folder` whose name contains "jpg", "JPG", "gif",
// "GIF", "mpg" or "MPG", or ends in ".heic", ".heif" or ".jpeg" in any case, as folder + "/" +
// name, in the file system's own order. Leaves `list`
// untouched when the folder cannot be listed, and then sets `*error` to the errno.
void ScanPhotoFolder(std::string folder, std::vector<std::string> *list, int *error = nullptr);

// The photos that the dropped items name: one item is a photo when its upper-cased path
// contains "JPG" or ends in ".HEIC", ".HEIF" or ".JPEG", else a folder to scan; several items are
// all photos. An empty scan, or one
// item that is no folder, sets `outcome` to EmptyFolder; a folder that cannot be listed to
// FolderUnreadable, with the system's reason in `reason`.
std::vector<std::string> CollectPhotos(
    const std::vector<std::string> &dropped, BatchOutcome &outcome, std::string *reason = nullptr);

// The shrunk photo's path: the path up to its last '.' followed by "s.jpg", moved into
// `compressPath` when `sameFolder` is 0. Empty when the file name has no '.'.
std::string ShrunkPathFor(
    const std::string &photoPath, int sameFolder, const std::string &compressPath);

struct PlannedPhoto
{
    std::string source;
    std::string output;
    bool replacesSource = false; // the output would overwrite a photo of the same batch
};

// Names every photo's output. A file name without '.' gets "<name>s.jpeg". An output that an
// earlier photo of the batch already has is numbered "-2", "-3"… before its extension, so no
// result of a batch replaces another; a file left by an earlier run is replaced.
std::vector<PlannedPhoto> PlanBatch(
    const std::vector<std::string> &photos, int sameFolder, const std::string &compressPath);

enum class PhotoStatus
{
    Written,
    LoadFailed,
    SaveFailed,
    WouldReplaceSource,
    Damaged, // decoded with warnings, and the batch was strict: not written
    Cancelled, // not started: the batch was cancelled first
    Failed // an exception in its work ("not enough memory" or the exception's words)
};

struct PhotoResult
{
    std::string source;
    std::string output;
    PhotoStatus status = PhotoStatus::LoadFailed;
    std::string reason; // why it failed, for the user
    std::string warning; // damaged data that the decoder worked around
    // Written with its stored values: "its colour profile could not be used: why".
    std::string profileWarning;
};

struct BatchOptions
{
    // Photos decoded and encoded at once. Outputs are the same bytes for any number. A photo
    // started while fewer photos are left than jobs (a lone photo, the end of a batch) may take
    // one of the idle jobs' cores for a second thread; with one job there is one thread.
    int jobs = 1;
    // Called on the calling thread for every photo, in batch order, as soon as it is done.
    std::function<void(std::size_t index, std::size_t count, const PhotoResult &)> onPhotoDone;
    // When set and true, photos not yet started are not started (Cancelled); those in flight
    // finish and are written whole.
    const std::atomic<bool> *cancel = nullptr;
    // Bytes that the photos in flight may hold at once (0: DefaultMemoryBudget()); a photo that
    // alone needs more runs alone.
    std::size_t memoryBudget = 0;
    // A photo that decodes only with warnings (damaged data), or whose colour profile could not
    // be used, is not written: Damaged.
    bool strict = false;
    // Called on the thread that shrinks each photo, as it begins. A throw from it fails that photo
    // as a throw from the photo's own work does, which lets tests cause one.
    std::function<void(std::size_t index, const PlannedPhoto &)> onPhotoStart;
};

struct BatchResult
{
    BatchOutcome outcome = BatchOutcome::Done;
    std::vector<PhotoResult> photos;
    std::string lastOutputPath; // the output path formed last: the folder to present
    std::string folderError; // why the dropped folder could not be listed (FolderUnreadable)
    // "only N of M jobs could be started: why" when some worker threads could not be started;
    // the batch ran on the others. With none at all, every photo failed with the reason instead.
    std::string threadShortfall;
};

// Shrinks the photos that `dropped` names with the scale, quality, folder and colour shift of
// `params`. A photo that fails writes nothing and the batch goes on; an exception in a photo's
// work is that photo's failure (Failed), and no worker ends the process. Pending files left in the
// output folders by killed runs are removed first; every result is on the disk when this
// returns. Every worker thread has ended when this returns, also when `onPhotoDone` throws.
BatchResult RunShrinkBatch(const std::vector<std::string> &dropped, const job::JobParams &params,
    const BatchOptions &options = {});

} // namespace shrink
