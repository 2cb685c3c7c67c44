#include "DialogBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>

#include <qdrawutil.h>

#include "res/DialogTemplates.h"

namespace ui {

using res::ControlKind;

QFont DialogFont(const res::DialogTemplate &dialog)
{
    QFont font;
    QStringList families;
    for (const char *family : dialog.fontFamilies) {
        families << QString::fromUtf8(family);
    }
    font.setFamilies(families);
    font.setPointSize(dialog.pointSize);
    return font;
}

CDialogUnits::CDialogUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
}

void CStaticText::SetPathEllipsis(bool on)
{
    m_pathEllipsis = on;
    update();
}

QRect CStaticText::TextRect() const
{
    QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    int textIndent = indent();
    if (textIndent < 0 && frameWidth() > 0) {
        textIndent = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
    }
    if (textIndent > 0) {
        rect.adjust(textIndent, 0, -textIndent, 0);
    }
    return rect;
}

QString CStaticText::ShownText() const
{
    return m_pathEllipsis ? ElidePath(text(), fontMetrics(), TextRect().width()) : text();
}

void CStaticText::paintEvent(QPaintEvent *event)
{
    if (!m_pathEllipsis) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, TextRect(),
        static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
        isEnabled(), ShownText(), foregroundRole());
}

namespace {

    // A group's title begins about one character in from the frame's left line.
    int TitleIndent(const QFont &font)
    {
        return CDialogUnits(font).X(4);
    }

} // namespace

QRect CGroupFrame::FrameRect() const
{
    const int top = fontMetrics().height() / 2;
    return QRect(0, top, width(), height() - top);
}

QRect CGroupFrame::TitleRect() const
{
    if (title().isEmpty()) {
        return {};
    }
    const int gap = CDialogUnits(font()).X(1);
    const int textWidth = fontMetrics().horizontalAdvance(title());
    return QRect(TitleIndent(font()) - gap, 0, textWidth + 2 * gap, fontMetrics().height());
}

void CGroupFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect title = TitleRect();
    painter.save();
    if (!title.isEmpty()) {
        painter.setClipRegion(QRegion(rect()).subtracted(title));
    }
    // Etched, as a dialog's group frame is: a dark line with a light one inside it.
    qDrawShadeRect(&painter, FrameRect(), palette(), true, 1, 0);
    painter.restore();
    if (!title.isEmpty()) {
        style()->drawItemText(&painter, title, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
            isEnabled(), this->title(), QPalette::WindowText);
    }
}

QString ElidePath(const QString &path, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width) {
        return path;
    }
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString name = path.mid(slash);
        const QString head = metrics.elidedText(
            path.left(slash), Qt::ElideRight, width - metrics.horizontalAdvance(name));
        // Only a head that keeps something of the parent folders besides the ellipsis says
        // more than the name alone.
        if (head.size() > 1 && metrics.horizontalAdvance(head + name) <= width) {
            return head + name;
        }
    }
    return metrics.elidedText(path, Qt::ElideMiddle, width);
}

namespace {

    QWidget *CreateControl(const res::ControlTemplate &control, QDialog &dialog)
    {
        const QString text = QCoreApplication::translate(res::kTextContext, control.text);
        switch (control.kind) {
        case ControlKind::StaticText: {
            auto *label = new CStaticText(text, &dialog);
            Qt::Alignment alignment =
                (control.style & res::kCentred) ? Qt::AlignHCenter : Qt::AlignLeft;
            alignment |= (control.style & res::kVCentred) ? Qt::AlignVCenter : Qt::AlignTop;
            label->setAlignment(alignment);
            label->setTextFormat(Qt::PlainText);
            if (control.style & res::kSunken) {
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                label->setLineWidth(1);
            }
            return label;
        }
        case ControlKind::ListCombo:
        case ControlKind::EditCombo: {
            auto *combo = new QComboBox(&dialog);
            combo->setEditable(control.kind == ControlKind::EditCombo);
            for (const char *item : control.items) {
                combo->addItem(QString::fromUtf8(item));
            }
            // A new list starts with nothing selected.
            combo->setCurrentIndex(-1);
            if (combo->isEditable()) {
                combo->setInsertPolicy(QComboBox::NoInsert);
                combo->setEditText(QString());
            }
            return combo;
        }
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton: {
            auto *button = new QPushButton(text, &dialog);
            button->setDefault(control.kind == ControlKind::DefaultPushButton);
            return button;
        }
        case ControlKind::CheckBox:
            return new QCheckBox(text, &dialog);
        case ControlKind::GroupBox:
            return new CGroupFrame(text, &dialog);
        case ControlKind::Slider: {
            auto *slider = new QSlider(Qt::Horizontal, &dialog);
            slider->setTickPosition(QSlider::NoTicks);
            return slider;
        }
        case ControlKind::EditBox:
            return new QLineEdit(&dialog);
        case ControlKind::Icon: {
            auto *icon = new QLabel(&dialog);
            icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
            icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return icon;
        }
        }
        return nullptr;
    }

    // How far a slider's channel stays from its rectangle's ends, and how far apart in height two
    // boxes may stand and still make one row, in dialog units.
    constexpr int kSliderInset = 4;
    constexpr int kRowSlack = 3;
    // The room a static text that grows leaves before the next control.
    constexpr int kGrowthGap = 1;

    struct Placed
    {
        const res::ControlTemplate *control;
        QWidget *widget;
    };

    bool IsBox(const res::ControlTemplate &control)
    {
        return control.kind == ControlKind::ListCombo || control.kind == ControlKind::EditCombo
            || control.kind == ControlKind::EditBox;
    }

    bool IsRowLabel(const Placed &placed)
    {
        const res::ControlTemplate &control = *placed.control;
        return control.kind == ControlKind::StaticText && (control.style & res::kVCentred)
            && !(control.style & res::kSunken) && !QString::fromUtf8(control.text).contains('\n');
    }

    int CentreY(const QRect &rect)
    {
        return rect.top() + rect.height() / 2;
    }

    // The template puts the boxes of one row a dialog unit apart in places, and the closed
    // height of a combo box is the style's: lined up as given, their texts would stand on
    // baselines some pixels apart. The row takes its first box's top and its tallest box's
    // height, and its labels are centred on it.
    void AlignRows(const std::vector<Placed> &placed, const CDialogUnits &units)
    {
        std::vector<bool> inRow(placed.size(), false);
        for (std::size_t first = 0; first < placed.size(); ++first) {
            if (!IsBox(*placed[first].control) || inRow[first]) {
                continue;
            }
            const QRect anchor = placed[first].widget->geometry();
            std::vector<std::size_t> boxes;
            int height = 0;
            for (std::size_t i = first; i < placed.size(); ++i) {
                const QRect box = placed[i].widget->geometry();
                if (IsBox(*placed[i].control) && !inRow[i]
                    && std::abs(CentreY(box) - CentreY(anchor)) <= units.Y(kRowSlack)) {
                    inRow[i] = true;
                    boxes.push_back(i);
                    height = std::max(height, box.height());
                }
            }
            const int top = anchor.top();
            for (std::size_t i : boxes) {
                QWidget &box = *placed[i].widget;
                box.setGeometry(box.x(), top, box.width(), height);
            }
            for (const Placed &label : placed) {
                const QRect rect = label.widget->geometry();
                if (IsRowLabel(label) && CentreY(rect) >= top && CentreY(rect) < top + height) {
                    label.widget->move(rect.x(), top + (height - rect.height()) / 2);
                }
            }
        }
    }

    // The room `widget` leaves its text, and the width its text needs; for controls without a
    // text of their own, both 0.
    std::pair<int, int> TextRoom(QWidget &widget)
    {
        if (auto *label = qobject_cast<CStaticText *>(&widget)) {
            int needed = 0;
            for (const QString &line : label->text().split(QLatin1Char('\n'))) {
                needed = std::max(needed, label->fontMetrics().horizontalAdvance(line));
            }
            return {label->TextRect().width(), needed};
        }
        if (auto *check = qobject_cast<QCheckBox *>(&widget)) {
            QStyleOptionButton option;
            option.initFrom(check);
            option.text = check->text();
            const QRect room =
                check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
            return {room.width(), check->fontMetrics().horizontalAdvance(check->text())};
        }
        return {0, 0};
    }

    // The font here is not the one the template was drawn with, nor always the language: a text
    // that does not fit its rectangle here would be clipped. The rectangle of a static text or a
    // check box grows into the free room on its right, then, if that is not enough, on its left;
    // nothing else moves.
    void FitTexts(const std::vector<Placed> &placed, int dialogWidth, const CDialogUnits &units)
    {
        for (const Placed &text : placed) {
            if (text.control->kind != ControlKind::StaticText
                && text.control->kind != ControlKind::CheckBox) {
                continue;
            }
            const auto [room, needed] = TextRoom(*text.widget);
            if (needed <= room) {
                continue;
            }
            // A text that did not fit is not set flush against its neighbour either.
            int missing = needed - room + units.X(kGrowthGap);
            const QRect rect = text.widget->geometry();
            int rightLimit = dialogWidth;
            int leftLimit = 0;
            for (const Placed &other : placed) {
                const QRect neighbour = other.widget->geometry();
                if (other.widget == text.widget || other.control->kind == ControlKind::GroupBox
                    || (other.control->style & res::kHidden) || neighbour.top() > rect.bottom()
                    || neighbour.bottom() < rect.top()) {
                    continue;
                }
                if (neighbour.left() > rect.left()) {
                    rightLimit = std::min(rightLimit, neighbour.left() - units.X(kGrowthGap));
                } else if (neighbour.right() < rect.left()) {
                    leftLimit = std::max(leftLimit, neighbour.right() + 1 + units.X(kGrowthGap));
                }
            }
            const int right =
                std::max(rect.width(), std::min(rect.width() + missing, rightLimit - rect.x()))
                - rect.width();
            missing -= right;
            const int left = missing > 0 ? std::max(0, std::min(missing, rect.x() - leftLimit)) : 0;
            text.widget->setGeometry(
                rect.x() - left, rect.y(), rect.width() + left + right, rect.height());
        }
    }

} // namespace

void BuildDialog(QDialog &dialog, const res::DialogTemplate &dialogTemplate)
{
    const QFont font = DialogFont(dialogTemplate);
    dialog.setFont(font);
    dialog.setWindowTitle(QCoreApplication::translate(res::kTextContext, dialogTemplate.caption));
    dialog.setProperty("dialogId", dialogTemplate.id);
    const CDialogUnits units(font);

    std::vector<Placed> placed;
    QWidget *previousTabStop = nullptr;
    int unnamed = 0;
    for (const res::ControlTemplate &control : dialogTemplate.controls) {
        QWidget *widget = CreateControl(control, dialog);
        widget->setObjectName(control.id == res::kNoId
                ? QStringLiteral("static_%1").arg(unnamed++)
                : QStringLiteral("control_%1").arg(control.id));
        widget->setProperty("controlId", control.id);
        QRect rect(units.X(control.x), units.Y(control.y), units.X(control.width),
            units.Y(control.height));
        if (control.kind == ControlKind::ListCombo || control.kind == ControlKind::EditCombo) {
            // The template's height includes the dropped list; the closed box is one line high.
            rect.setHeight(std::max(widget->sizeHint().height(), units.Y(12)));
        }
        if (control.kind == ControlKind::Slider) {
            // The style draws the channel from edge to edge, against the dialog's border.
            rect.adjust(units.X(kSliderInset), 0, -units.X(kSliderInset), 0);
        }
        widget->setGeometry(rect);
        widget->setVisible(!(control.style & res::kHidden));
        if (control.style & res::kTabStop) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (previousTabStop) {
                QWidget::setTabOrder(previousTabStop, widget);
            }
            previousTabStop = widget;
        } else if (control.kind != ControlKind::EditCombo && control.kind != ControlKind::EditBox) {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        placed.push_back({&control, widget});
    }
    AlignRows(placed, units);
    const int dialogWidth = units.X(dialogTemplate.width);
    FitTexts(placed, dialogWidth, units);
    // Group boxes only frame their neighbours: keep them below, so they never take their clicks.
    for (QGroupBox *group :
        dialog.findChildren<QGroupBox *>(QString(), Qt::FindDirectChildrenOnly)) {
        group->lower();
    }
    dialog.setFixedSize(dialogWidth, units.Y(dialogTemplate.height));
}

QWidget *ControlWidget(const QWidget &dialog, int id)
{
    return dialog.findChild<QWidget *>(
        QStringLiteral("control_%1").arg(id), Qt::FindDirectChildrenOnly);
}

namespace {

    // The product's name, as the main dialog's caption shows it, whatever the executable is called.
    QString CaptionOr(const QString &caption)
    {
        return caption.isEmpty() ? QStringLiteral("Trelvo") : caption;
    }

} // namespace

void ShowMessage(QWidget *parent, const QString &text, const QString &caption)
{
    QMessageBox box(QMessageBox::NoIcon, CaptionOr(caption), text, QMessageBox::Ok, parent);
    box.exec();
}

QMessageBox *ShowNotice(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::NoIcon, CaptionOr({}), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    return box;
}

} // namespace ui
