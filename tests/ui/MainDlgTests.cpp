/*
 * Drives CMainDlg through its controls against a temporary HOME and an INI QSettings file, with
 * CFakeDesktop recording the windows raised, rectangles captured and folders opened. Before each
 * dialog is built, the MainDlg fixture points HOME at a temporary directory, so the default output
 * folder and the settings land there. Tests seed values with Store before constructing the dialog,
 * because the dialog shows them as soon as it exists. They then check the controls, the settings
 * globals after ReadConversionControls, or what the file holds through Stored.
 */
#include <cstdlib>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include "QtTestEnvironment.h"
#include "fakes/FakeDesktop.h"
#include "res/DialogTemplates.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "support/TempDir.h"
#include "ui/ColorAdjustDlg.h"
#include "ui/DialogBuilder.h"
#include "ui/MainDlg.h"

using namespace testing_support;
using ui::CMainDlg;
using ui::ControlById;

namespace {

// The CTempDir member is declared first, so it is constructed before SetUp runs and its path is
// ready to become HOME.
class MainDlg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps the caller's HOME so TearDown can put it back; an unset HOME is kept as an empty
        // string.
        m_oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        // This must happen before any CMainDlg is built, because the tests expect the default
        // output folder under Home().
        setenv("HOME", m_dir.Path().c_str(), 1);
        // Each test gets its own INI file in the temporary directory, so it starts with no stored
        // keys.
        m_store = std::make_unique<QSettings>(
            QString::fromStdString(m_dir.File("trelvo.conf")), QSettings::IniFormat);
    }
    void TearDown() override { setenv("HOME", m_oldHome.c_str(), 1); }

    // Writes the key under the settings section, the same "section/key" form that Stored reads
    // back.
    void Store(const char *key, const QVariant &value)
    {
        m_store->setValue(QString::fromUtf8(settings::kSection) + "/" + key, value);
    }
    QVariant Stored(const char *key)
    {
        // Flushes the dialog's writes through this same QSettings to the file before reading, so
        // the value read is the one stored.
        m_store->sync();
        return m_store->value(QString::fromUtf8(settings::kSection) + "/" + key);
    }

    std::string Home() const { return m_dir.Path(); }
    // These helpers look the control up by its resource id on every call and dereference the
    // result.
    QComboBox &Ratio(CMainDlg &d) { return *ControlById<QComboBox>(d, res::IDC_RATIO); }
    QComboBox &Quality(CMainDlg &d) { return *ControlById<QComboBox>(d, res::IDC_QUALITY); }
    QLabel &PathLabel(CMainDlg &d) { return *ControlById<QLabel>(d, res::IDC_PATH); }
    QPushButton &Browse(CMainDlg &d) { return *ControlById<QPushButton>(d, res::IDC_BROWSE); }

    CTempDir m_dir;
    std::string m_oldHome;
    std::unique_ptr<QSettings> m_store;
    // Public vectors on the fake record what the dialog raised, captured and opened, and the
    // capture tests inspect them.
    CFakeDesktop m_desktop;
};

// With an empty settings file the dialog falls back to its built-in values, and building it is
// enough to create the default output folder on disk.
TEST_F(MainDlg, FirstStartShowsTheDefaultsAndCreatesTheOutputFolder)
{
    CMainDlg dialog(*m_store, m_desktop);
    EXPECT_EQ(Ratio(dialog).currentText(), "1/2");
    EXPECT_EQ(Quality(dialog).currentText(), "60");
    EXPECT_FALSE(ControlById<QCheckBox>(dialog, res::IDC_SAME_FOLDER)->isChecked());
    EXPECT_TRUE(ControlById<QCheckBox>(dialog, res::IDC_COLOR)->isChecked());
    const QString folder = QString::fromStdString(Home() + "/Marnoth/縮小画像フォルダ");
    EXPECT_EQ(PathLabel(dialog).text(), folder);
    EXPECT_TRUE(Browse(dialog).isEnabled());
    EXPECT_TRUE(Exists(folder.toStdString()));
    EXPECT_EQ(dialog.windowTitle(), "Trelvo");
}

// The dialog units of IPAPGothic at 9 points on a 96 dpi screen (12 pixels), from the font's own
// tables: the 52 letters A-Z a-z advance 369 pixels, (369 / 26 + 1) / 2 = 7; ascent and descent
// (1802 + 401 of 2048 units) make a line of 13 pixels.
constexpr int kBaseX = 7;
constexpr int kBaseY = 13;

// Converts dialog units to pixels: x and width count quarters of kBaseX, y and height eighths of
// kBaseY; e.g. x 8, y 16 gives 8*7/4 = 14 and 16*13/8 = 26, each value truncated on its own.
QRect TemplateRect(const res::ControlTemplate &control)
{
    return QRect(control.x * kBaseX / 4, control.y * kBaseY / 8, control.width * kBaseX / 4,
        control.height * kBaseY / 8);
}

// Every control with an id sits where its template rectangle says, converted with metrics known
// beforehand rather than measured by the code under test. The departures are the deliberate ones:
// the quality box takes the ratio box's top, a combo box is as high as the style draws it closed,
// and a slider's channel keeps clear of its ends.
TEST_F(MainDlg, ControlsFollowTheTemplate)
{
    CMainDlg mainDialog(*m_store, m_desktop);
    ui::CColorAdjustDlg colorDialog;
    ui::CAboutDlg aboutDialog;
    // Asserts rather than expects: with another font or dpi every rectangle would differ, so the
    // test stops instead of reporting each control.
    ASSERT_EQ(QFontInfo(mainDialog.font()).family(), "IPAPGothic")
        << "the known metrics are those of IPAPGothic (Debian: fonts-ipafont-gothic)";
    ASSERT_EQ(mainDialog.logicalDpiY(), 96);
    const std::pair<QDialog *, const res::DialogTemplate *> dialogs[] = {
        {&mainDialog, &res::MainDialogTemplate()}, {&colorDialog, &res::ColorDialogTemplate()},
        {&aboutDialog, &res::AboutDialogTemplate()}};
    for (const auto &[dialog, dialogTemplate] : dialogs) {
        // Tags each failure with the template id, since three dialogs share the loop.
        SCOPED_TRACE(dialogTemplate->id);
        EXPECT_EQ(dialog->size(),
            QSize(dialogTemplate->width * kBaseX / 4, dialogTemplate->height * kBaseY / 8));
        for (const res::ControlTemplate &control : dialogTemplate->controls) {
            // Controls without an id cannot be looked up, so only their neighbours are checked.
            if (control.id == res::kNoId) {
                continue;
            }
            QWidget *widget = ui::ControlWidget(*dialog, control.id);
            ASSERT_NE(widget, nullptr) << control.id;
            // The widget also carries its template id as the dynamic property "controlId".
            EXPECT_EQ(widget->property("controlId").toInt(), control.id);
            QRect expected = TemplateRect(control);
            switch (control.kind) {
            case res::ControlKind::ListCombo:
            case res::ControlKind::EditCombo:
                if (control.id == res::IDC_QUALITY) {
                    // 129 dialog units down gives 129*13/8 = 209 pixels after truncation.
                    expected.moveTop(129 * kBaseY / 8);
                }
                // The height is taken from the widget itself, so only position and width are
                // compared.
                expected.setHeight(widget->height());
                break;
            case res::ControlKind::Slider:
                // Narrows the rectangle by one base width, 7 pixels, on the left and on the right.
                expected.adjust(kBaseX, 0, -kBaseX, 0);
                break;
            default:
                break;
            }
            EXPECT_EQ(widget->geometry(), expected) << control.id;
        }
    }
    // The hint label's text colour is set through its palette to pure blue.
    const QPalette hint = ControlById<QLabel>(mainDialog, res::IDC_HINT)->palette();
    EXPECT_EQ(hint.color(QPalette::WindowText), QColor(0, 0, 255));
}

// A long output folder loses the middle of its parents on screen, never its own name; the label
// still holds the whole path for the data exchange, and shows it on hover.
TEST_F(MainDlg, LongOutputFolderKeepsItsNameInSight)
{
    const std::string folder =
        Home() + "/写真の作業/二〇二六年の旅行/北海道/札幌と小樽/北海道の縮小画像フォルダ";
    Store("CompressPath", QString::fromStdString(folder));
    CMainDlg dialog(*m_store, m_desktop);
    auto &label = *ControlById<ui::CStaticText>(dialog, res::IDC_PATH);
    const QString shown = label.ShownText();
    // Only the middle is replaced by the ellipsis; the last path component stays whole.
    EXPECT_TRUE(shown.endsWith("…/北海道の縮小画像フォルダ")) << shown.toStdString();
    // The first four characters of the home path survive the elision.
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(Home()).left(4))) << shown.toStdString();
    // The elided text fits the label's text rectangle.
    EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.TextRect().width());
    EXPECT_EQ(label.text().toStdString(), folder);
    EXPECT_EQ(label.toolTip().toStdString(), folder);
    // Reading the controls uses the label's full text, not the elided one.
    dialog.ReadConversionControls();
    EXPECT_EQ(dialog.m_strPath.toStdString(), folder);
}

// One case: stored denominator and rate, then the ratio index and quality text expected on screen,
// then what the settings hold after ReadConversionControls.
struct ComboCase
{
    int storedDenom, storedRate;
    int ratioIndex;
    const char *qualityText;
    int denomAfterJob, rateAfterJob;
};

// Names each instantiation after its stored values, e.g. denom8_rate5, so a failing case can be
// told apart.
void PrintTo(const ComboCase &c, std::ostream *os)
{
    *os << "denom" << c.storedDenom << "_rate" << c.storedRate;
}

class MainDlgCombos : public MainDlg, public ::testing::WithParamInterface<ComboCase>
{ };

// Stored values are matched to the list entries by prefix, as the boxes select them.
TEST_P(MainDlgCombos, SelectByPrefixAndReadBack)
{
    const ComboCase &c = GetParam();
    Store("CompressDenom", c.storedDenom);
    Store("CompressRate", c.storedRate);
    CMainDlg dialog(*m_store, m_desktop);
    EXPECT_EQ(Ratio(dialog).currentIndex(), c.ratioIndex);
    EXPECT_EQ(Quality(dialog).currentText(), c.qualityText);
    dialog.ReadConversionControls();
    EXPECT_EQ(settings::CompressDenom, c.denomAfterJob);
    EXPECT_EQ(settings::CompressRate, c.rateAfterJob);
}

// Rate 5 selects "50", the first entry starting with "5", and reads back as 50. Denominator 3
// matches no entry: the index stays -1 and reads back as 0, while rate 9 selects "90". With 0 and
// -3 nothing matches, and "-3" stays as the edit text.
INSTANTIATE_TEST_SUITE_P(Stored, MainDlgCombos,
    ::testing::Values(ComboCase{2, 60, 1, "60", 2, 60}, ComboCase{8, 5, 3, "50", 8, 50},
        ComboCase{1, 65, 0, "65", 1, 65}, ComboCase{4, 100, 2, "100", 4, 100},
        ComboCase{3, 9, -1, "90", 0, 90}, ComboCase{0, -3, -1, "-3", 0, -3}));

TEST_F(MainDlg, TypedQualityIsReadAsItsLeadingInteger)
{
    CMainDlg dialog(*m_store, m_desktop);
    // " 75%" skips the leading space and stops at '%', giving 75; "abc" has no digits and gives 0;
    // eleven digits saturate at 2147483647, the int maximum.
    for (const auto &[typed, rate] :
        {std::pair{" 75%", 75}, {"150", 150}, {"abc", 0}, {"99999999999", 2147483647}}) {
        Quality(dialog).setEditText(QString::fromUtf8(typed));
        dialog.ReadConversionControls();
        EXPECT_EQ(settings::CompressRate, rate) << typed;
    }
}

TEST_F(MainDlg, SameFolderHidesThePathAndDisablesBrowse)
{
    // A stored 1 makes the box start checked.
    Store("SameFolder", 1);
    CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    EXPECT_EQ(PathLabel(dialog).text(), "");
    EXPECT_FALSE(Browse(dialog).isEnabled());
    // Unchecking brings back the default folder and enables Browse.
    QTest::mouseClick(ControlById<QCheckBox>(dialog, res::IDC_SAME_FOLDER), Qt::LeftButton);
    EXPECT_EQ(PathLabel(dialog).text().toStdString(), Home() + "/Marnoth/縮小画像フォルダ");
    EXPECT_TRUE(Browse(dialog).isEnabled());
}

TEST_F(MainDlg, BrowseChangesTheFolderOnlyWhenOneIsChosen)
{
    CMainDlg dialog(*m_store, m_desktop);
    QString offered;
    QString answer;
    // Stands in for the folder picker: records the start folder and returns answer, which is empty
    // on the first click.
    dialog.m_chooseFolder = [&](QWidget *, const QString &title, const QString &start) {
        EXPECT_EQ(title, "保存パス選択");
        offered = start;
        return answer;
    };
    const std::string before = settings::CompressPath;
    QTest::mouseClick(&Browse(dialog), Qt::LeftButton);
    // The picker is offered the current output folder, and its empty answer leaves the setting
    // unchanged.
    EXPECT_EQ(offered.toStdString(), before);
    EXPECT_EQ(settings::CompressPath, before);

    answer = QString::fromStdString(m_dir.File("elsewhere"));
    QTest::mouseClick(&Browse(dialog), Qt::LeftButton);
    EXPECT_EQ(settings::CompressPath, m_dir.File("elsewhere"));
    EXPECT_EQ(PathLabel(dialog).text(), answer);
}

TEST_F(MainDlg, EnterDoesNothingAndEscapeSavesAllSettings)
{
    Store("Edge", 77);
    CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    // Return neither closed the dialog nor wrote anything, so CompressRate is still absent from
    // the file.
    EXPECT_FALSE(Stored("CompressRate").isValid());

    // Index 3 is the entry for denominator 8, as the combo cases show.
    Ratio(dialog).setCurrentIndex(3);
    Quality(dialog).setEditText("42");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    m_store->sync();
    m_store->beginGroup(QString::fromUtf8(settings::kSection));
    // Twenty keys, including Edge, which was stored beforehand and is written back unchanged.
    EXPECT_EQ(m_store->childKeys().size(), 20);
    m_store->endGroup();
    EXPECT_EQ(Stored("CompressDenom").toInt(), 8);
    EXPECT_EQ(Stored("CompressRate").toInt(), 42);
    EXPECT_EQ(Stored("Edge").toInt(), 77);
    EXPECT_EQ(
        Stored("CompressPath").toString().toStdString(), Home() + "/Marnoth/縮小画像フォルダ");
}

TEST_F(MainDlg, MenuClosesAndOpensTheAboutBox)
{
    CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    // The system menu has six entries; only the first three are checked here.
    QMenu *menu = dialog.CreateSystemMenu();
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_EQ(actions[0]->text(), "閉じる(&C)");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "バージョン情報 Trelvo(&A)...");

    QString caption;
    // Registered before the trigger, because the about box runs modally and trigger returns only
    // after the handler clicks OK.
    OnNextModal([&](QWidget *modal) {
        caption = modal->windowTitle();
        QTest::mouseClick(ControlById<QPushButton>(*modal, res::IDOK), Qt::LeftButton);
    });
    actions[2]->trigger();
    EXPECT_EQ(caption, "バージョン情報 Trelvo");
    EXPECT_TRUE(dialog.isVisible());

    actions[0]->trigger();
    EXPECT_FALSE(dialog.isVisible());
    // Closing from the menu saves too; 60 is the default rate.
    EXPECT_EQ(Stored("CompressRate").toInt(), 60);
}

TEST_F(MainDlg, F1ShowsTheHelpMessage)
{
    CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    dialog.activateWindow();
    // Created before the key press, so message boxes already open are ignored.
    MessageCatcher message;
    QTest::keyClick(&dialog, Qt::Key_F1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return message.seen; }, 2000));
    EXPECT_EQ(message.caption, "お知らせ");
    EXPECT_EQ(message.text.toStdString(), res::kHelpText);
}

TEST_F(MainDlg, ColourButtonRunsTheColourDialog)
{
    Store("Hue", 20);
    CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    QString caption;
    OnNextModal([&](QWidget *modal) {
        caption = modal->windowTitle();
        // The colour dialog's OK carries the slider value into settings::Hue, replacing the stored
        // 20.
        ControlById<QSlider>(*modal, res::IDC_HUE_SLIDER)->setValue(-30);
        QTest::mouseClick(ControlById<QPushButton>(*modal, res::IDOK), Qt::LeftButton);
    });
    QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDC_COLOR_DETAILS), Qt::LeftButton);
    EXPECT_EQ(caption, "色相・彩度");
    EXPECT_EQ(settings::Hue, -30);
}

// A focus-follows-mouse window manager activates whatever lies under the pointer once the dialog
// unmaps: the tracking then sees another window, yet the window shot captures the one that was in
// front when the button was clicked.
TEST_F(MainDlg, WindowShotCapturesTheWindowTakenAtTheClick)
{
    // Two fake windows, each with an id, a title and a rectangle.
    m_desktop.windows = {{5, "Editor", {100, 50, 180, 110}}, {6, "Terminal", {0, 0, 40, 30}}};
    m_desktop.foreground = 5;
    CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    // A tick while the dialog is shown records window 5 as the one in front.
    dialog.OnTimer();
    QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDC_WINDOWSHOT), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // After the dialog unmaps, the front window changes and another tick runs, yet window 5 is
    // still the one raised and captured.
    m_desktop.foreground = 6;
    dialog.OnTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible(); }, 5000));

    EXPECT_EQ(m_desktop.raised, std::vector<platform::WindowId>{5});
    EXPECT_EQ(m_desktop.captured, (std::vector<platform::Rect>{{100, 50, 180, 110}}));
    const std::string folder = Home() + "/Marnoth/縮小画像フォルダ";
    EXPECT_EQ(m_desktop.opened, std::vector<std::string>{folder});
    // Exactly one capture file is written to the output folder.
    EXPECT_EQ(ListFolder(folder).size(), 1u);
}

// The output folder removed while the dialog is open is made again; one that cannot be made is
// said, and nothing is presented as if a file had been written.
TEST_F(MainDlg, ScreenShotRemakesAGoneFolderAndSaysWhyWhenItCannotWrite)
{
    const std::string folder = m_dir.File("shots");
    Store("CompressPath", QString::fromStdString(folder));
    {
        CMainDlg dialog(*m_store, m_desktop);
        dialog.show();
        ASSERT_TRUE(Exists(folder));
        // Removes the folder while the dialog is open; rmdir succeeds only because the folder is
        // still empty.
        ASSERT_EQ(rmdir(folder.c_str()), 0);
        QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDC_SCREENSHOT), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible(); }, 5000));
        EXPECT_EQ(ListFolder(folder).size(), 1u);
        EXPECT_EQ(m_desktop.opened, std::vector<std::string>{folder});
    }

    // "plain" is a regular file, so no folder can be created beneath it.
    WriteFile(m_dir.File("plain"), {1});
    const std::string unusable = m_dir.File("plain/shots");
    Store("CompressPath", QString::fromStdString(unusable));
    // Cleared so the check below sees only what this second dialog opened.
    m_desktop.opened.clear();
    CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    MessageCatcher message;
    QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDC_SCREENSHOT), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return message.seen; }, 5000));
    EXPECT_TRUE(message.text.startsWith("キャプチャを保存できませんでした。"))
        << message.text.toStdString();
    EXPECT_TRUE(message.text.contains(QString::fromStdString("cannot create " + unusable)))
        << message.text.toStdString();
    EXPECT_TRUE(dialog.isVisible());
    // After the failure no folder is opened.
    EXPECT_TRUE(m_desktop.opened.empty());
}

} // namespace
