#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image/PhotoImage.h"
#include "settings/Settings.h"
#include "shrink/MemoryBudget.h"
#include "shrink/ShrinkBatch.h"
#include "support/ColourReference.h"
#include "support/HeifFixtures.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using namespace shrink;
using namespace testing_support;

namespace {

struct NamingCase
{
    const char *photo;
    int sameFolder;
    const char *output;
};

void PrintTo(const NamingCase &c, std::ostream *os)
{
    *os << c.photo << " same" << c.sameFolder;
}

const NamingCase kNamingCases[] = {
    {"/media/DCIM/IMG_0001.JPG", 1, "/media/DCIM/IMG_0001s.jpg"},
    {"/media/DCIM/IMG_0001.JPG", 0, "/home/u/Marnoth/縮小画像フォルダ/IMG_0001s.jpg"},
    {"/pics/a.b.jpg", 1, "/pics/a.bs.jpg"},
    {"/my.pics/a.jpg", 1, "/my.pics/as.jpg"},
    {"/DCIM/100/IMG_0002.jpeg", 1, "/DCIM/100/IMG_0002s.jpg"},
    {"/写真/ソフト.JPG", 0, "/home/u/Marnoth/縮小画像フォルダ/ソフトs.jpg"},
    {"a.jpg", 0, "/home/u/Marnoth/縮小画像フォルダ/as.jpg"},
    {"a.jpg", 1, "as.jpg"},
    {"/pics/.jpg", 1, "/pics/s.jpg"},
    {"/my.pics/photo", 1, ""},
    {"/pics/README", 0, ""},
};

class ShrunkPath : public ::testing::TestWithParam<NamingCase>
{ };

TEST_P(ShrunkPath, ReplacesTheExtensionWithSJpg)
{
    const NamingCase &c = GetParam();
    EXPECT_EQ(ShrunkPathFor(c.photo, c.sameFolder, "/home/u/Marnoth/縮小画像フォルダ"), c.output);
}

INSTANTIATE_TEST_SUITE_P(Table, ShrunkPath, ::testing::ValuesIn(kNamingCases));

class ShrinkBatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_params.outputFolder = m_dir.File("out");
        ASSERT_EQ(mkdir(m_params.outputFolder.c_str(), 0700), 0);
    }

    std::string Photo(const std::string &name, unsigned seed = 1)
    {
        const std::string path = m_dir.File(name);
        WriteFile(path, EncodeJpeg(MakePhotoLike(64, 48, seed)));
        return path;
    }

    std::string Folder(const std::string &name)
    {
        const std::string path = m_dir.File(name);
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
        return path;
    }

    CTempDir m_dir;
    job::JobParams m_params;
};

// Names in the order readdir gives them, as the scan must keep it.
std::vector<std::string> ReaddirOrder(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    while (const dirent *entry = readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

TEST_F(ShrinkBatch, ScanKeepsMatchingNamesInFileSystemOrder)
{
    const std::string folder = Folder("Trip");
    for (const char *name :
        {"IMG_0001.JPG", "b.Jpg", "c.jpeg", "d.gif", "notes_jpg.txt", ".hidden.jpg", "clip.MPG",
            "IMG_0002.HEIC", "e.heif", "F.JpEg", "heic.txt", "g.heic.bak"}) {
        WriteFile(folder + "/" + name, {1});
    }
    // Sub-folders and FIFOs are no photos, whatever their names; a link counts as its target.
    Folder("Trip/jpg");
    ASSERT_EQ(mkfifo((folder + "/pipe.jpg").c_str(), 0600), 0);
    ASSERT_EQ(symlink("IMG_0001.JPG", (folder + "/link.jpg").c_str()), 0);
    ASSERT_EQ(symlink("jpg", (folder + "/dirlink.jpg").c_str()), 0);
    std::vector<std::string> list;
    int error = -1;
    ScanPhotoFolder(folder, &list, &error);
    EXPECT_EQ(error, 0);

    std::vector<std::string> expected;
    // b.Jpg holds none of the texts and ends in none of the extensions.
    const std::set<std::string> kept = {"IMG_0001.JPG", "c.jpeg", "d.gif", "notes_jpg.txt",
        ".hidden.jpg", "clip.MPG", "link.jpg", "IMG_0002.HEIC", "e.heif", "F.JpEg"};
    for (const std::string &name : ReaddirOrder(folder)) {
        if (kept.count(name)) {
            expected.push_back(folder + "/" + name);
        }
    }
    EXPECT_EQ(list, expected);
}

TEST_F(ShrinkBatch, ScanOfSomethingUnlistableLeavesTheListAloneAndSaysWhy)
{
    std::vector<std::string> list = {"kept"};
    int error = 0;
    ScanPhotoFolder(m_dir.File("missing"), &list, &error);
    EXPECT_EQ(error, ENOENT);
    ScanPhotoFolder(Photo("a.jpg"), &list, &error);
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

// A missing or unreadable folder is no empty folder: the system's reason is kept for the user.
// A lone file that is no photo keeps the empty-folder sentence, which speaks of it.
TEST_F(ShrinkBatch, AFolderThatCannotBeListedIsReportedWithTheSystemsReason)
{
    BatchResult batch = RunShrinkBatch({m_dir.File("Gone")}, m_params);
    EXPECT_EQ(batch.outcome, BatchOutcome::FolderUnreadable);
    EXPECT_EQ(batch.folderError, "No such file or directory");
    WriteFile(m_dir.File("notes.txt"), {1});
    batch = RunShrinkBatch({m_dir.File("notes.txt")}, m_params);
    EXPECT_EQ(batch.outcome, BatchOutcome::EmptyFolder);
    if (geteuid() != 0) { // root reads every folder
        const std::string locked = Folder("Locked");
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        batch = RunShrinkBatch({locked}, m_params);
        EXPECT_EQ(batch.outcome, BatchOutcome::FolderUnreadable);
        EXPECT_EQ(batch.folderError, "Permission denied");
    }
}

TEST_F(ShrinkBatch, PhotosAskingForTheSameResultAreNumberedNeverLost)
{
    const std::string card1 = Folder("card1"), card2 = Folder("card2");
    const std::string a = Photo("card1/IMG_0001.JPG", 1), b = Photo("card2/IMG_0001.JPG", 2);
    const std::string c = Photo("card2/IMG_0001.jpg", 3);
    // Left by an earlier run: replaced, as before.
    WriteFile(m_params.outputFolder + "/IMG_0001s.jpg", {1, 2, 3});
    for (const int jobs : {1, 2}) {
        BatchOptions options;
        options.jobs = jobs;
        const BatchResult batch = RunShrinkBatch({a, b, c}, m_params, options);
        ASSERT_EQ(batch.photos.size(), 3u);
        const std::string out = m_params.outputFolder + "/IMG_0001s";
        EXPECT_EQ(batch.photos[0].output, out + ".jpg");
        EXPECT_EQ(batch.photos[1].output, out + "-2.jpg");
        EXPECT_EQ(batch.photos[2].output, out + "-3.jpg");
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(batch.photos[i].status, PhotoStatus::Written);
            image::CPhotoImage check, reference;
            ASSERT_TRUE(check.LoadJpeg(batch.photos[i].output, 1));
            ASSERT_TRUE(reference.LoadJpeg(batch.photos[i].source, m_params.denom));
            EXPECT_EQ(check.m_width, reference.m_width);
        }
        EXPECT_EQ(ListFolder(m_params.outputFolder).size(), 3u);
    }
}

TEST_F(ShrinkBatch, DroppedItemsAreClassifiedByTheJpgTestAndTheirExtension)
{
    const std::string trip = Folder("Trip");
    const std::string photo = Photo("Trip/IMG_1.JPG");
    const std::string jpeg = Photo("p.jpeg");
    const std::string oldJpg = Folder("old jpg");
    Photo("old jpg/x.jpg");
    BatchOutcome outcome;

    EXPECT_EQ(CollectPhotos({trip}, outcome), std::vector<std::string>{photo});
    EXPECT_EQ(outcome, BatchOutcome::Done);
    // A lone .jpeg, .heic or .heif in any case is a photo too; another file is taken for a
    // folder, which cannot be listed.
    for (const char *name : {"p.jpeg", "IMG_0001.HEIC", "a.Heif"}) {
        const std::string path = m_dir.File(name);
        EXPECT_EQ(CollectPhotos({path}, outcome), std::vector<std::string>{path});
        EXPECT_EQ(outcome, BatchOutcome::Done);
    }
    for (const char *name : {"heic.txt", "a.heic.bak"}) {
        WriteFile(m_dir.File(name), {1});
        EXPECT_TRUE(CollectPhotos({m_dir.File(name)}, outcome).empty());
        EXPECT_EQ(outcome, BatchOutcome::EmptyFolder);
    }
    // A folder whose path holds "jpg" is taken for a photo and not scanned.
    EXPECT_EQ(CollectPhotos({oldJpg}, outcome), std::vector<std::string>{oldJpg});
    EXPECT_EQ(outcome, BatchOutcome::Done);
    // Several items are all photos, folders included, and nothing is scanned.
    EXPECT_EQ(CollectPhotos({jpeg, trip}, outcome), (std::vector<std::string>{jpeg, trip}));
    EXPECT_EQ(outcome, BatchOutcome::Done);
    EXPECT_TRUE(CollectPhotos({Folder("Empty")}, outcome).empty());
    EXPECT_EQ(outcome, BatchOutcome::EmptyFolder);
}

// A phone's folder mixes JPEGs and HEICs of every spelling: all are shrunk, each from its own
// pixels; a.jpg and a.heic, which both ask for as.jpg, are numbered as two cards' photos are.
TEST_F(ShrinkBatch, AFolderOfJpegsAndHeicsIsShrunkWhole)
{
    const std::string folder = Folder("Phone");
    Photo("Phone/a.jpg", 1);
    Photo("Phone/B.JPG", 2);
    Photo("Phone/c.jpeg", 3);
    WriteFile(folder + "/a.heic", EncodeHeic(MakePhotoLike(64, 48, 4)));
    WriteFile(folder + "/IMG_0005.HEIC", EncodeHeic(MakePhotoLike(48, 64, 5)));
    WriteFile(folder + "/notes.txt", {1});
    for (const int jobs : {1, 2}) {
        BatchOptions options;
        options.jobs = jobs;
        const BatchResult batch = RunShrinkBatch({folder}, m_params, options);
        ASSERT_EQ(batch.outcome, BatchOutcome::Done);
        ASSERT_EQ(batch.photos.size(), 5u);
        std::map<std::string, std::string> outputs; // source name -> output name
        for (const PhotoResult &photo : batch.photos) {
            EXPECT_EQ(photo.status, PhotoStatus::Written) << photo.source << ": " << photo.reason;
            outputs[photo.source.substr(folder.size() + 1)] =
                photo.output.substr(m_params.outputFolder.size() + 1);
            image::CPhotoImage result, source;
            ASSERT_TRUE(result.LoadJpeg(photo.output, 1));
            ASSERT_TRUE(source.LoadJpeg(photo.source, m_params.denom));
            EXPECT_EQ(result.m_width, source.m_width) << photo.source;
            EXPECT_EQ(result.m_height, source.m_height) << photo.source;
        }
        EXPECT_EQ(outputs["B.JPG"], "Bs.jpg");
        EXPECT_EQ(outputs["c.jpeg"], "cs.jpg");
        EXPECT_EQ(outputs["IMG_0005.HEIC"], "IMG_0005s.jpg");
        EXPECT_EQ(std::set<std::string>({outputs["a.jpg"], outputs["a.heic"]}),
            (std::set<std::string>{"as.jpg", "as-2.jpg"}));
        EXPECT_EQ(ListFolder(m_params.outputFolder).size(), 5u);
    }
}

TEST_F(ShrinkBatch, FolderIsListedAndWrittenToAsDropped)
{
    const std::string folder = Folder("Mixed Case");
    Photo("Mixed Case/IMG_1.jpg");
    m_params.sameFolder = true;
    const BatchResult batch = RunShrinkBatch({folder}, m_params);
    ASSERT_EQ(batch.photos.size(), 1u);
    EXPECT_EQ(batch.photos[0].status, PhotoStatus::Written);
    EXPECT_EQ(batch.lastOutputPath, folder + "/IMG_1s.jpg");
    EXPECT_TRUE(Exists(folder + "/IMG_1s.jpg"));
}

TEST_F(ShrinkBatch, EmptyFolderGivesTheMessageOutcomeAndWritesNothing)
{
    const BatchResult batch = RunShrinkBatch({Folder("Nothing")}, m_params);
    EXPECT_EQ(batch.outcome, BatchOutcome::EmptyFolder);
    EXPECT_TRUE(batch.photos.empty());
    EXPECT_TRUE(batch.lastOutputPath.empty());
    EXPECT_TRUE(ListFolder(m_params.outputFolder).empty());
}

TEST_F(ShrinkBatch, BadPhotoWritesNothingAndTheBatchGoesOn)
{
    const std::string folder = Folder("Mix");
    Photo("Mix/a.jpg", 1);
    WriteFile(folder + "/b.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g', '.', '.', '.'});
    Photo("Mix/c.jpg", 3);
    const BatchResult batch = RunShrinkBatch({folder}, m_params);
    ASSERT_EQ(batch.photos.size(), 3u);
    for (const PhotoResult &result : batch.photos) {
        const bool bad = result.source == folder + "/b.jpg";
        EXPECT_EQ(result.status, bad ? PhotoStatus::LoadFailed : PhotoStatus::Written)
            << result.source;
        EXPECT_EQ(Exists(result.output), !bad) << result.output;
    }
    EXPECT_EQ(ListFolder(m_params.outputFolder), (std::vector<std::string>{"as.jpg", "cs.jpg"}));
}

TEST_F(ShrinkBatch, EarlierOutputsInTheFolderAreShrunkAgainButNotNewOnes)
{
    const std::string folder = Folder("Again");
    Photo("Again/IMG_0001.jpg");
    m_params.sameFolder = true;
    (void)RunShrinkBatch({folder}, m_params);
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"IMG_0001.jpg", "IMG_0001s.jpg"}));
    (void)RunShrinkBatch({folder}, m_params);
    EXPECT_EQ(ListFolder(folder),
        (std::vector<std::string>{"IMG_0001.jpg", "IMG_0001s.jpg", "IMG_0001ss.jpg"}));
}

// photo.jpg's result photos.jpg would overwrite the original photos.jpg of the same drop.
TEST_F(ShrinkBatch, OutputNeverReplacesASourceOfTheBatch)
{
    m_params.sameFolder = true;
    const std::string photo = Photo("photo.jpg", 1);
    const std::string photos = Photo("photos.jpg", 2);
    const std::vector<std::uint8_t> original = ReadFile(photos);
    const BatchResult batch = RunShrinkBatch({photo, photos}, m_params);
    ASSERT_EQ(batch.photos.size(), 2u);
    EXPECT_EQ(batch.photos[0].status, PhotoStatus::WouldReplaceSource);
    EXPECT_EQ(batch.photos[1].status, PhotoStatus::Written);
    EXPECT_EQ(ReadFile(photos), original);
    EXPECT_TRUE(Exists(m_dir.File("photoss.jpg")));
}

TEST_F(ShrinkBatch, NamesWithoutDotNeverCollide)
{
    const std::string a = Folder("a"), b = Folder("b");
    const std::vector<PlannedPhoto> plan =
        PlanBatch({a + "/README", b + "/README", a + "/README.x", a + "/READMEs"}, 0, "/out");
    std::set<std::string> outputs;
    for (const PlannedPhoto &planned : plan) {
        outputs.insert(planned.output);
    }
    EXPECT_EQ(outputs.size(), plan.size());
    EXPECT_EQ(plan[0].output, "/out/READMEs.jpeg");
    EXPECT_EQ(plan[1].output, "/out/READMEs-2.jpeg");
    EXPECT_EQ(plan[2].output, "/out/READMEs.jpg");
}

// Parallel jobs give the same bytes, and photos sharing an output keep batch order: the later
// one wins, as one at a time.
TEST_F(ShrinkBatch, AnyNumberOfJobsGivesTheSameFiles)
{
    std::vector<std::string> photos;
    for (int i = 0; i < 7; ++i) {
        photos.push_back(Photo("p" + std::to_string(i) + ".jpg", static_cast<unsigned>(i + 1)));
    }
    photos.push_back(Photo("p3.jpeg", 42));
    photos.push_back(m_dir.File("missing.jpg"));

    // With 3 jobs the last photos, with 16 all, have a core to spare for a second thread each.
    std::map<std::string, std::vector<std::uint8_t>> single;
    for (const int jobs : {1, 3, 16}) {
        BatchOptions options;
        options.jobs = jobs;
        std::vector<std::size_t> order;
        options.onPhotoDone = [&](std::size_t index, std::size_t count, const PhotoResult &) {
            EXPECT_EQ(count, photos.size());
            order.push_back(index);
        };
        const BatchResult batch = RunShrinkBatch(photos, m_params, options);
        std::vector<std::size_t> expectedOrder(photos.size());
        std::iota(expectedOrder.begin(), expectedOrder.end(), 0);
        EXPECT_EQ(order, expectedOrder);
        EXPECT_EQ(batch.lastOutputPath, m_params.outputFolder + "/missings.jpg");
        EXPECT_EQ(batch.photos.back().status, PhotoStatus::LoadFailed);
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const std::string &name : ListFolder(m_params.outputFolder)) {
            files[name] = ReadFile(m_params.outputFolder + "/" + name);
        }
        if (jobs == 1) {
            single = files;
        } else {
            EXPECT_EQ(files, single);
        }
        for (const std::string &name : ListFolder(m_params.outputFolder)) {
            std::remove((m_params.outputFolder + "/" + name).c_str());
        }
    }
    image::CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(m_dir.File("p3.jpeg"), m_params.denom));
    ASSERT_EQ(image.SaveJpeg(
                  m_dir.File("alone.jpg"), m_params.quality, image.m_bitmap.get(), m_params.color),
        image::kSaved);
    // p3.jpg and p3.jpeg both ask for p3s.jpg: the later one is numbered.
    EXPECT_EQ(single["p3s-2.jpg"], ReadFile(m_dir.File("alone.jpg")));
}

// A colour chart dropped with the colour dialog's settings: the settings are read as a drop reads
// them and the batch runs as the dialog runs it, one photo with one job and with a core to spare
// (a second thread), and every output must be the bytes of the slow path.
class ChartDrop : public ::testing::TestWithParam<ChartSetting>
{
protected:
    CTempDir m_dir;
};

TEST_P(ChartDrop, WritesTheBytesOfTheSlowPath)
{
    const ChartSetting &setting = GetParam();
    const std::vector<std::uint8_t> chart = EncodeJpeg(MakeColourChart(128, 96));
    const std::string photo = m_dir.File("chart.jpg");
    WriteFile(photo, chart);
    settings::CompressDenom = 2;
    settings::CompressRate = 60;
    settings::SameFolder = 0;
    settings::CompressPath = m_dir.File("out");
    settings::Color = 1;
    settings::Hue = setting.hue;
    settings::Saturation = setting.saturation;
    settings::Value = setting.value;
    const job::JobParams params = job::FromSettings();
    ASSERT_EQ(mkdir(params.outputFolder.c_str(), 0700), 0);
    const std::vector<std::uint8_t> expected = ShrinkReference(
        chart, 2, 60, image::ColorShift{true, setting.hue, setting.saturation, setting.value});
    for (const int jobs : {1, 2}) {
        BatchOptions options;
        options.jobs = jobs;
        const BatchResult batch = RunShrinkBatch({photo}, params, options);
        ASSERT_EQ(batch.photos.size(), 1u);
        ASSERT_EQ(batch.photos[0].status, PhotoStatus::Written) << batch.photos[0].reason;
        EXPECT_TRUE(ReadFile(m_dir.File("out/charts.jpg")) == expected) << jobs << " jobs";
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ChartDrop, ::testing::ValuesIn(kChartSettings),
    [](const ::testing::TestParamInfo<ChartSetting> &info) {
        return ::testing::PrintToString(info.param);
    });

// Cancel from the progress callback, as the dialog's Cancel does between photos: the photos in
// flight finish whole, the rest are not started, and no temporary file is left.
TEST_F(ShrinkBatch, CancelStopsStartingPhotosAndLeavesOnlyWholeResults)
{
    std::vector<std::string> photos;
    for (int i = 0; i < 12; ++i) {
        photos.push_back(Photo("c" + std::to_string(i) + ".jpg", static_cast<unsigned>(i + 1)));
    }
    for (const int jobs : {1, 2}) {
        std::atomic<bool> cancel{false};
        BatchOptions options;
        options.jobs = jobs;
        options.cancel = &cancel;
        options.onPhotoDone = [&](std::size_t index, std::size_t, const PhotoResult &) {
            if (index == 2) {
                cancel = true;
            }
        };
        const BatchResult batch = RunShrinkBatch(photos, m_params, options);
        std::set<std::string> written;
        for (const PhotoResult &result : batch.photos) {
            if (result.status == PhotoStatus::Written) {
                written.insert(result.output.substr(result.output.rfind('/') + 1));
            } else {
                EXPECT_EQ(result.status, PhotoStatus::Cancelled) << result.source;
                EXPECT_FALSE(Exists(result.output)) << result.output;
            }
        }
        EXPECT_GE(written.size(), 3u) << jobs;
        if (jobs == 1) {
            EXPECT_EQ(written.size(), 3u);
        }
        const std::vector<std::string> files = ListFolder(m_params.outputFolder);
        EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), written) << jobs;
        for (const std::string &name : files) {
            const std::string path = m_params.outputFolder + "/" + name;
            image::CPhotoImage check;
            EXPECT_TRUE(check.LoadJpeg(path, 1) && check.LastWarning().empty()) << path;
            std::remove(path.c_str());
        }
    }
}

TEST_F(ShrinkBatch, ABatchCancelledBeforeItStartsWritesNothing)
{
    const std::vector<std::string> photos = {Photo("x1.jpg"), Photo("x2.jpg"), Photo("x3.jpg")};
    const std::atomic<bool> cancel{true};
    BatchOptions options;
    options.jobs = 2;
    options.cancel = &cancel;
    const BatchResult batch = RunShrinkBatch(photos, m_params, options);
    for (const PhotoResult &result : batch.photos) {
        EXPECT_EQ(result.status, PhotoStatus::Cancelled);
    }
    EXPECT_TRUE(ListFolder(m_params.outputFolder).empty());
}

TEST_F(ShrinkBatch, ACallbackThatThrowsEndsTheBatchWithEveryWorkerJoined)
{
    std::vector<std::string> photos;
    for (int i = 0; i < 6; ++i) {
        photos.push_back(Photo("t" + std::to_string(i) + ".jpg", static_cast<unsigned>(i + 1)));
    }
    BatchOptions options;
    options.jobs = 3;
    options.onPhotoDone = [](std::size_t index, std::size_t, const PhotoResult &) {
        if (index == 1) {
            throw std::runtime_error("stop");
        }
    };
    EXPECT_THROW((void)RunShrinkBatch(photos, m_params, options), std::runtime_error);
    // Nothing is being written behind our back: no temporary file stays or appears.
    for (const std::string &name : ListFolder(m_params.outputFolder)) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

// An exception in one photo's work, with one job and with several: that photo fails with the
// exception's words, the others are written, and the process lives.
TEST_F(ShrinkBatch, APhotosExceptionFailsThatPhotoAlone)
{
    std::vector<std::string> photos;
    for (int i = 0; i < 6; ++i) {
        photos.push_back(Photo("e" + std::to_string(i) + ".jpg", static_cast<unsigned>(i + 1)));
    }
    struct Case
    {
        int jobs;
        std::function<void()> raise;
        const char *reason;
    };
    const Case cases[] = {
        {1, [] { throw std::bad_alloc(); }, "not enough memory"},
        {3, [] { throw std::bad_alloc(); }, "not enough memory"},
        {3, [] { throw std::runtime_error("no room for the name"); }, "no room for the name"},
        {3, [] { throw 7; }, "an unknown error"},
    };
    for (const Case &c : cases) {
        for (const std::string &name : ListFolder(m_params.outputFolder)) {
            std::remove((m_params.outputFolder + "/" + name).c_str());
        }
        BatchOptions options;
        options.jobs = c.jobs;
        options.onPhotoStart = [&c](std::size_t index, const PlannedPhoto &) {
            if (index == 2) {
                c.raise();
            }
        };
        const BatchResult batch = RunShrinkBatch(photos, m_params, options);
        ASSERT_EQ(batch.photos.size(), photos.size()) << c.reason;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const PhotoResult &result = batch.photos[i];
            EXPECT_EQ(result.source, photos[i]) << c.reason;
            EXPECT_EQ(result.status, i == 2 ? PhotoStatus::Failed : PhotoStatus::Written)
                << c.reason << " " << i;
            EXPECT_EQ(result.reason, i == 2 ? c.reason : "") << i;
            EXPECT_EQ(Exists(result.output), i != 2) << c.reason << " " << i;
        }
    }
}

struct AdmissionCase
{
    const char *what;
    std::size_t budget;
    std::vector<std::size_t> running; // needs admitted before, in order
    std::size_t need;
    bool admitted;
};

void PrintTo(const AdmissionCase &c, std::ostream *os)
{
    *os << c.what;
}

class MemoryBudget : public ::testing::TestWithParam<AdmissionCase>
{ };

TEST_P(MemoryBudget, AdmitsWhatFitsAndAGiantOnlyAlone)
{
    const AdmissionCase &c = GetParam();
    CMemoryBudget budget(c.budget);
    for (std::size_t need : c.running) {
        ASSERT_TRUE(budget.TryAcquire(need));
    }
    EXPECT_EQ(budget.TryAcquire(c.need), c.admitted);
}

INSTANTIATE_TEST_SUITE_P(Table, MemoryBudget,
    ::testing::Values(AdmissionCase{"fits beside", 100, {60}, 40, true},
        AdmissionCase{"does not fit beside", 100, {60}, 41, false},
        AdmissionCase{"giant alone", 100, {}, 1000, true},
        AdmissionCase{"nothing beside a giant", 100, {1000}, 1, false},
        AdmissionCase{"giant waits for the others", 100, {1}, 1000, false},
        AdmissionCase{"header unreadable needs nothing", 100, {100}, 0, true}));

TEST(MemoryBudgetRelease, WakesAWaitingGiant)
{
    CMemoryBudget budget(100);
    budget.Acquire(50);
    std::atomic<bool> admitted{false};
    std::thread giant([&] {
        budget.Acquire(1000);
        admitted = true;
        budget.Release(1000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(admitted);
    budget.Release(50);
    giant.join();
    EXPECT_TRUE(admitted);
}

// Every photo alone exceeds a one-byte budget: the batch runs them one at a time, and the bytes
// are those of any other run.
TEST_F(ShrinkBatch, ATinyMemoryBudgetStillFinishesTheBatchWithTheSameFiles)
{
    std::vector<std::string> photos;
    for (int i = 0; i < 5; ++i) {
        photos.push_back(Photo("m" + std::to_string(i) + ".jpg", static_cast<unsigned>(i + 1)));
    }
    std::vector<std::vector<std::uint8_t>> results[2];
    for (const std::size_t budget : {std::size_t(1), std::size_t(0)}) {
        BatchOptions options;
        options.jobs = 3;
        options.memoryBudget = budget;
        const BatchResult batch = RunShrinkBatch(photos, m_params, options);
        for (const PhotoResult &result : batch.photos) {
            EXPECT_EQ(result.status, PhotoStatus::Written);
            results[budget == 0].push_back(ReadFile(result.output));
        }
    }
    EXPECT_EQ(results[0], results[1]);
}

// A job's kept memory against a budget of 100, step by step: counted while kept, grown out of the
// photo's own admission, kept beside a photo that fits, given back to one that does not, and
// given back when the job ends.
TEST(KeptMemory, IsCountedWhileKeptAndGivenBackWhenAPhotoNeedsIt)
{
    CMemoryBudget budget(100);
    std::size_t kept = 0;
    // How much the budget can still admit now.
    auto room = [&budget] {
        if (budget.TryAcquire(101)) { // only an empty budget admits more than it has
            budget.Release(101);
            return std::size_t(100);
        }
        std::size_t free = 0;
        while (free <= 100 && budget.TryAcquire(free + 1)) {
            budget.Release(free + 1);
            ++free;
        }
        return free;
    };
    {
        CKeptMemory job(
            budget, [&] { return kept; }, [&] { kept = 0; });
        job.Admit(40);
        EXPECT_EQ(room(), 60u);
        kept = 25; // the photo's bitmap, allocated within its 40
        std::size_t need = 40;
        job.Keep(need);
        EXPECT_EQ(need, 15u);
        budget.Release(need);
        EXPECT_EQ(job.Held(), 25u);
        EXPECT_EQ(room(), 75u) << "the kept bitmap stays counted between photos";

        job.Admit(50); // fits beside it
        EXPECT_EQ(kept, 25u);
        EXPECT_EQ(room(), 25u);
        need = 50;
        job.Keep(need);
        budget.Release(need);
        EXPECT_EQ(room(), 75u);

        job.Admit(80); // does not: what is kept goes first
        EXPECT_EQ(kept, 0u);
        EXPECT_EQ(room(), 20u);
        kept = 70;
        need = 80;
        job.Keep(need);
        budget.Release(need);
        EXPECT_EQ(room(), 30u);

        kept = 120; // grew beyond what the photo was admitted with: not kept
        need = 10;
        job.Keep(need);
        EXPECT_EQ(kept, 0u);
        EXPECT_EQ(job.Held(), 0u);
        budget.Release(need);
        EXPECT_EQ(room(), 100u);

        job.Admit(10);
        kept = 8;
        need = 10;
        job.Keep(need);
        budget.Release(need);
        job.Settle(false);
        EXPECT_EQ(kept, 8u) << "what is counted stays";
        job.Settle(true);
        EXPECT_EQ(kept, 0u) << "a picture left over after a failure goes";
        EXPECT_EQ(room(), 100u);
        job.Admit(5);
        kept = 5;
        need = 5;
        job.Keep(need);
        budget.Release(need);
        EXPECT_EQ(room(), 95u);
    }
    EXPECT_EQ(kept, 0u) << "a job that ends gives back what it kept";
    EXPECT_EQ(room(), 100u);
}

// A giant that another job waits for is admitted once the job that keeps memory moves on to a
// photo that does not fit beside it: nobody waits for memory that is only kept.
TEST(KeptMemory, AJobWaitingForAGiantIsNotHeldUpByKeptMemory)
{
    CMemoryBudget budget(100);
    std::size_t kept = 0;
    CKeptMemory first(
        budget, [&] { return kept; }, [&] { kept = 0; });
    first.Admit(30);
    kept = 30;
    std::size_t need = 30;
    first.Keep(need);
    budget.Release(need);
    std::atomic<bool> admitted{false};
    std::thread giant([&] {
        std::size_t keptByGiant = 0;
        CKeptMemory second(
            budget, [&] { return keptByGiant; }, [&] { keptByGiant = 0; });
        second.Admit(1000);
        admitted = true;
        budget.Release(1000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(admitted) << "30 bytes kept are counted";
    first.Admit(90);
    budget.Release(90);
    giant.join();
    EXPECT_TRUE(admitted);
}

// A job decodes every photo into the memory of the one before when it is large enough: photos of
// several sizes (odd widths, whose rows are padded), a turned one, a progressive and a grey one,
// in an order where each size follows a larger and a smaller one, must give the bytes that a
// fresh image gives each of them, with one job and with two, also when a budget of one byte has
// the jobs give their memory back before every photo.
TEST_F(ShrinkBatch, PhotosDecodedIntoReusedMemoryGiveTheBytesOfFreshMemory)
{
    struct Fixture
    {
        int width, height;
        JpegKind kind;
        int orientation;
    };
    const Fixture kFixtures[] = {{64, 48, JpegKind::Baseline, 0}, {301, 203, JpegKind::Baseline, 0},
        {30, 18, JpegKind::Baseline, 0}, {123, 77, JpegKind::Progressive, 0},
        {255, 130, JpegKind::Baseline, 6}, {17, 9, JpegKind::Grey, 0},
        {302, 200, JpegKind::Baseline, 0}, {121, 80, JpegKind::Baseline, 3}};
    std::vector<std::string> photos;
    std::vector<std::vector<std::uint8_t>> fresh;
    for (std::size_t i = 0; i < std::size(kFixtures); ++i) {
        const Fixture &f = kFixtures[i];
        EncodeOptions options;
        options.kind = f.kind;
        options.orientation = f.orientation;
        photos.push_back(m_dir.File("size" + std::to_string(i) + ".jpg"));
        WriteFile(photos.back(),
            EncodeJpeg(MakePhotoLike(f.width, f.height, static_cast<unsigned>(i + 3)), options));
        image::CPhotoImage image;
        const std::string output = m_dir.File("fresh" + std::to_string(i) + ".jpg");
        ASSERT_EQ(
            image.ShrinkJpeg(photos.back(), output, m_params.denom, image::Orientation::Upright,
                image::ColorProfile::ConvertToSrgb, m_params.quality, m_params.color, false, false),
            image::kSaved);
        fresh.push_back(ReadFile(output));
    }

    struct Run
    {
        int jobs;
        std::size_t budget;
    };
    for (const Run run : {Run{1, 0}, Run{2, 0}, Run{2, 1}, Run{3, 0}}) {
        SCOPED_TRACE("jobs " + std::to_string(run.jobs) + ", budget " + std::to_string(run.budget));
        BatchOptions options;
        options.jobs = run.jobs;
        options.memoryBudget = run.budget;
        const BatchResult batch = RunShrinkBatch(photos, m_params, options);
        ASSERT_EQ(batch.photos.size(), photos.size());
        for (std::size_t i = 0; i < photos.size(); ++i) {
            ASSERT_EQ(batch.photos[i].status, PhotoStatus::Written) << batch.photos[i].reason;
            EXPECT_EQ(ReadFile(batch.photos[i].output), fresh[i]) << photos[i];
        }
    }

    // The pictures themselves, padding included, loaded one after the other into one image.
    image::CPhotoImage reused;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < photos.size(); ++i) {
            image::CPhotoImage image;
            ASSERT_TRUE(image.LoadJpeg(photos[i], 1));
            ASSERT_TRUE(reused.LoadJpeg(photos[i], 1));
            const image::CWorkingBitmap &a = *image.m_bitmap, &b = *reused.m_bitmap;
            ASSERT_EQ(a.Width(), b.Width());
            ASSERT_EQ(a.Height(), b.Height());
            ASSERT_EQ(a.Stride(), b.Stride());
            EXPECT_TRUE(std::equal(a.Bits(), a.Bits() + a.Stride() * a.Height(), b.Bits()))
                << photos[i];
        }
    }
    reused.ReleaseMemory();
    EXPECT_EQ(reused.KeptBytes(), 0u);
}

TEST(DecodeMemoryNeed, CountsTheBitmapAndTheCoefficientsOfAProgressiveFile)
{
    CTempDir dir;
    const RgbPicture picture = MakePhotoLike(800, 600);
    WriteFile(dir.File("base.jpg"), EncodeJpeg(picture));
    EncodeOptions progressive;
    progressive.kind = JpegKind::Progressive;
    WriteFile(dir.File("prog.jpg"), EncodeJpeg(picture, progressive));
    const std::size_t bitmapHalf = 400 * 3 * 300;
    const std::size_t base = image::CPhotoImage::DecodeMemoryNeed(dir.File("base.jpg"), 2);
    const std::size_t prog = image::CPhotoImage::DecodeMemoryNeed(dir.File("prog.jpg"), 2);
    EXPECT_GE(base, bitmapHalf);
    EXPECT_LT(base, bitmapHalf + 2 * 1024 * 1024);
    // Whole-picture coefficients: at least 2 bytes a sample of the luma plane.
    EXPECT_GE(prog, base + 800 * 600 * 2);
    EXPECT_EQ(image::CPhotoImage::DecodeMemoryNeed(dir.File("missing.jpg"), 2), 0u);
}

// A turned picture's rows are as long as the stored picture is high, and it passes through a strip.
TEST(DecodeMemoryNeed, CountsATaggedPhotoAsItWillBeTurned)
{
    CTempDir dir;
    EncodeOptions phone;
    phone.orientation = 6;
    WriteFile(dir.File("tagged.jpg"), EncodeJpeg(MakePhotoLike(1001, 667), phone));
    WriteFile(dir.File("plain.jpg"), EncodeJpeg(MakePhotoLike(1001, 667)));
    for (const int denom : {1, 2}) {
        using image::CPhotoImage;
        using image::Orientation;
        EXPECT_GT(CPhotoImage::DecodeMemoryNeed(dir.File("tagged.jpg"), denom),
            CPhotoImage::DecodeMemoryNeed(dir.File("tagged.jpg"), denom, Orientation::AsStored));
        EXPECT_EQ(CPhotoImage::DecodeMemoryNeed(dir.File("plain.jpg"), denom),
            CPhotoImage::DecodeMemoryNeed(dir.File("plain.jpg"), denom, Orientation::AsStored));
    }
}

// Every worker turns the photos as its job's copy of the parameters says.
TEST_F(ShrinkBatch, TaggedPhotosAreTurnedUnlessTheJobKeepsTheStoredOrder)
{
    EncodeOptions phone;
    phone.orientation = 6;
    std::vector<std::string> photos;
    for (unsigned i = 0; i < 4; ++i) {
        photos.push_back(m_dir.File("t" + std::to_string(i) + ".jpg"));
        WriteFile(photos.back(), EncodeJpeg(MakePhotoLike(64, 48, i + 1), phone));
    }
    for (const bool rotate : {true, false}) {
        for (const int jobs : {1, 3}) {
            SCOPED_TRACE(
                std::string(rotate ? "rotate" : "as stored") + ", jobs " + std::to_string(jobs));
            job::JobParams params = m_params;
            params.rotate = rotate;
            BatchOptions options;
            options.jobs = jobs;
            const BatchResult batch = RunShrinkBatch(photos, params, options);
            ASSERT_EQ(batch.photos.size(), photos.size());
            for (const PhotoResult &result : batch.photos) {
                ASSERT_EQ(result.status, PhotoStatus::Written) << result.reason;
                image::CPhotoImage image;
                ASSERT_TRUE(image.LoadJpeg(result.output, 1));
                EXPECT_EQ(image.m_bitmap->Width(), rotate ? 24 : 32);
                EXPECT_EQ(image.m_bitmap->Height(), rotate ? 32 : 24);
            }
        }
    }
}

TEST_F(ShrinkBatch, AStrictBatchDoesNotWriteAPhotoDecodedFromDamagedData)
{
    std::vector<std::uint8_t> bytes = EncodeJpeg(MakePhotoLike(320, 240));
    bytes.resize(bytes.size() / 2); // cut off: the decoder fills the rest with grey and warns
    const std::string cut = m_dir.File("cut.jpg");
    WriteFile(cut, bytes);
    const std::string good = Photo("good.jpg");
    const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    // With 4 jobs each photo's encoder follows its decoder: the verdict still comes first.
    for (const auto &[strict, jobs] : {std::pair{false, 1}, {true, 1}, {false, 4}, {true, 4}}) {
        SCOPED_TRACE(testing::Message() << "strict " << strict << " jobs " << jobs);
        WriteFile(m_params.outputFolder + "/cuts.jpg", earlier);
        BatchOptions options;
        options.strict = strict;
        options.jobs = jobs;
        const BatchResult batch = RunShrinkBatch({cut, good}, m_params, options);
        ASSERT_EQ(batch.photos.size(), 2u);
        EXPECT_FALSE(batch.photos[0].warning.empty());
        EXPECT_EQ(batch.photos[0].status, strict ? PhotoStatus::Damaged : PhotoStatus::Written);
        EXPECT_EQ(ReadFile(batch.photos[0].output) == earlier, strict);
        EXPECT_EQ(batch.photos[1].status, PhotoStatus::Written);
        EXPECT_EQ(
            ListFolder(m_params.outputFolder), (std::vector<std::string>{"cuts.jpg", "goods.jpg"}));
        std::remove(batch.photos[0].output.c_str());
    }
}

// A run killed in the middle of a write leaves its hidden pending file; the next run into that
// folder removes it, and leaves files of processes that still run, or not of ours, alone.
TEST_F(ShrinkBatch, PendingFilesOfDeadProcessesAreRemovedByTheNextRun)
{
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string out = m_params.outputFolder + "/";
    const std::string dead = ".trelvo-" + std::to_string(child) + "-3.tmp";
    const std::string alive = ".trelvo-1-0.tmp";
    const std::vector<std::string> others = {".trelvo-x-1.tmp", "trelvo-5-1.tmp", ".trelvo-7.tmp"};
    for (const std::string &name : others) {
        WriteFile(out + name, {1});
    }
    WriteFile(out + dead, {1});
    WriteFile(out + alive, {1});
    (void)RunShrinkBatch({Photo("p.jpg")}, m_params);
    EXPECT_FALSE(Exists(out + dead));
    EXPECT_TRUE(Exists(out + alive));
    for (const std::string &name : others) {
        EXPECT_TRUE(Exists(out + name)) << name;
    }
    EXPECT_TRUE(Exists(out + "ps.jpg"));
}

} // namespace
