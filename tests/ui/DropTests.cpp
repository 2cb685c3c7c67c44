#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "QtTestEnvironment.h"
#include "fakes/FakeDesktop.h"
#include "image/PhotoImage.h"
#include "res/DialogTemplates.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "shrink/ShrinkBatch.h"
#include "support/IccFixtures.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"
#include "ui/BatchRunner.h"
#include "ui/DialogBuilder.h"
#include "ui/MainDlg.h"

using namespace testing_support;
using ui::CMainDlg;
using ui::ControlById;

namespace {

class DropOnDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_store = std::make_unique<QSettings>(
            QString::fromStdString(m_dir.File("trelvo.conf")), QSettings::IniFormat);
        m_store->setValue(QString::fromUtf8(settings::kSection) + "/CompressPath",
            QString::fromStdString(m_dir.File("out")));
        m_dialog = std::make_unique<CMainDlg>(*m_store, m_desktop);
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    std::string Photo(const std::string &name, int width = 64)
    {
        const std::string path = m_dir.File(name);
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
        WriteFile(path, EncodeJpeg(MakePhotoLike(width, 48)));
        return path;
    }

    // Drags `urls` over `target` and drops them there, routed as the window system would.
    bool Drop(QWidget *target, const QList<QUrl> &urls)
    {
        QMimeData data;
        data.setUrls(urls);
        const QPointF at = target->mapTo(m_dialog.get(), target->rect().center());
        QWindow *window = m_dialog->windowHandle();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        return true;
    }

    static QUrl Url(const std::string &path)
    {
        return QUrl::fromLocalFile(QString::fromStdString(path));
    }
    QComboBox &Quality() { return *ControlById<QComboBox>(*m_dialog, res::IDC_QUALITY); }
    // Waits until every dropped batch has ended and been reported.
    void WaitIdle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dialog->BatchRunning(); }, 60000));
    }

    // Runs the dialog's batches one photo at a time and holds each after every photo until
    // `release` answers true or the batch is cancelled (20 s at most), so that a test meets the
    // dialog in the middle of a batch however fast or busy the machine is.
    void HoldAfterEachPhotoUntil(std::function<bool()> release)
    {
        m_dialog->Batches().runBatch = [release](const std::vector<std::string> &items,
                                           const job::JobParams &params,
                                           const shrink::BatchOptions &options) {
            shrink::BatchOptions held = options;
            held.jobs = 1; // one photo at a time on this thread: holding it holds the batch
            held.onPhotoDone = [&release, &options](std::size_t index, std::size_t count,
                                   const shrink::PhotoResult &photo) {
                if (options.onPhotoDone) {
                    options.onPhotoDone(index, count, photo);
                }
                for (int waited = 0;
                     waited < 20000 && !release() && !(options.cancel && *options.cancel);
                     waited += 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            };
            return shrink::RunShrinkBatch(items, params, held);
        };
    }

    CTempDir m_dir;
    CFakeDesktop m_desktop;
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<CMainDlg> m_dialog;
};

TEST_F(DropOnDialog, FilesDroppedOnTheQualityBoxAreShrunkNotTyped)
{
    const std::string a = Photo("a.jpg"), b = Photo("b.jpg");
    ASSERT_TRUE(Drop(Quality().lineEdit(), {Url(a), Url(b)}));
    WaitIdle();
    EXPECT_EQ(Quality().currentText(), "60");
    EXPECT_EQ(ListFolder(m_dir.File("out")), (std::vector<std::string>{"as.jpg", "bs.jpg"}));
    EXPECT_EQ(m_desktop.opened, std::vector<std::string>{m_dir.File("out")});
}

TEST_F(DropOnDialog, FolderIsShrunkWithTheControlsAsTheyAreAndItsWindowRaised)
{
    Photo("in/a.jpg", 80);
    m_desktop.windows = {{7, "out", {}}};
    ControlById<QComboBox>(*m_dialog, res::IDC_RATIO)->setCurrentIndex(2); // 1/4
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(m_dir.File("in"))}));
    WaitIdle();
    image::CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(m_dir.File("out/as.jpg"), 1));
    EXPECT_EQ(image.m_bitmap->Width(), 20);
    EXPECT_EQ(m_desktop.raised, std::vector<platform::WindowId>{7});
    EXPECT_TRUE(m_desktop.opened.empty());
}

// The dialog has no switch for it: a phone's portrait always comes out standing.
TEST_F(DropOnDialog, TaggedPhotoIsShrunkUpright)
{
    EncodeOptions phone;
    phone.orientation = 6;
    const std::string path = m_dir.File("phone.jpg");
    WriteFile(path, EncodeJpeg(MakePhotoLike(64, 48), phone));
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(path)}));
    WaitIdle();
    image::CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(m_dir.File("out/phones.jpg"), 1));
    EXPECT_EQ(image.m_bitmap->Width(), 24);
    EXPECT_EQ(image.m_bitmap->Height(), 32);
}

// Two folders, or a folder with a photo, are all taken for photos: the folder fails, and says so.
TEST_F(DropOnDialog, SeveralItemsAreAllPhotosFoldersIncluded)
{
    const std::string a = Photo("a.jpg");
    Photo("in/b.jpg");
    MessageCatcher message;
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(m_dir.File("in")), Url(a)}));
    WaitIdle();
    ASSERT_TRUE(message.Caught());
    EXPECT_EQ(ListFolder(m_dir.File("out")), std::vector<std::string>{"as.jpg"});
    EXPECT_TRUE(message.text.startsWith("2 枚中 1 枚の写真を書き出せませんでした。"))
        << message.text.toStdString();
    EXPECT_TRUE(message.text.contains("・in: 読み込めません（is a folder）"))
        << message.text.toStdString();
    EXPECT_EQ(m_desktop.opened, std::vector<std::string>{m_dir.File("out")});
}

TEST_F(DropOnDialog, EmptyFolderShowsTheMessageAndPresentsNothing)
{
    ASSERT_EQ(mkdir(m_dir.File("empty").c_str(), 0700), 0);
    MessageCatcher message;
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(m_dir.File("empty"))}));
    WaitIdle();
    ASSERT_TRUE(message.Caught());
    EXPECT_EQ(message.text.toStdString(),
        "フォルダにJPGファイルが無いか、写真ファイル以外を指定されました。");
    EXPECT_EQ(message.caption, "Trelvo"); // the product, not the executable
    EXPECT_TRUE(m_desktop.opened.empty());
    EXPECT_TRUE(m_desktop.raised.empty());
}

TEST_F(DropOnDialog, OnlyLocalFilesAreAccepted)
{
    EXPECT_FALSE(Drop(m_dialog.get(), {QUrl("https://example.org/a.jpg")}));
    EXPECT_TRUE(m_desktop.opened.empty());
}

// The batch runs off the GUI thread: a timer of the dialog's thread keeps firing while it runs,
// and the progress display ends at the number of photos.
TEST_F(DropOnDialog, AFolderIsShrunkWhileTheDialogKeepsAnswering)
{
    for (int i = 0; i < 24; ++i) {
        Photo("in/p" + std::to_string(i) + ".jpg", 900);
    }
    std::atomic<int> ticks{0};
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    // The batch waits for the timer: were the batch run on the GUI thread, it would never tick.
    HoldAfterEachPhotoUntil([&] { return ticks >= 2; });
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(m_dir.File("in"))}));
    EXPECT_TRUE(m_dialog->BatchRunning());
    WaitIdle();
    EXPECT_GE(ticks, 2);
    auto *progress = m_dialog->findChild<QProgressBar *>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->maximum(), 24);
    EXPECT_EQ(progress->value(), 24);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(ListFolder(m_dir.File("out")).size(), 24u);
}

// Cancel stops after the photos in flight: those written are whole and the same bytes as one
// photo at a time; the rest are not written, and no pending file is left.
TEST_F(DropOnDialog, CancelLeavesOnlyWholeResults)
{
    std::vector<std::string> photos;
    for (int i = 0; i < 40; ++i) {
        photos.push_back(Photo("in/p" + std::to_string(i) + ".jpg", 1200));
    }
    HoldAfterEachPhotoUntil([] { return false; });
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(m_dir.File("in"))}));
    auto *progress = m_dialog->findChild<QProgressBar *>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->value() >= 1; }, 30000));
    QTest::mouseClick(m_dialog->findChild<QPushButton *>("cancelBatch"), Qt::LeftButton);
    m_dialog->CancelBatch(); // the button may not show yet: the same call
    WaitIdle();

    const std::vector<std::string> written = ListFolder(m_dir.File("out"));
    EXPECT_GE(written.size(), 1u);
    EXPECT_LT(written.size(), photos.size());
    job::JobParams params;
    params.outputFolder = m_dir.File("reference");
    ASSERT_EQ(mkdir(params.outputFolder.c_str(), 0700), 0);
    (void)shrink::RunShrinkBatch({m_dir.File("in")}, params);
    for (const std::string &name : written) {
        EXPECT_EQ(name.find(".trelvo-"), std::string::npos) << name;
        EXPECT_EQ(ReadFile(m_dir.File("out/" + name)), ReadFile(m_dir.File("reference/" + name)))
            << name;
    }
}

// Good, broken and would-replace photos in one drop: one summary names the bad ones, and the
// folder is presented for the good one.
TEST_F(DropOnDialog, AMixedDropEndsInOneSummaryOfTheBadPhotos)
{
    ControlById<QCheckBox>(*m_dialog, res::IDC_SAME_FOLDER)->click();
    const std::string photo = Photo("mixed/photo.jpg");
    const std::string photos = Photo("mixed/photos.jpg");
    const std::string broken = m_dir.File("mixed/broken.jpg");
    WriteFile(broken, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
    MessageCatcher message;
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(photo), Url(photos), Url(broken)}));
    WaitIdle();
    ASSERT_TRUE(message.Caught());
    const std::string text = message.text.toStdString();
    EXPECT_TRUE(message.text.startsWith("3 枚中 2 枚の写真を書き出せませんでした。")) << text;
    EXPECT_NE(text.find("・photo.jpg: 同じドロップの写真 photos.jpg を上書きしてしまうため"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("・broken.jpg: 読み込めません（Not a JPEG file"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("photos.jpg:"), std::string::npos) << text;
    EXPECT_TRUE(Exists(m_dir.File("mixed/photoss.jpg")));
    EXPECT_EQ(m_desktop.opened, std::vector<std::string>{m_dir.File("mixed")});
}

// A photo whose colour profile cannot be used is written with its stored values, and the summary
// says so in its own words: the data is not damaged.
TEST_F(DropOnDialog, APhotoWhoseProfileCannotBeUsedIsWrittenAndTold)
{
    const std::string good = Photo("good.jpg");
    const std::string odd = m_dir.File("odd.jpg");
    WriteFile(odd, WithIccProfile(EncodeJpeg(MakePhotoLike(64, 48)), GreyProfile()));
    MessageCatcher message;
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(good), Url(odd)}));
    WaitIdle();
    const std::string text = message.text.toStdString();
    EXPECT_TRUE(message.text.startsWith(
        "2 枚中 1 枚の写真は色プロファイルを使えないため、色を変換せずに書き出しました。"))
        << text;
    EXPECT_NE(text.find("・odd.jpg: 色を変換せずに書き出しました（its colour profile could not be "
                        "used: it describes grey values"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("good.jpg"), std::string::npos) << text;
    EXPECT_EQ(ListFolder(m_dir.File("out")), (std::vector<std::string>{"goods.jpg", "odds.jpg"}));
}

TEST_F(DropOnDialog, NothingWrittenPresentsNoFolder)
{
    const std::string broken = m_dir.File("broken.jpg");
    WriteFile(broken, {1, 2, 3});
    MessageCatcher message;
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(broken)}));
    WaitIdle();
    ASSERT_TRUE(message.Caught());
    EXPECT_TRUE(message.text.startsWith("1 枚中 1 枚の写真を書き出せませんでした。"))
        << message.text.toStdString();
    EXPECT_TRUE(m_desktop.opened.empty());
    EXPECT_TRUE(m_desktop.raised.empty());
}

// A drop during a batch runs after it, with the settings of its own drop.
TEST_F(DropOnDialog, ADropDuringABatchRunsAfterItWithItsOwnSettings)
{
    std::vector<QUrl> first;
    for (int i = 0; i < 8; ++i) {
        first.push_back(Url(Photo("one/p" + std::to_string(i) + ".jpg", 800)));
    }
    const std::string later = Photo("two/later.jpg", 800);
    std::atomic<bool> secondDropped{false};
    HoldAfterEachPhotoUntil([&] { return secondDropped.load(); });
    ASSERT_TRUE(Drop(m_dialog.get(), QList<QUrl>(first.begin(), first.end())));
    ControlById<QComboBox>(*m_dialog, res::IDC_RATIO)->setCurrentIndex(3); // 1/8
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(later)}));
    EXPECT_TRUE(m_dialog->BatchRunning());
    secondDropped = true;
    WaitIdle();
    image::CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(m_dir.File("out/p7s.jpg"), 1));
    EXPECT_EQ(image.m_width, 400);
    ASSERT_TRUE(image.LoadJpeg(m_dir.File("out/laters.jpg"), 1));
    EXPECT_EQ(image.m_width, 100);
}

TEST_F(DropOnDialog, ClosingDuringABatchCancelsItAndSavesTheSettings)
{
    for (int i = 0; i < 30; ++i) {
        Photo("in/p" + std::to_string(i) + ".jpg", 1200);
    }
    HoldAfterEachPhotoUntil([] { return false; });
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(m_dir.File("in"))}));
    Quality().setEditText("33");
    m_dialog->reject();
    // The photos in flight finish while the dialog says so; then it closes.
    auto *progress = m_dialog->findChild<QProgressBar *>();
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->format(), "中止しています…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dialog->isVisible(); }, 30000));
    EXPECT_FALSE(m_dialog->BatchRunning());
    EXPECT_LT(ListFolder(m_dir.File("out")).size(), 30u);
    for (const std::string &name : ListFolder(m_dir.File("out"))) {
        EXPECT_EQ(name.find(".trelvo-"), std::string::npos) << name;
    }
    m_store->sync();
    EXPECT_EQ(m_store->value(QString::fromUtf8(settings::kSection) + "/CompressRate").toInt(), 33);
}

// The progress display says how many drops wait behind the running one, shows the stop after a
// cancel while the photos in flight finish, and then what the cancelled batch wrote.
TEST_F(DropOnDialog, ProgressSaysWhatWaitsTheStopAndWhatACancelWrote)
{
    for (int i = 0; i < 6; ++i) {
        Photo("in/p" + std::to_string(i) + ".jpg", 400);
    }
    const std::string a = Photo("a.jpg"), b = Photo("b.jpg");
    HoldAfterEachPhotoUntil([] { return false; });
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(m_dir.File("in"))}));
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(a)}));
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(b)}));
    auto *progress = m_dialog->findChild<QProgressBar *>();
    auto *cancel = m_dialog->findChild<QPushButton *>("cancelBatch");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return progress->isVisible() && progress->value() >= 1; }, 30000));
    EXPECT_TRUE(progress->format().endsWith("+2")) << progress->format().toStdString();
    EXPECT_TRUE(progress->text().startsWith("1 / 6")) << progress->text().toStdString();

    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(progress->format(), "中止しています…");
    EXPECT_FALSE(cancel->isEnabled());
    WaitIdle();
    auto *note = m_dialog->findChild<QLabel *>("batchNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(note->text(), "中止しました。1 枚の写真を書き出しました。");
    // One photo of the folder (the first in the file system's order); the drops that waited are
    // forgotten with the cancel.
    const std::vector<std::string> written = ListFolder(m_dir.File("out"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].rfind("p", 0), 0u) << written[0];
    // A later drop runs, and its progress counts again.
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(a)}));
    EXPECT_EQ(progress->format(), "%v / %m");
    m_dialog->CancelBatch();
    WaitIdle();
}

// A summary holds no drop back: the drop queued behind its batch and one made while it is open
// run while it stays open, and closing it while one runs stops nothing.
TEST_F(DropOnDialog, ASummaryHoldsNoDropBack)
{
    const std::string broken = m_dir.File("broken.jpg");
    WriteFile(broken, {1, 2, 3});
    std::vector<QUrl> first;
    for (int i = 0; i < 3; ++i) {
        first.push_back(Url(Photo("one/p" + std::to_string(i) + ".jpg", 400)));
    }
    const std::string later = Photo("two/later.jpg");
    std::atomic<bool> release{false};
    HoldAfterEachPhotoUntil([&] { return release.load(); });
    const auto before = OpenMessageBoxes();
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(broken)}));
    ASSERT_TRUE(Drop(m_dialog.get(), QList<QUrl>(first.begin(), first.end())));
    // Whatever opens is closed after a while, so that a box that waits cannot hang the test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    guard.start(15000);
    release = true;
    QPointer<QMessageBox> summary;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (summary = NewMessageBox(before)) != nullptr; }, 30000));
    EXPECT_TRUE(summary->text().startsWith("1 枚中 1 枚の写真を書き出せませんでした。"));
    release = false; // the queued drop holds after its first photo
    ASSERT_TRUE(QTest::qWaitFor([&] { return Exists(m_dir.File("out/p0s.jpg")); }, 30000));
    EXPECT_TRUE(summary && summary->isVisible());
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(later)}));
    summary->accept();
    release = true;
    WaitIdle();
    EXPECT_EQ(ListFolder(m_dir.File("out")),
        (std::vector<std::string>{"laters.jpg", "p0s.jpg", "p1s.jpg", "p2s.jpg"}));
}

// A batch that ends while a capture runs shows nothing of itself in the picture: its folder and
// its summary come once the capture is saved and the dialog is back.
TEST_F(DropOnDialog, ABatchEndingDuringACaptureWaitsUntilTheDialogIsBack)
{
    const std::string good = Photo("a.jpg");
    const std::string broken = m_dir.File("broken.jpg");
    WriteFile(broken, {1, 2, 3});
    std::atomic<bool> capturing{false};
    HoldAfterEachPhotoUntil([&] { return capturing.load(); });
    ASSERT_TRUE(Drop(m_dialog.get(), {Url(good), Url(broken)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Exists(m_dir.File("out/as.jpg")); }, 30000));

    m_desktop.holdGrabs = true;
    std::size_t openedAtGrab = 99, boxesAtGrab = 99;
    bool dialogShownAtGrab = true;
    m_desktop.onGrab = [&](const platform::Shot &) {
        openedAtGrab = m_desktop.opened.size() + m_desktop.raised.size();
        boxesAtGrab = OpenMessageBoxes().size();
        dialogShownAtGrab = m_dialog->isVisible();
    };
    QTest::mouseClick(ControlById<QPushButton>(*m_dialog, res::IDC_SCREENSHOT), Qt::LeftButton);
    ASSERT_TRUE(m_dialog->CaptureRunning());
    capturing = true;
    // The batch has ended and its end has reached the dialog, while the desktop has not yet
    // answered the capture.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !m_dialog->BatchRunning() && m_desktop.shots.size() == 1; }, 30000));
    EXPECT_TRUE(m_desktop.opened.empty());
    EXPECT_TRUE(OpenMessageBoxes().empty());

    MessageCatcher message;
    m_desktop.AnswerHeldGrab();
    ASSERT_TRUE(message.Caught());
    EXPECT_EQ(openedAtGrab, 0u);
    EXPECT_EQ(boxesAtGrab, 0u);
    EXPECT_FALSE(dialogShownAtGrab);
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_FALSE(m_dialog->CaptureRunning());
    EXPECT_TRUE(message.text.startsWith("2 枚中 1 枚の写真を書き出せませんでした。"))
        << message.text.toStdString();
    // The capture's folder, then the batch's.
    EXPECT_EQ(m_desktop.opened, std::vector<std::string>(2, m_dir.File("out")));
    EXPECT_EQ(FilesStartingWith(m_dir.File("out"), "scn").size(), 1u);
}

// One photo's exception in a batch of several jobs fails that photo alone: the summary names it,
// the others are written, the dialog lives on.
TEST_F(DropOnDialog, APhotosExceptionIsThatPhotosFailureInTheSummary)
{
    std::vector<QUrl> photos;
    for (int i = 0; i < 5; ++i) {
        photos.push_back(Url(Photo("in/p" + std::to_string(i) + ".jpg")));
    }
    m_dialog->Batches().runBatch = [](const std::vector<std::string> &items,
                                       const job::JobParams &params,
                                       const shrink::BatchOptions &options) {
        shrink::BatchOptions faulty = options;
        faulty.jobs = 3;
        faulty.onPhotoStart = [](std::size_t, const shrink::PlannedPhoto &planned) {
            if (planned.source.find("p2.jpg") != std::string::npos) {
                throw std::bad_alloc();
            }
        };
        return shrink::RunShrinkBatch(items, params, faulty);
    };
    MessageCatcher message;
    ASSERT_TRUE(Drop(m_dialog.get(), QList<QUrl>(photos.begin(), photos.end())));
    WaitIdle();
    ASSERT_TRUE(message.Caught());
    EXPECT_TRUE(message.text.startsWith("5 枚中 1 枚の写真を書き出せませんでした。"))
        << message.text.toStdString();
    EXPECT_TRUE(message.text.contains("・p2.jpg: 処理できません（not enough memory）"))
        << message.text.toStdString();
    EXPECT_EQ(ListFolder(m_dir.File("out")),
        (std::vector<std::string>{"p0s.jpg", "p1s.jpg", "p3s.jpg", "p4s.jpg"}));
}

// Out of memory or threads in the middle of a batch: the runner reports why and runs the next drop.
TEST(BatchRunner, ABatchThatThrowsIsReportedAndTheNextDropStillRuns)
{
    ui::CBatchRunner runner(1);
    int calls = 0;
    runner.runBatch = [&](const std::vector<std::string> &, const job::JobParams &,
                          const shrink::BatchOptions &) -> shrink::BatchResult {
        if (calls++ == 0) {
            throw std::bad_alloc();
        }
        return {};
    };
    std::vector<ui::CBatchRunner::Finished> ended;
    runner.onFinished = [&](const ui::CBatchRunner::Finished &finished) {
        ended.push_back(finished);
    };
    job::JobParams params;
    params.sameFolder = true;
    runner.Enqueue({"a.jpg"}, params);
    runner.Enqueue({"b.jpg"}, params);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == 2; }, 10000));
    EXPECT_EQ(ended[0].dropped, std::vector<std::string>{"a.jpg"});
    EXPECT_FALSE(ended[0].error.empty());
    EXPECT_EQ(ended[1].dropped, std::vector<std::string>{"b.jpg"});
    EXPECT_TRUE(ended[1].error.empty());
}

} // namespace
