#include <cmath>
#include <cstdlib>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStyleOption>
#include <QTest>

#include <gtest/gtest.h>

#include "fakes/FakeDesktop.h"
#include "i18n/Language.h"
#include "res/DialogTemplates.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "support/TempDir.h"
#include "ui/ColorAdjustDlg.h"
#include "ui/DialogBuilder.h"
#include "ui/MainDlg.h"

// Screenshots of the dialogs on a real X server at the scale that QT_SCALE_FACTOR sets, in the
// language of LANG (CTest runs this at 1, 2 and 3, in Japanese and in English). Set
// TRELVO_LAYOUT_SHOTS to a folder to keep the screenshots.

using testing_support::CTempDir;

QT_BEGIN_NAMESPACE
void PrintTo(const QRect &rect, std::ostream *os)
{
    *os << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}
QT_END_NAMESPACE

namespace {

// A grabbed dialog in device pixels, and the scale between them and the dialog's own pixels.
struct Screenshot
{
    QImage image;
    int scale;
    QRgb background;

    bool Ink(int x, int y) const { return image.pixel(x, y) != background; }
    QRect Device(const QRect &rect) const
    {
        return QRect(
            rect.x() * scale, rect.y() * scale, rect.width() * scale, rect.height() * scale);
    }
};

Screenshot Take(QWidget &dialog, const char *name)
{
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(50);
    const QPixmap pixmap = dialog.grab();
    Screenshot shot{pixmap.toImage(), static_cast<int>(std::lround(pixmap.devicePixelRatio())),
        dialog.palette().color(QPalette::Window).rgb()};
    if (const char *folder = std::getenv("TRELVO_LAYOUT_SHOTS")) {
        const QString language = i18n::CurrentLanguage() == i18n::Language::English ? "en" : "ja";
        shot.image.save(
            QStringLiteral("%1/%2-%3-x%4.png").arg(folder, name, language).arg(shot.scale));
    }
    return shot;
}

// The frame of `group` as it was drawn: scanning inwards from each side of the group's rectangle,
// the first pixel that is not background; top and bottom through the middle, left and right just
// under the top line. In device pixels.
QRect DrawnFrame(const Screenshot &shot, const QRect &group)
{
    const QRect area = shot.Device(group);
    const int middle = area.center().x();
    int top = area.top();
    while (top < area.bottom() && !shot.Ink(middle, top)) {
        ++top;
    }
    int bottom = area.bottom();
    while (bottom > top && !shot.Ink(middle, bottom)) {
        --bottom;
    }
    const int probe = top + 3 * shot.scale;
    int left = area.left();
    while (left < area.right() && !shot.Ink(left, probe)) {
        ++left;
    }
    int right = area.right();
    while (right > left && !shot.Ink(right, probe)) {
        --right;
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The leftmost ink of a group's title: in the rows above the frame's top line only the title
// is drawn. -1 when there is none.
int TitleInkLeft(const Screenshot &shot, const QRect &group, int frameTop)
{
    const QRect area = shot.Device(group);
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y < frameTop; ++y) {
            if (shot.Ink(x, y)) {
                return x;
            }
        }
    }
    return -1;
}

QList<QWidget *> VisibleControls(const QWidget &dialog)
{
    QList<QWidget *> controls;
    for (QWidget *child : dialog.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !qobject_cast<ui::CGroupFrame *>(child)) {
            controls << child;
        }
    }
    return controls;
}

// Every group's frame is drawn where the group box says, its title sits on the frame's top line
// clear of the frame's left line, and every control whose middle lies in the group stays inside
// the frame's lines and off the title.
void ExpectControlsInsideTheirFrames(const QWidget &dialog, const Screenshot &shot)
{
    const int line = 2 * shot.scale; // the etched frame's two lines
    for (auto *group :
        dialog.findChildren<ui::CGroupFrame *>(QString(), Qt::FindDirectChildrenOnly)) {
        SCOPED_TRACE("group " + group->title().toStdString());
        const QRect frame = DrawnFrame(shot, group->geometry());
        EXPECT_EQ(frame, shot.Device(group->FrameRect().translated(group->pos())))
            << "frame drawn elsewhere than the group box places it";
        const QRect title = group->TitleRect().translated(group->pos());
        if (!group->title().isEmpty()) {
            const int ink = TitleInkLeft(shot, group->geometry(), frame.top());
            EXPECT_GE(ink, frame.left() + line) << "title touches the frame's left line";
            EXPECT_LT(shot.Device(title).top(), frame.top()) << "title below the frame's top line";
            EXPECT_GT(shot.Device(title).bottom(), frame.top())
                << "title above the frame's top line";
        }
        for (QWidget *control : VisibleControls(dialog)) {
            if (!group->geometry().contains(control->geometry().center())) {
                continue;
            }
            const QRect rect = shot.Device(control->geometry());
            EXPECT_TRUE(frame.adjusted(line, line, -line, -line).contains(rect))
                << control->objectName().toStdString() << " leaves its frame";
            EXPECT_FALSE(title.intersects(control->geometry()))
                << control->objectName().toStdString() << " covers the title";
        }
    }
}

int WidestLine(const QFontMetrics &metrics, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    return widest;
}

// No text is wider than the room its control gives it, nor a label's lines taller; nothing lies
// outside the dialog.
void ExpectNoClippedText(const QWidget &dialog)
{
    for (QWidget *control : VisibleControls(dialog)) {
        const std::string name = control->objectName().toStdString();
        EXPECT_TRUE(dialog.rect().contains(control->geometry())) << name << " leaves the dialog";
        const QFontMetrics metrics = control->fontMetrics();
        if (auto *label = qobject_cast<ui::CStaticText *>(control)) {
            const QString shown = label->ShownText();
            EXPECT_LE(WidestLine(metrics, shown), label->TextRect().width())
                << name << ": " << shown.toStdString();
            const int lines = static_cast<int>(shown.count(QLatin1Char('\n'))) + 1;
            EXPECT_LE(
                (lines - 1) * metrics.lineSpacing() + metrics.height(), label->TextRect().height())
                << name;
        } else if (auto *check = qobject_cast<QCheckBox *>(control)) {
            QStyleOptionButton option;
            option.initFrom(check);
            option.text = check->text();
            const QRect room =
                check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
            EXPECT_LE(metrics.horizontalAdvance(check->text()), room.width()) << name;
        } else if (auto *button = qobject_cast<QPushButton *>(control)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect room =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            EXPECT_LE(metrics.horizontalAdvance(button->text()), room.width()) << name;
        } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
            // A text wider than the box scrolls: its end is then nearer its start than its width.
            edit->home(false);
            const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            edit->end(false);
            const int end = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            EXPECT_GE(end - start, metrics.horizontalAdvance(edit->text())) << name;
        }
    }
    for (auto *group :
        dialog.findChildren<ui::CGroupFrame *>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(group->title().isEmpty() || group->rect().contains(group->TitleRect()))
            << group->title().toStdString();
    }
}

// A slider's channel stays a character's width clear of the dialog's sides, as a trackbar's does,
// rather than running into the window's border.
void ExpectSlidersClearOfTheSides(const QWidget &dialog, const Screenshot &shot)
{
    const int clearance = ui::CDialogUnits(dialog.font()).X(4) * shot.scale;
    for (auto *slider : dialog.findChildren<QSlider *>(QString(), Qt::FindDirectChildrenOnly)) {
        const int y = shot.Device(slider->geometry()).center().y();
        int left = 0;
        while (left < shot.image.width() && !shot.Ink(left, y)) {
            ++left;
        }
        int right = shot.image.width() - 1;
        while (right > left && !shot.Ink(right, y)) {
            --right;
        }
        EXPECT_GE(left, clearance) << slider->objectName().toStdString();
        EXPECT_LE(right, shot.image.width() - 1 - clearance) << slider->objectName().toStdString();
    }
}

// Boxes whose heights overlap form a row: one top and one height; the vertically centred labels
// beside them are centred on the row, so that every text of the row stands on one baseline.
void ExpectRowsOnOneBaseline(const QWidget &dialog)
{
    QList<QWidget *> boxes;
    for (QWidget *control : VisibleControls(dialog)) {
        if (qobject_cast<QComboBox *>(control) || qobject_cast<QLineEdit *>(control)) {
            boxes << control;
        }
    }
    for (QWidget *box : boxes) {
        const QRect row = box->geometry();
        for (QWidget *other : boxes) {
            const QRect rect = other->geometry();
            if (rect.top() <= row.bottom() && rect.bottom() >= row.top()) {
                EXPECT_EQ(rect.top(), row.top()) << other->objectName().toStdString();
                EXPECT_EQ(rect.height(), row.height()) << other->objectName().toStdString();
            }
        }
        for (QWidget *control : VisibleControls(dialog)) {
            auto *label = qobject_cast<QLabel *>(control);
            const QRect rect = control->geometry();
            if (label && (label->alignment() & Qt::AlignVCenter) && label->frameWidth() == 0
                && rect.center().y() >= row.top() && rect.center().y() <= row.bottom()) {
                EXPECT_NEAR(rect.top() + rect.height() / 2.0, row.top() + row.height() / 2.0, 1.0)
                    << label->text().toStdString();
            }
        }
    }
}

void ExpectFinished(QWidget &dialog, const char *name)
{
    SCOPED_TRACE(name);
    const Screenshot shot = Take(dialog, name);
    ASSERT_EQ(shot.scale, std::lround(dialog.devicePixelRatioF()));
    ExpectControlsInsideTheirFrames(dialog, shot);
    ExpectNoClippedText(dialog);
    ExpectSlidersClearOfTheSides(dialog, shot);
    ExpectRowsOnOneBaseline(dialog);
}

class DialogLayout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(i18n::UseLanguage(i18n::ChooseLanguage(i18n::SessionEnvironment())));
        setenv("HOME", m_dir.Path().c_str(), 1);
        m_store = std::make_unique<QSettings>(
            QString::fromStdString(m_dir.File("s.conf")), QSettings::IniFormat);
        const QString section = QString::fromUtf8(settings::kSection);
        m_store->setValue(section + "/CompressPath",
            QString::fromStdString(m_dir.Path())
                + "/写真の作業/二〇二六年の旅行/北海道/北海道の縮小画像フォルダ");
        m_store->setValue(section + "/Hue", -180);
        m_store->setValue(section + "/Saturation", -100);
        m_store->setValue(section + "/Value", -100);
    }

    CTempDir m_dir;
    std::unique_ptr<QSettings> m_store;
    testing_support::CFakeDesktop m_desktop;
};

TEST_F(DialogLayout, MainDialogLooksFinished)
{
    ui::CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    ExpectFinished(dialog, "main");

    // A batch shows its progress and its cancel button in the hint's place, inside its frame.
    ui::ControlById<QLabel>(dialog, res::IDC_HINT)->hide();
    auto *progress = dialog.findChild<QProgressBar *>();
    ASSERT_NE(progress, nullptr);
    progress->setRange(0, 120);
    progress->setValue(48);
    progress->show();
    dialog.findChild<QPushButton *>(QStringLiteral("cancelBatch"))->show();
    ExpectFinished(dialog, "main-batch");
}

TEST_F(DialogLayout, ColourDialogLooksFinished)
{
    ui::CMainDlg owner(*m_store, m_desktop);
    ui::CColorAdjustDlg dialog(&owner);
    dialog.show();
    ExpectFinished(dialog, "colour");
}

TEST_F(DialogLayout, AboutBoxLooksFinished)
{
    ui::CAboutDlg dialog;
    dialog.show();
    ExpectFinished(dialog, "about");
}

// The English dialogs keep the template's arrangement: every control stands where it stands in
// Japanese, and only static texts and check boxes, whose texts may need the room, change width.
TEST_F(DialogLayout, EnglishGrowsOnlyWhereItsTextsNeedRoom)
{
    const i18n::Language before = i18n::CurrentLanguage();
    std::map<std::string, QRect> japanese[2];
    QSize japaneseSize[2];
    for (const i18n::Language language : {i18n::Language::Japanese, i18n::Language::English}) {
        ASSERT_TRUE(i18n::UseLanguage(language));
        ui::CMainDlg dialog(*m_store, m_desktop);
        ui::CColorAdjustDlg colour(&dialog);
        const QWidget *dialogs[] = {&dialog, &colour};
        for (int d = 0; d < 2; ++d) {
            for (QWidget *control :
                dialogs[d]->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                const std::string name = control->objectName().toStdString();
                const QRect rect = control->geometry();
                if (name.empty()) {
                    continue; // not of the template: the progress bar
                }
                if (language == i18n::Language::Japanese) {
                    japanese[d][name] = rect;
                    continue;
                }
                ASSERT_EQ(japanese[d].count(name), 1u) << name;
                const QRect was = japanese[d][name];
                if (qobject_cast<QLabel *>(control) || qobject_cast<QCheckBox *>(control)) {
                    // Grown, in either language, as far as its text needs.
                    EXPECT_EQ(rect.top(), was.top()) << name;
                    EXPECT_EQ(rect.height(), was.height()) << name;
                } else {
                    EXPECT_EQ(rect, was) << name << " moved";
                }
            }
            // The dialog itself keeps the template's size.
            if (language == i18n::Language::Japanese) {
                japaneseSize[d] = dialogs[d]->size();
            } else {
                EXPECT_EQ(dialogs[d]->size(), japaneseSize[d]);
            }
        }
    }
    ASSERT_TRUE(i18n::UseLanguage(before));
}

} // namespace
