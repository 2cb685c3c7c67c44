#include "MainDlg.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>

#include "cli/Version.h"
#include "job/JobParams.h"
#include "res/DialogTemplates.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "shrink/ShrinkBatch.h"
#include "ui/BatchRunner.h"
#include "ui/ColorAdjustDlg.h"
#include "ui/DialogBuilder.h"

namespace ui {

namespace {

    // What the progress display says: drops that wait behind the running one, the wait for the
    // photos in flight after a cancel, and what a cancelled batch wrote.
    constexpr char kProgressFormat[] = "%v / %m";
    constexpr char kWaitingDrops[] = QT_TRANSLATE_NOOP("ui::CMainDlg", "　+%1");
    constexpr char kStopping[] = QT_TRANSLATE_NOOP("ui::CMainDlg", "中止しています…");
    constexpr char kCancelledNote[] =
        QT_TRANSLATE_NOOP("ui::CMainDlg", "中止しました。%1 枚の写真を書き出しました。");
    // What a batch that could not run at all, or a folder that could not be listed, says.
    constexpr char kBatchNotRun[] =
        QT_TRANSLATE_NOOP("ui::CMainDlg", "写真を縮小できませんでした。\n%1");
    constexpr char kFolderUnreadable[] =
        QT_TRANSLATE_NOOP("ui::CMainDlg", "フォルダを読めませんでした。\n%1\n%2");
    // What a capture that wrote nothing says, before its path and reason.
    constexpr char kCaptureNotSaved[] =
        QT_TRANSLATE_NOOP("ui::CMainDlg", "キャプチャを保存できませんでした。");

    // The window-shot button's tooltip where the desktop does not tell which window was in front.
    constexpr char kPickWindowTip[] = QT_TRANSLATE_NOOP("ui::CMainDlg",
        "このデスクトップは前面のウィンドウをアプリに知らせません。"
        "クリックすると、デスクトップの画面で撮るウィンドウを選べます。");

    // The leading decimal integer of a text as atoi reads it, 0 when there is none; held to the
    // range of int instead of overflowing.
    int LeadingInteger(const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        const long long value = std::strtoll(bytes.constData(), nullptr, 10);
        return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
    }

    // Selects the first item that begins with `text`, ignoring case, as a Windows combo box does.
    // For a list without typing, a text that begins no item changes nothing; with an edit field
    // the text is shown as typed.
    void SelectString(QComboBox &combo, const QString &text)
    {
        // An empty text begins every item, yet selects none.
        for (int i = 0; i < combo.count() && !text.isEmpty(); ++i) {
            if (combo.itemText(i).startsWith(text, Qt::CaseInsensitive)) {
                combo.setCurrentIndex(i);
                return;
            }
        }
        if (combo.isEditable()) {
            combo.setEditText(text);
        }
    }

    void SetCheck(QCheckBox &box, int value)
    {
        box.setChecked(value == 1 || value == 2);
    }

} // namespace

CMainDlg::CMainDlg(QSettings &store, platform::IDesktop &desktop, QWidget *parent)
    : QDialog(parent)
    , m_captureJob(desktop, m_image,
          [this](int delayMs, std::function<void()> step) {
              QTimer::singleShot(delayMs, this, std::move(step));
          })
    , m_store(store)
    , m_desktop(desktop)
    , m_folderPresenter(desktop)
    , m_profile(std::make_unique<settings::CQSettingsProfile>(store))
{
    m_chooseFolder = [](QWidget *owner, const QString &title, const QString &start) {
        return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    };
    BuildDialog(*this, res::MainDialogTemplate());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QGuiApplication::windowIcon());

    // Files dropped anywhere on the dialog, its controls included, are photos to shrink: the
    // quality box's edit field must not take them as text.
    setAcceptDrops(true);
    ControlById<QComboBox>(*this, res::IDC_QUALITY)->lineEdit()->setAcceptDrops(false);

    // A long output path keeps the folder's own name in sight; the whole path shows on hover.
    ControlById<CStaticText>(*this, res::IDC_PATH)->SetPathEllipsis(true);

    auto *hint = ControlById<QLabel>(*this, res::IDC_HINT);
    QPalette palette = hint->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    hint->setPalette(palette);

    // Enter must not close the dialog (it clicks only a button that has the focus); Cancel, Esc
    // and the close box do.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(ControlById<QPushButton>(*this, res::IDOK), &QPushButton::clicked, this, [] {});
    connect(ControlById<QPushButton>(*this, res::IDCANCEL), &QPushButton::clicked, this,
        &QDialog::reject);
    connect(ControlById<QCheckBox>(*this, res::IDC_SAME_FOLDER), &QCheckBox::clicked, this,
        &CMainDlg::OnSameFolder);
    connect(ControlById<QPushButton>(*this, res::IDC_BROWSE), &QPushButton::clicked, this,
        [this] { BrowseForFolder(settings::CompressPath); });
    connect(ControlById<QPushButton>(*this, res::IDC_COLOR_DETAILS), &QPushButton::clicked, this,
        &CMainDlg::OnColorDetails);
    m_captureJob.SetAreaPicker(&m_areaPicker);
    auto *screenShot = ControlById<QPushButton>(*this, res::IDC_SCREENSHOT);
    connect(screenShot, &QPushButton::clicked, this, &CMainDlg::OnScreenShotButton);
    screenShot->installEventFilter(this);
    screenShot->setToolTip(tr("Shift+クリックで範囲を指定して撮影"));
    connect(ControlById<QPushButton>(*this, res::IDC_WINDOWSHOT), &QPushButton::clicked, this,
        &CMainDlg::OnWindowShotButton);
    if (!m_desktop.Offers().Has(platform::Capability::TellsForeground)) {
        ControlById<QPushButton>(*this, res::IDC_WINDOWSHOT)->setToolTip(tr(kPickWindowTip));
    }

    // The progress display takes the hint's place while a batch runs for more than a moment, and
    // a cancelled batch's note for a while after it.
    const QRect area = hint->geometry();
    const int buttonWidth = area.width() / 4;
    m_progress = new QProgressBar(this);
    m_progress->setFormat(QString::fromUtf8(kProgressFormat));
    m_progress->setGeometry(area.x(), area.y(), area.width() - buttonWidth - 4, area.height());
    m_progress->hide();
    m_batchNote = new QLabel(this);
    m_batchNote->setObjectName(QStringLiteral("batchNote"));
    m_batchNote->setGeometry(area);
    m_batchNote->setWordWrap(true);
    m_batchNote->hide();
    m_cancelBatch = new QPushButton(tr("中止"), this);
    m_cancelBatch->setObjectName(QStringLiteral("cancelBatch"));
    m_cancelBatch->setAutoDefault(false);
    m_cancelBatch->setGeometry(
        area.x() + area.width() - buttonWidth, area.y(), buttonWidth, area.height());
    m_cancelBatch->hide();
    connect(m_cancelBatch, &QPushButton::clicked, this, &CMainDlg::CancelBatch);

    m_batches = new CBatchRunner(0, this);
    m_batches->onStarted = [this] { OnBatchStarted(); };
    m_batches->onProgress = [this](std::size_t done, std::size_t count) {
        OnBatchProgress(done, count);
    };
    m_batches->onFinished = [this](const CBatchRunner::Finished &finished) {
        OnBatchFinished(finished);
    };

    OnInitDialog();
}

CMainDlg::~CMainDlg() = default;

void CMainDlg::OnInitDialog()
{
    settings::CSettingsStore(*m_profile).LoadSettings();
    m_bColor = settings::Color;
    m_bSameFolder = settings::SameFolder;
    UpdateData(false);
    m_strRatio = QStringLiteral("1/%1").arg(settings::CompressDenom);
    m_strQuality = QString::number(settings::CompressRate);
    UpdateData(false);
    QDir().mkpath(QString::fromStdString(settings::CompressPath));
    OnSameFolder();

    // The desktop tells the tracking and the captures about the dialog's own window.
    (void)winId();
    m_desktop.SetOwnWindow(windowHandle());
    m_tracker = capture::CForegroundTracker();
    m_timer = new QTimer(this);
    m_timer->setInterval(capture::kTrackPeriodMs);
    connect(m_timer, &QTimer::timeout, this, &CMainDlg::OnTimer);
    m_timer->start();
}

void CMainDlg::RunUntilClosed()
{
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    const bool quitOnClose = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    show();
    loop.exec();
    QGuiApplication::setQuitOnLastWindowClosed(quitOnClose);
}

void CMainDlg::UpdateData(bool save)
{
    auto &ratio = *ControlById<QComboBox>(*this, res::IDC_RATIO);
    auto &quality = *ControlById<QComboBox>(*this, res::IDC_QUALITY);
    auto &sameFolder = *ControlById<QCheckBox>(*this, res::IDC_SAME_FOLDER);
    auto &color = *ControlById<QCheckBox>(*this, res::IDC_COLOR);
    auto &path = *ControlById<QLabel>(*this, res::IDC_PATH);
    const QSignalBlocker blockers[] = {QSignalBlocker(ratio), QSignalBlocker(quality),
        QSignalBlocker(sameFolder), QSignalBlocker(color), QSignalBlocker(path)};
    if (save) {
        m_strRatio = ratio.currentIndex() >= 0 ? ratio.currentText() : QString();
        m_strQuality = quality.currentText();
        m_bSameFolder = sameFolder.isChecked() ? 1 : 0;
        m_bColor = color.isChecked() ? 1 : 0;
        m_strPath = path.text();
    } else {
        SelectString(ratio, m_strRatio);
        SelectString(quality, m_strQuality);
        SetCheck(sameFolder, m_bSameFolder);
        SetCheck(color, m_bColor);
        if (path.text() != m_strPath) {
            path.setText(m_strPath);
            path.setToolTip(m_strPath);
        }
    }
}

void CMainDlg::ReadConversionControls()
{
    UpdateData(true);
    settings::CompressDenom = m_strRatio.isEmpty() ? 0 : LeadingInteger(m_strRatio.right(1));
    settings::CompressRate = LeadingInteger(m_strQuality);
    settings::SameFolder = m_bSameFolder;
    settings::Color = m_bColor;
    m_strRatio = QStringLiteral("1/%1").arg(settings::CompressDenom);
    m_strQuality = QString::number(settings::CompressRate);
}

void CMainDlg::OnSameFolder()
{
    UpdateData(true);
    m_strPath = QString::fromStdString(settings::CompressPath);
    const bool beside = m_bSameFolder == 1;
    if (beside) {
        m_strPath.clear();
    }
    ControlById<QPushButton>(*this, res::IDC_BROWSE)->setEnabled(!beside);
    UpdateData(false);
}

void CMainDlg::BrowseForFolder(std::string &path)
{
    const QString chosen = m_chooseFolder(this, tr("保存パス選択"), QString::fromStdString(path));
    if (chosen.isEmpty()) {
        return;
    }
    path = QDir::cleanPath(chosen).toStdString();
    // The label shows the folder just chosen rather than whatever it showed before.
    m_strPath = QString::fromStdString(path);
    UpdateData(false);
}

QMenu *CMainDlg::CreateSystemMenu()
{
    auto *menu = new QMenu(this);
    menu->addAction(tr("閉じる(&C)"), this, &QDialog::reject);
    const QString about = QCoreApplication::translate(res::kTextContext, res::kAboutMenuText);
    if (!about.isEmpty()) {
        menu->addSeparator();
        menu->addAction(about, this, &CMainDlg::OnAbout);
    }
    menu->addSeparator();
    menu->addAction(tr("範囲を指定して撮影"), this, &CMainDlg::OnAreaShotButton);
    QAction *clipboard = menu->addAction(tr("クリップボードにもコピー"));
    clipboard->setCheckable(true);
    clipboard->setChecked(settings::Clipboard != 0);
    // Kept in the settings with the other values; the next shot takes it.
    connect(clipboard, &QAction::toggled, this,
        [](bool checked) { settings::Clipboard = checked ? 1 : 0; });
    return menu;
}

bool CMainDlg::eventFilter(QObject *watched, QEvent *event)
{
    // The click comes from the release, of the mouse button or of the space bar.
    if (watched == ControlWidget(*this, res::IDC_SCREENSHOT)
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease)) {
        m_screenShotModifiers = static_cast<QInputEvent *>(event)->modifiers();
    }
    return QDialog::eventFilter(watched, event);
}

void CMainDlg::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = CreateSystemMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CMainDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier)) {
        QContextMenuEvent menuEvent(
            QContextMenuEvent::Keyboard, QPoint(0, 0), mapToGlobal(QPoint(0, 0)));
        contextMenuEvent(&menuEvent);
        return;
    }
    if (event->key() == Qt::Key_F1) {
        OnHelp();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto *button = qobject_cast<QPushButton *>(focusWidget());
            button && event->modifiers() == Qt::NoModifier) {
            button->click();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CMainDlg::OnHelp()
{
    ShowMessage(this, QCoreApplication::translate(res::kTextContext, res::kHelpText),
        QCoreApplication::translate(res::kTextContext, res::kHelpCaption));
}

void CMainDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CMainDlg::OnColorDetails()
{
    CColorAdjustDlg dialog(this);
    dialog.exec();
}

void CMainDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    PlaceTopRight();
    // The window manager tells the frame's size only once the window is mapped.
    QTimer::singleShot(100, this, &CMainDlg::PlaceTopRight);
}

void CMainDlg::PlaceTopRight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect area = screen->geometry();
    const QRect frame = frameGeometry();
    move(area.right() + 1 - frame.width(), area.top());
    raise();
}

namespace {

    std::vector<std::string> LocalFiles(const QMimeData *data)
    {
        std::vector<std::string> paths;
        if (data && data->hasUrls()) {
            for (const QUrl &url : data->urls()) {
                if (url.isLocalFile()) {
                    paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
                }
            }
        }
        return paths;
    }

} // namespace

void CMainDlg::dragEnterEvent(QDragEnterEvent *event)
{
    if (!LocalFiles(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void CMainDlg::dragMoveEvent(QDragMoveEvent *event)
{
    if (!LocalFiles(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void CMainDlg::dropEvent(QDropEvent *event)
{
    const std::vector<std::string> paths = LocalFiles(event->mimeData());
    if (paths.empty()) {
        return;
    }
    event->acceptProposedAction();
    OnDropFiles(paths);
}

void CMainDlg::OnDropFiles(const std::vector<std::string> &paths)
{
    if (m_destroyed) {
        return; // closing: the settings are saved, and nothing new starts
    }
    UpdateData(true);
    ReadConversionControls();
    m_batches->Enqueue(paths, job::FromSettings());
    UpdateProgressText();
}

bool CMainDlg::BatchRunning() const
{
    return m_batches->Busy();
}

void CMainDlg::CancelBatch()
{
    m_batches->Cancel();
    m_cancelBatch->setEnabled(false);
    UpdateProgressText();
    // The wait for the photos in flight shows at once, however young the batch.
    if (m_batches->Busy()) {
        ShowBatchArea(BatchArea::Progress);
    }
}

namespace {

    constexpr int kProgressDelayMs = 500;
    constexpr int kCancelledNoteMs = 6000;

} // namespace

void CMainDlg::OnBatchStarted()
{
    const unsigned serial = ++m_batchSerial;
    m_progress->setRange(0, 0);
    m_progress->setValue(0);
    m_cancelBatch->setEnabled(true);
    UpdateProgressText();
    QTimer::singleShot(kProgressDelayMs, this, [this, serial] {
        if (serial == m_batchSerial && BatchRunning()) {
            ShowBatchArea(BatchArea::Progress);
        }
    });
}

void CMainDlg::OnBatchProgress(std::size_t done, std::size_t count)
{
    m_progress->setRange(0, static_cast<int>(count));
    m_progress->setValue(static_cast<int>(done));
}

void CMainDlg::UpdateProgressText()
{
    QString format = QString::fromUtf8(kProgressFormat);
    if (m_batches->Stopping()) {
        format = tr(kStopping);
    } else if (const std::size_t waiting = m_batches->Waiting()) {
        format += tr(kWaitingDrops).arg(waiting);
    }
    m_progress->setFormat(format);
}

void CMainDlg::ShowBatchArea(BatchArea area)
{
    ControlById<QLabel>(*this, res::IDC_HINT)->setVisible(area == BatchArea::Hint);
    m_progress->setVisible(area == BatchArea::Progress);
    m_cancelBatch->setVisible(area == BatchArea::Progress);
    m_batchNote->setVisible(area == BatchArea::Note);
}

void CMainDlg::OnBatchFinished(const CBatchRunner::Finished &finished)
{
    const unsigned serial = ++m_batchSerial; // a pending progress delay belongs to no batch now
    if (m_closeWhenIdle) {
        // Closed while the photos in flight finished: nothing more is shown.
        QDialog::done(m_closeResult);
        return;
    }
    if (finished.cancelled && finished.error.empty()) {
        const auto written = std::count_if(finished.batch.photos.begin(),
            finished.batch.photos.end(), [](const shrink::PhotoResult &photo) {
                return photo.status == shrink::PhotoStatus::Written;
            });
        m_batchNote->setText(tr(kCancelledNote).arg(written));
        ShowBatchArea(BatchArea::Note);
        QTimer::singleShot(kCancelledNoteMs, this, [this, serial] {
            if (serial == m_batchSerial) {
                ShowBatchArea(BatchArea::Hint);
            }
        });
    } else {
        ShowBatchArea(BatchArea::Hint);
    }
    if (m_shot) {
        // Nothing of it may show in the picture: its folder and summary come once the capture
        // is saved and the dialog is back.
        m_heldBatchEnds.push_back(finished);
        return;
    }
    PresentBatchEnd(finished);
}

void CMainDlg::PresentBatchEnd(const CBatchRunner::Finished &finished)
{
    if (!finished.error.empty()) {
        ShowBatchNotice(tr(kBatchNotRun).arg(QString::fromStdString(finished.error)));
        return;
    }
    const shrink::BatchResult &batch = finished.batch;
    switch (batch.outcome) {
    case shrink::BatchOutcome::EmptyFolder:
        ShowBatchNotice(QCoreApplication::translate("shrink", shrink::kEmptyFolderMessage));
        return;
    case shrink::BatchOutcome::FolderUnreadable:
        ShowBatchNotice(tr(kFolderUnreadable)
                            .arg(QString::fromStdString(finished.dropped.front()),
                                QString::fromStdString(batch.folderError)));
        return;
    case shrink::BatchOutcome::Done:
        break;
    }
    // Presented only when something was written: an empty folder is no answer to a drop. The
    // summary comes after, in front of the folder's window.
    const std::string written = LastWrittenOutput(batch);
    if (!written.empty()) {
        m_folderPresenter.ShowOutputFolder(written, finished.params);
    }
    const QString problems = DescribeProblems(batch);
    if (!problems.isEmpty()) {
        ShowBatchNotice(problems);
    }
}

void CMainDlg::ShowBatchNotice(const QString &text)
{
    // Several may follow one another; none holds the next drop back.
    m_notices.erase(std::remove(m_notices.begin(), m_notices.end(), nullptr), m_notices.end());
    m_notices.emplace_back(ShowNotice(this, text));
}

void CMainDlg::ShowOutputFolder(const std::string &path)
{
    m_folderPresenter.ShowOutputFolder(path, job::FromSettings());
}

void CMainDlg::OnScreenShotButton()
{
    const Qt::KeyboardModifiers modifiers = m_screenShotModifiers;
    m_screenShotModifiers = Qt::NoModifier; // a click made otherwise (Enter) finds none
    BeginCapture(modifiers.testFlag(Qt::ShiftModifier) ? platform::ShotKind::Area
                                                       : platform::ShotKind::Screen);
}

void CMainDlg::OnAreaShotButton()
{
    BeginCapture(platform::ShotKind::Area);
}

void CMainDlg::OnWindowShotButton()
{
    BeginCapture(WindowShotKind());
}

platform::ShotKind CMainDlg::WindowShotKind() const
{
    // Where the desktop does not tell which window was in front, its own dialog lets the user
    // pick one.
    return m_desktop.Offers().Has(platform::Capability::TellsForeground)
        ? platform::ShotKind::Window
        : platform::ShotKind::PickedWindow;
}

void CMainDlg::BeginCapture(platform::ShotKind kind)
{
    if (m_destroyed || m_shot) {
        return;
    }
    m_shot = kind;
    hide();
    // The program's other windows (batch summaries) are no part of the picture either.
    m_hiddenNotices.clear();
    for (const QPointer<QMessageBox> &notice : m_notices) {
        if (notice && notice->isVisible()) {
            notice->hide();
            m_hiddenNotices.push_back(notice);
        }
    }
    UpdateData(true);
    ReadConversionControls();
    m_shotParams = job::FromSettings();
    m_shotTarget = {m_tracker.m_pCaptureWnd, m_tracker.m_strCaptureTitle};
    // Once the click has been handled, so that the hiding is under way.
    QMetaObject::invokeMethod(this,
        kind == platform::ShotKind::Screen     ? &CMainDlg::OnDoScreenShot
            : kind == platform::ShotKind::Area ? &CMainDlg::OnDoAreaShot
                                               : &CMainDlg::OnDoWindowShot,
        Qt::QueuedConnection);
}

void CMainDlg::OnDoScreenShot()
{
    m_shot = platform::ShotKind::Screen;
    m_captureJob.Start({platform::ShotKind::Screen, m_shotParams, {}, std::time(nullptr)},
        [this](const capture::CaptureResult &result) { OnScreenOrAreaShotDone(result); });
}

void CMainDlg::OnDoAreaShot()
{
    m_shot = platform::ShotKind::Area;
    m_captureJob.Start({platform::ShotKind::Area, m_shotParams, {}, std::time(nullptr)},
        [this](const capture::CaptureResult &result) { OnScreenOrAreaShotDone(result); });
}

void CMainDlg::OnScreenOrAreaShotDone(const capture::CaptureResult &result)
{
    showNormal();
    EndCapture();
    CopyShotToClipboard(result);
    if (result.outcome == capture::CaptureOutcome::Written) {
        m_folderPresenter.ShowOutputFolder(result.path, m_shotParams);
    }
    PresentHeldBatchEnds();
    if (result.outcome != capture::CaptureOutcome::Cancelled
        && result.outcome != capture::CaptureOutcome::Written) {
        ShowCaptureFailure(result);
    }
}

void CMainDlg::OnDoWindowShot()
{
    m_shot = WindowShotKind();
    m_captureJob.Start({*m_shot, m_shotParams, m_shotTarget, std::time(nullptr)},
        [this](const capture::CaptureResult &result) {
            // The window shot presents the folder before the dialog shows again.
            if (result.outcome == capture::CaptureOutcome::Written) {
                m_folderPresenter.ShowOutputFolder(result.path, m_shotParams);
            }
            showNormal();
            EndCapture();
            CopyShotToClipboard(result);
            PresentHeldBatchEnds();
            switch (result.outcome) {
            case capture::CaptureOutcome::Written:
            case capture::CaptureOutcome::NoTarget:
            case capture::CaptureOutcome::Cancelled:
                break;
            case capture::CaptureOutcome::LostWindow:
                ShowMessage(
                    this, QCoreApplication::translate("capture", capture::kLostWindowMessage));
                break;
            case capture::CaptureOutcome::Failed:
                ShowCaptureFailure(result);
                break;
            }
        });
}

void CMainDlg::EndCapture()
{
    m_shot.reset();
    for (const QPointer<QMessageBox> &notice : m_hiddenNotices) {
        if (notice) {
            notice->show();
        }
    }
    m_hiddenNotices.clear();
}

void CMainDlg::PresentHeldBatchEnds()
{
    std::deque<CBatchRunner::Finished> held;
    held.swap(m_heldBatchEnds);
    for (const CBatchRunner::Finished &finished : held) {
        PresentBatchEnd(finished);
    }
}

QString CaptureFailureText(const capture::CaptureResult &result)
{
    QString text = CMainDlg::tr(kCaptureNotSaved);
    if (!result.path.empty() && result.reason.find(result.path) == std::string::npos) {
        text += QLatin1Char('\n') + QString::fromStdString(result.path);
    }
    if (!result.reason.empty()) {
        text += QLatin1Char('\n') + QString::fromStdString(result.reason);
    }
    return text;
}

void CMainDlg::ShowCaptureFailure(const capture::CaptureResult &result)
{
    const QString text = CaptureFailureText(result);
    std::fprintf(stderr, "trelvo: %s\n", text.toUtf8().constData());
    ShowMessage(this, text);
}

void CMainDlg::CopyShotToClipboard(const capture::CaptureResult &result)
{
    if (result.outcome != capture::CaptureOutcome::Written || !m_shotParams.clipboard) {
        return;
    }
    // The file read back, so that what is pasted is what was saved, colour shift and all.
    image::CPhotoImage saved;
    QImage picture;
    if (saved.LoadJpeg(
            result.path, 1, image::Orientation::AsStored, image::ColorProfile::KeepValues)) {
        picture = BitmapToImage(*saved.m_bitmap);
    }
    if (picture.isNull()) {
        const std::string reason =
            saved.LastError().empty() ? "not enough memory for the picture" : saved.LastError();
        const QString text = tr("クリップボードにコピーできませんでした。") + QLatin1Char('\n')
            + QString::fromStdString(result.path) + QLatin1Char('\n')
            + QString::fromStdString(reason);
        std::fprintf(stderr, "trelvo: %s\n", text.toUtf8().constData());
        // Once the shot's end has been presented: the file is there all the same.
        QTimer::singleShot(0, this, [this, text] { ShowMessage(this, text); });
        return;
    }
    // On X11 the clipboard is this process's to serve: the picture is there while it runs.
    QGuiApplication::clipboard()->setImage(picture);
}

void CMainDlg::OnTimer()
{
    m_tracker.Step(m_desktop);
}

void CMainDlg::done(int result)
{
    if (m_shot) {
        // Ended during a capture (a signal at logout): at once, with nothing shown.
        m_captureJob.Abandon();
        m_shot.reset();
        m_hiddenNotices.clear();
        m_heldBatchEnds.clear();
    }
    if (!m_destroyed) {
        m_destroyed = true;
        OnDestroy();
    }
    if (m_batches->Busy()) {
        // The photos in flight finish while the dialog says so; it closes when they have.
        m_closeWhenIdle = true;
        m_closeResult = result;
        return;
    }
    QDialog::done(result);
}

void CMainDlg::OnDestroy()
{
    m_timer->stop();
    // Closing cancels a batch as its Cancel does; what was written stays.
    if (m_batches->Busy()) {
        CancelBatch();
    }
    UpdateData(true);
    ReadConversionControls();
    settings::CSettingsStore(*m_profile).SaveSettings();
    m_store.sync();
}

CAboutDlg::CAboutDlg(QWidget *parent)
    : QDialog(parent)
{
    BuildDialog(*this, res::AboutDialogTemplate());
    // The version that --version gives, and the licence under the library's line.
    auto *version = findChild<QLabel *>(QStringLiteral("static_1"), Qt::FindDirectChildrenOnly);
    version->setText(version->text().arg(QString::fromLatin1(cli::kVersion)));
    auto *credits = findChild<QLabel *>(QStringLiteral("static_2"), Qt::FindDirectChildrenOnly);
    credits->setText(credits->text() + QLatin1Char('\n')
        + QCoreApplication::translate(res::kTextContext, res::kLicenceText));
    connect(
        ControlById<QPushButton>(*this, res::IDOK), &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace ui
