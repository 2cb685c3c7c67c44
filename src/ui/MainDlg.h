#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QString>

#include "capture/Capture.h"
#include "image/PhotoImage.h"
#include "platform/IDesktop.h"
#include "shell/OutputFolder.h"
#include "shrink/ShrinkBatch.h"
#include "ui/AreaPicker.h"
#include "ui/BatchRunner.h"

class QLabel;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;
class QSettings;

namespace settings {
class CQSettingsProfile;
class CSettingsStore;
} // namespace settings

namespace ui {

// The main dialog: the conversion settings and the job buttons, at the top-right corner of the
// primary screen. Loads the settings when built and saves all of them when it closes.
class CMainDlg : public QDialog
{
    Q_OBJECT

public:
    // `store` holds the user's settings and `desktop` gives the windows and folders; both must
    // outlive the dialog.
    CMainDlg(QSettings &store, platform::IDesktop &desktop, QWidget *parent = nullptr);
    ~CMainDlg() override;

    // Shows the dialog and runs the event loop until it closes. Unlike exec(), hiding the dialog
    // for a capture does not end the run.
    void RunUntilClosed();

    // Copies the controls into the members (save true) or the members into the controls.
    void UpdateData(bool save);
    // Copies the conversion controls into CompressDenom, CompressRate, SameFolder and Color.
    void ReadConversionControls();
    // Shows the output folder, or nothing when results go beside their photos.
    void OnSameFolder();
    // Lets the user pick a folder for `path`; a cancel changes nothing.
    void BrowseForFolder(std::string &path);
    // The dialog's menu (right click, Shift+F10): Close, the About item, then the area shot and
    // the clipboard switch.
    QMenu *CreateSystemMenu();
    void OnHelp();
    void OnAbout();
    void OnColorDetails();
    // Puts the dialog's frame at the top-right corner of the primary screen.
    void PlaceTopRight();
    // Shrinks the dropped files and folders, in the order given, with the dialog's settings as
    // they are now, off the GUI thread; a drop during a batch runs after it.
    void OnDropFiles(const std::vector<std::string> &paths);
    // True while a drop's batch runs or waits.
    bool BatchRunning() const;
    // The Cancel of the progress display: the photos in flight finish, nothing more starts.
    void CancelBatch();
    // What runs the drops, for tests that must see the dialog in the middle of a batch.
    CBatchRunner &Batches() { return *m_batches; }
    // Raises a window showing the folder of `path`, the file a job wrote last, or opens it.
    void ShowOutputFolder(const std::string &path);
    // The capture buttons: hide the dialog, read the controls, and capture once the click has
    // been handled and the screen has repainted. Shift+click on the screen-shot button takes an
    // area shot instead.
    void OnScreenShotButton();
    void OnWindowShotButton();
    // The menu's area shot: as the capture buttons, for an area the user drags out.
    void OnAreaShotButton();
    // Start the capture of the whole screen, or of the window last in front (or the one the user
    // picks where the desktop does not tell), into the output folder. Its steps run from timers
    // and the desktop's answer; the dialog shows again at its end.
    void OnDoScreenShot();
    void OnDoWindowShot();
    // Start the capture of an area that the user drags out: on a frozen picture of the screen
    // (CAreaPicker), or in the desktop's own dialog where it has one.
    void OnDoAreaShot();
    // True from a capture button's click until the dialog is back.
    bool CaptureRunning() const { return m_shot.has_value(); }
    // Timer 1: the tracking step.
    void OnTimer();

    // Lets the user drag out the area of an area shot; before the job, which uses it to its end.
    CAreaPicker m_areaPicker;
    // The capture in progress, as steps.
    capture::CCaptureJob m_captureJob;
    // The window a window shot captures, the last foreground window and its title.
    capture::CForegroundTracker m_tracker;
    // What the last capture click took: the job's parameters and the window shot's target.
    job::JobParams m_shotParams;
    capture::WindowShotTarget m_shotTarget;

    // Replaceable in tests: asks the user for a folder, empty on cancel.
    std::function<QString(QWidget *parent, const QString &title, const QString &start)>
        m_chooseFolder;

    image::CPhotoImage m_image;
    QString m_strRatio;
    QString m_strQuality;
    int m_bSameFolder = 0;
    int m_bColor = 0;
    QString m_strPath;

public slots:
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void OnInitDialog();
    // A window shot takes the window last in front, or the one the user picks.
    platform::ShotKind WindowShotKind() const;
    // Hides the dialog and its summaries and starts a capture of `kind`.
    void BeginCapture(platform::ShotKind kind);
    // The capture is over: its summaries show again.
    void EndCapture();
    // The folders and summaries of the batches that ended during the capture.
    void PresentHeldBatchEnds();
    // The end of a screen or area shot: the dialog, then the folder.
    void OnScreenOrAreaShotDone(const capture::CaptureResult &result);
    // Says that a capture wrote nothing, and why.
    void ShowCaptureFailure(const capture::CaptureResult &result);
    // Puts the picture of the shot just written at `path` on the clipboard when the capture's
    // parameters say so; says when it cannot.
    void CopyShotToClipboard(const capture::CaptureResult &result);
    void OnDestroy();
    // What the hint's place shows: the hint, a batch's progress, or a cancelled batch's note.
    enum class BatchArea
    {
        Hint,
        Progress,
        Note
    };
    void OnBatchStarted();
    void OnBatchProgress(std::size_t done, std::size_t count);
    void OnBatchFinished(const CBatchRunner::Finished &finished);
    // The folder of what a batch wrote and the summary of its problems.
    void PresentBatchEnd(const CBatchRunner::Finished &finished);
    void ShowBatchNotice(const QString &text);
    void ShowBatchArea(BatchArea area);
    // The progress display's text: the count, the drops that wait, or the stop.
    void UpdateProgressText();

    QSettings &m_store;
    platform::IDesktop &m_desktop;
    shell::COutputFolderPresenter m_folderPresenter;
    std::unique_ptr<settings::CQSettingsProfile> m_profile;
    QTimer *m_timer = nullptr;
    bool m_destroyed = false;
    CBatchRunner *m_batches = nullptr;
    QProgressBar *m_progress = nullptr; // in place of the hint while a batch runs
    QPushButton *m_cancelBatch = nullptr;
    QLabel *m_batchNote = nullptr; // in place of the hint after a cancel
    unsigned m_batchSerial = 0; // which batch the progress delay and the note belong to
    std::vector<QPointer<QMessageBox>> m_notices; // batch summaries still open
    // What runs now: the capture from its click until the dialog is back, with the summaries it
    // hid and the ends of the batches that it holds until then.
    std::optional<platform::ShotKind> m_shot;
    // The keys held when the screen-shot button was last released: Shift asks for an area.
    Qt::KeyboardModifiers m_screenShotModifiers;
    std::vector<QPointer<QMessageBox>> m_hiddenNotices;
    std::deque<CBatchRunner::Finished> m_heldBatchEnds;
    // Closed while a batch's photos in flight finish: the dialog ends once they have.
    bool m_closeWhenIdle = false;
    int m_closeResult = 0;
};

// What a capture that wrote nothing says: that it was not saved, the file it meant to write
// unless the reason names it already, and the reason.
QString CaptureFailureText(const capture::CaptureResult &result);

// The About box.
class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};

} // namespace ui
