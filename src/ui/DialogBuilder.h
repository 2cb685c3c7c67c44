#pragma once

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QString>

class QDialog;
class QMessageBox;
class QFontMetrics;
class QWidget;

namespace res {
struct DialogTemplate;
}

namespace ui {

// The dialog font: the template's families in order, at its point size.
QFont DialogFont(const res::DialogTemplate &dialog);

// Converts dialog units to pixels as Windows does: x × average character width / 4 and
// y × character height / 8, both measured on the dialog font.
class CDialogUnits
{
public:
    explicit CDialogUnits(const QFont &font);
    int X(int units) const { return units * m_baseX / 4; }
    int Y(int units) const { return units * m_baseY / 8; }

private:
    int m_baseX;
    int m_baseY;
};

// A static text control. With the path ellipsis on, a path too wide for the control is drawn
// without the middle of its parent folders, so that its last name stays whole; text() stays whole.
class CStaticText : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;
    void SetPathEllipsis(bool on);
    // The text as drawn: the whole text, or the path shortened to fit TextRect.
    QString ShownText() const;
    // Where the text is drawn: the contents, less the indent on both sides that a framed label
    // keeps between its frame and its text.
    QRect TextRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_pathEllipsis = false;
};

// A group box drawn as a dialog template means it: the frame's top line runs through the middle
// of the title's line, and the title sits on it a character in from the left.
class CGroupFrame : public QGroupBox
{
    Q_OBJECT

public:
    using QGroupBox::QGroupBox;
    // The frame's outer rectangle, in the box's coordinates; its lines are two pixels wide.
    QRect FrameRect() const;
    // Where the title is drawn, with the gap it cuts into the frame; empty without a title.
    QRect TitleRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// `path` as it fits into `width` pixels: whole when it fits, else with the end of its parent
// folders replaced by an ellipsis before the last '/', else shortened in its middle.
QString ElidePath(const QString &path, const QFontMetrics &metrics, int width);

// Creates the template's controls as children of `dialog`, sizes the dialog and sets its caption
// and font. Every control is found again by ControlById; ids shared by several controls (none in
// one dialog) and controls without id get the object name "control_<id>" or "static_<n>".
// Where the font would spoil the template's look, the rectangles give a little: boxes of one row
// share one top and height and the vertically centred labels beside them share their middle; a
// static text or check box whose text (in the language in use) is wider than its rectangle grows
// into the room its row leaves, to the right first, then to the left; a slider keeps its channel
// clear of its rectangle's ends, as a trackbar does. Texts are translated in the context
// res::kTextContext.
void BuildDialog(QDialog &dialog, const res::DialogTemplate &dialogTemplate);

// The control with `id`, or nullptr.
template <typename Widget> Widget *ControlById(const QWidget &dialog, int id);
QWidget *ControlWidget(const QWidget &dialog, int id);

template <typename Widget> Widget *ControlById(const QWidget &dialog, int id)
{
    return qobject_cast<Widget *>(ControlWidget(dialog, id));
}

// A message box with an OK button, owned by `parent`; with no caption, the application's name.
void ShowMessage(QWidget *parent, const QString &text, const QString &caption = {});

// The same message box, shown without waiting for it: the caller goes on, and the box deletes
// itself when the user closes it. It stays above other windows, so that a window opened after it
// (the file manager's) cannot hide it.
QMessageBox *ShowNotice(QWidget *parent, const QString &text);

} // namespace ui
