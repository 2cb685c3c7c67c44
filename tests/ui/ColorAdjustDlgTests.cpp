/*
 * Drives CColorAdjustDlg through real key presses and clicks to check its hue, saturation and
 * value sliders and their edit boxes against the settings globals. Each test gets fixed settings
 * from SetUp, then builds and shows a dialog. It types with Type or moves a slider, finishes with
 * Enter, Tab, OK or Cancel, and reads back the boxes, sliders, dialog result and settings. A
 * MessageBoxes must exist before the step that can raise a box, since it records only boxes shown
 * while it lives. One parameterized test runs the typing table, and ui::ScanInteger is checked on
 * its own.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "QtTestEnvironment.h"
#include "res/DialogTemplates.h"
#include "settings/Settings.h"
#include "ui/ColorAdjustDlg.h"
#include "ui/DialogBuilder.h"

using namespace testing_support;
using ui::CColorAdjustDlg;
using ui::ControlById;

namespace {

// Every message box that opens while this lives: its text; each box is closed with OK.
class MessageBoxes : public QObject
{
public:
    // Filtering on qApp sees the Show event of every widget, so a box opened anywhere in the
    // dialog is caught. The destructor removes the filter before the object goes.
    MessageBoxes() { qApp->installEventFilter(this); }
    ~MessageBoxes() override { qApp->removeEventFilter(this); }

    QStringList texts;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(object)) {
                texts << box->text();
                // A zero timer queues the accept so it runs once the box has shown and its own
                // loop is turning. With the box as the timer's context, the call is dropped if the
                // box is already gone.
                QTimer::singleShot(0, box, &QMessageBox::accept);
            }
        }
        // Returning false lets the Show event reach the box as usual.
        return false;
    }
};

class ColorAdjustDlg : public ::testing::Test
{
protected:
    // The dialog reads these when it is built, so a test that needs another start, such as hue 5,
    // sets it before constructing the dialog.
    void SetUp() override
    {
        settings::Hue = 0;
        settings::Saturation = 40;
        settings::Value = 10;
    }

    static QLineEdit &Edit(CColorAdjustDlg &d, int id) { return *ControlById<QLineEdit>(d, id); }
    static QSlider &Slider(CColorAdjustDlg &d, int id) { return *ControlById<QSlider>(d, id); }
    // Typed as the user types: into the active dialog, over the box's whole text; nothing typed
    // empties the box.
    static void Type(QLineEdit &edit, const char *text)
    {
        // The window is made active and waited for so that focus, Tab and the default button act
        // as they would for a user.
        QWidget *dialog = edit.window();
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        edit.setFocus();
        // Selecting all makes the typed text replace the box's whole text rather than insert into
        // it.
        edit.selectAll();
        // keyClicks with an empty string sends no key, so a Backspace over the selection is what
        // empties the box.
        if (*text == '\0') {
            QTest::keyClick(&edit, Qt::Key_Backspace);
        }
        QTest::keyClicks(&edit, QString::fromUtf8(text));
    }
};

TEST_F(ColorAdjustDlg, OpensWithTheSettingsAndRanges)
{
    CColorAdjustDlg dialog;
    dialog.show();
    // Hue spans -180..180 and value starts at -100; saturation's 40 shows in both slider and box.
    EXPECT_EQ(Slider(dialog, res::IDC_HUE_SLIDER).minimum(), -180);
    EXPECT_EQ(Slider(dialog, res::IDC_HUE_SLIDER).maximum(), 180);
    EXPECT_EQ(Slider(dialog, res::IDC_VALUE_SLIDER).minimum(), -100);
    EXPECT_EQ(Slider(dialog, res::IDC_SATURATION_SLIDER).value(), 40);
    EXPECT_EQ(Edit(dialog, res::IDC_SATURATION_EDIT).text(), "40");
    EXPECT_EQ(Edit(dialog, res::IDC_VALUE_EDIT).text(), "10");
    // Every label of the dialog must be drawn in blue (0, 0, 200); the label's text names the one
    // that fails.
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 200))
            << label->text().toStdString();
    }
}

TEST_F(ColorAdjustDlg, TypedValueBeyondTheRangeIsClampedAndStored)
{
    CColorAdjustDlg dialog;
    dialog.show();
    // Typing 250 moves the slider to its maximum of 100 at once, but the box keeps "250" until
    // focus leaves it. Tab then rewrites the box to "100", and OK stores it.
    Type(Edit(dialog, res::IDC_SATURATION_EDIT), "250");
    EXPECT_EQ(Slider(dialog, res::IDC_SATURATION_SLIDER).value(), 100);
    QTest::keyClick(&Edit(dialog, res::IDC_SATURATION_EDIT), Qt::Key_Tab);
    EXPECT_EQ(Edit(dialog, res::IDC_SATURATION_EDIT).text(), "100");
    QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDOK), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(settings::Saturation, 100);
}

TEST_F(ColorAdjustDlg, TrailingLetterIsDroppedAtOnce)
{
    CColorAdjustDlg dialog;
    dialog.show();
    // "12a" leaves "12" in the box as it is typed, with no message, and the slider follows to 12.
    Type(Edit(dialog, res::IDC_HUE_EDIT), "12a");
    EXPECT_EQ(Edit(dialog, res::IDC_HUE_EDIT).text(), "12");
    EXPECT_EQ(Slider(dialog, res::IDC_HUE_SLIDER).value(), 12);
}

// An empty box is something being typed; OK asks for an integer and puts the value back.
TEST_F(ColorAdjustDlg, EmptiedBoxAsksForAnIntegerAndGetsItsValueBack)
{
    settings::Hue = 5;
    CColorAdjustDlg dialog;
    dialog.show();
    QLineEdit &edit = Edit(dialog, res::IDC_HUE_EDIT);
    MessageBoxes messages;
    // An empty box raises no message while typing; only OK reports it.
    Type(edit, "");
    EXPECT_EQ(messages.texts, QStringList());
    QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDOK), Qt::LeftButton);
    EXPECT_EQ(messages.texts, QStringList{"Please enter an integer."});
    // After the refusal the box takes back 5 from the slider, and the dialog stays open.
    EXPECT_EQ(edit.text(), "5");
    EXPECT_EQ(Slider(dialog, res::IDC_HUE_SLIDER).value(), 5);
    EXPECT_TRUE(dialog.isVisible());
}

// OK with one box refused keeps the dialog open and stores nothing, so Cancel then leaves every
// setting as it was.
TEST_F(ColorAdjustDlg, RefusedOkStoresNothing)
{
    settings::Hue = 5;
    CColorAdjustDlg dialog;
    dialog.show();
    MessageBoxes messages;
    // The hue slider moves to -90, yet after the refused OK and then Cancel, hue is still 5: OK
    // stores all boxes or none.
    Slider(dialog, res::IDC_HUE_SLIDER).setValue(-90);
    Type(Edit(dialog, res::IDC_VALUE_EDIT), "-");
    QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDOK), Qt::LeftButton);
    EXPECT_EQ(messages.texts, QStringList{"Please enter an integer."});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(settings::Hue, 5);
    QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDCANCEL), Qt::LeftButton);
    EXPECT_EQ(settings::Hue, 5);
    EXPECT_EQ(settings::Value, 10);
}

enum class Finish
{
    Enter, // in the box: OK is the default button
    Tab, // to the next control, then OK
    ClickOk,
    ClickCancel,
};

// Settings before: hue 5, saturation 40, value 10.
struct TypingCase
{
    const char *name;
    int edit;
    int slider;
    const char *typed; // over the box's whole text; "" empties it
    const char *whileTyping; // the box's text once typed
    // The slider's value before the finish. A box holding only a sign, or empty, leaves the slider
    // at its previous value.
    int sliderWhileTyping;
    Finish finish;
    const char *after; // the box's text after the finish
    bool accepted; // the dialog ended with OK
    int stored; // the setting at the end
    QStringList messages;
};

// gtest prints a case by its name in failure output.
void PrintTo(const TypingCase &c, std::ostream *os)
{
    *os << c.name;
}

const QString kIntegerPlease = QStringLiteral("Please enter an integer.");

// HueBeyondClampedOnlyWhenComplete: typing "190" keeps "190" in the box while the slider clamps to
// 180; Tab rewrites the box to "180", and the later OK stores 180. LoneMinusLeftStaysUntilOk: Tab
// leaves "-" with no message; the message comes from the later OK, and the dialog stays open.
const TypingCase kTypingCases[] = {
    {"NegativeHue", res::IDC_HUE_EDIT, res::IDC_HUE_SLIDER, "-90", "-90", -90, Finish::Enter, "-90",
        true, -90, {}},
    {"NegativeSaturation", res::IDC_SATURATION_EDIT, res::IDC_SATURATION_SLIDER, "-50", "-50", -50,
        Finish::Tab, "-50", true, -50, {}},
    {"NegativeValue", res::IDC_VALUE_EDIT, res::IDC_VALUE_SLIDER, "-50", "-50", -50,
        Finish::ClickOk, "-50", true, -50, {}},
    {"PlusSign", res::IDC_VALUE_EDIT, res::IDC_VALUE_SLIDER, "+7", "+7", 7, Finish::Enter, "7",
        true, 7, {}},
    {"HueBeyondClampedOnlyWhenComplete", res::IDC_HUE_EDIT, res::IDC_HUE_SLIDER, "190", "190", 180,
        Finish::Tab, "180", true, 180, {}},
    {"NegativeBeyond", res::IDC_SATURATION_EDIT, res::IDC_SATURATION_SLIDER, "-250", "-250", -100,
        Finish::Enter, "-100", true, -100, {}},
    {"LoneMinusRefusedByOk", res::IDC_HUE_EDIT, res::IDC_HUE_SLIDER, "-", "-", 5, Finish::ClickOk,
        "5", false, 5, {kIntegerPlease}},
    {"LonePlusRefusedByEnter", res::IDC_VALUE_EDIT, res::IDC_VALUE_SLIDER, "+", "+", 10,
        Finish::Enter, "10", false, 10, {kIntegerPlease}},
    {"EmptyLeftAndCancelled", res::IDC_SATURATION_EDIT, res::IDC_SATURATION_SLIDER, "", "", 40,
        Finish::ClickCancel, "", false, 40, {}},
    {"LoneMinusLeftStaysUntilOk", res::IDC_HUE_EDIT, res::IDC_HUE_SLIDER, "-", "-", 5, Finish::Tab,
        "-", false, 5, {kIntegerPlease}},
    {"LetterRefusedAtOnce", res::IDC_HUE_EDIT, res::IDC_HUE_SLIDER, "x", "5", 5, Finish::Enter, "5",
        true, 5, {kIntegerPlease}},
    {"TrailingLetterDroppedAtOnce", res::IDC_HUE_EDIT, res::IDC_HUE_SLIDER, "-12a", "-12", -12,
        Finish::Enter, "-12", true, -12, {}},
};

class ColorAdjustTyping : public ColorAdjustDlg, public ::testing::WithParamInterface<TypingCase>
{ };

TEST_P(ColorAdjustTyping, ChecksTheValueWhenComplete)
{
    const TypingCase &c = GetParam();
    settings::Hue = 5;
    CColorAdjustDlg dialog;
    dialog.show();
    QLineEdit &edit = Edit(dialog, c.edit);
    MessageBoxes messages;
    Type(edit, c.typed);
    EXPECT_EQ(edit.text(), c.whileTyping);
    EXPECT_EQ(Slider(dialog, c.slider).value(), c.sliderWhileTyping);
    switch (c.finish) {
    case Finish::Enter:
        QTest::keyClick(&edit, Qt::Key_Return);
        break;
    case Finish::Tab:
        QTest::keyClick(&edit, Qt::Key_Tab);
        // Focus must have left the box, so the text checked next is what leaving the box produced.
        EXPECT_FALSE(edit.hasFocus());
        break;
    case Finish::ClickOk:
        QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDOK), Qt::LeftButton);
        break;
    case Finish::ClickCancel:
        QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDCANCEL), Qt::LeftButton);
        break;
    }
    EXPECT_EQ(edit.text(), c.after);
    // Tab cases end with an OK click, so their accepted, stored and messages fields describe the
    // state after that click.
    if (c.finish == Finish::Tab) {
        QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDOK), Qt::LeftButton);
    }
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
    // The dialog stays visible only when OK or Enter was refused; Cancel closes it without
    // accepting.
    EXPECT_EQ(dialog.isVisible(), !c.accepted && c.finish != Finish::ClickCancel);
    // The setting to check is chosen by the case's slider id.
    const int stored = c.slider == res::IDC_HUE_SLIDER ? settings::Hue
        : c.slider == res::IDC_SATURATION_SLIDER       ? settings::Saturation
                                                       : settings::Value;
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(messages.texts, c.messages);
}

// Each test is named after its case, so names must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ColorAdjustTyping, ::testing::ValuesIn(kTypingCases),
    [](const ::testing::TestParamInfo<TypingCase> &info) { return std::string(info.param.name); });

TEST_F(ColorAdjustDlg, StoredValueOutOfRangeOpensClampedAndCancelKeepsIt)
{
    // A stored hue of 500 opens clamped to 180. Cancel and Escape leave 500 in place, even though
    // the value slider moved to -60. Accepting stores the clamped 180.
    settings::Hue = 500;
    {
        CColorAdjustDlg dialog;
        dialog.show();
        EXPECT_EQ(Slider(dialog, res::IDC_HUE_SLIDER).value(), 180);
        EXPECT_EQ(Edit(dialog, res::IDC_HUE_EDIT).text(), "180");
        Slider(dialog, res::IDC_VALUE_SLIDER).setValue(-60);
        EXPECT_EQ(Edit(dialog, res::IDC_VALUE_EDIT).text(), "-60");
        QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDCANCEL), Qt::LeftButton);
    }
    EXPECT_EQ(settings::Hue, 500);
    EXPECT_EQ(settings::Value, 10);
    {
        CColorAdjustDlg dialog;
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(settings::Hue, 500);
    }
    CColorAdjustDlg dialog;
    dialog.show();
    // accept() is called directly, so nothing is typed and the clamped hue is what gets stored.
    dialog.accept();
    EXPECT_EQ(settings::Hue, 180);
}

struct ScanCase
{
    const char *text;
    bool ok;
    int value;
};

void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << "'" << c.text << "'";
}

class ScanInteger : public ::testing::TestWithParam<ScanCase>
{ };

TEST_P(ScanInteger, ReadsLikeScanfPercentD)
{
    // The -999 start is compared only when the scan succeeds, so a failed scan may leave value at
    // any value.
    int value = -999;
    EXPECT_EQ(ui::ScanInteger(QString::fromUtf8(GetParam().text), value), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(value, GetParam().value);
    }
}

// Leading spaces are skipped, a trailing letter ends the number, a lone sign or a leading letter
// fails, and 99999999999 gives INT_MAX, 2147483647.
INSTANTIATE_TEST_SUITE_P(Texts, ScanInteger,
    ::testing::Values(ScanCase{"12", true, 12}, ScanCase{"  -7x", true, -7},
        ScanCase{"+3", true, 3}, ScanCase{"", false, 0}, ScanCase{"-", false, 0},
        ScanCase{"a1", false, 0}, ScanCase{"99999999999", true, 2147483647}));

} // namespace
