/*
 * Shows the frozen screen picture in a borderless, always-on-top window spread over every monitor,
 * and turns mouse and keyboard events into calls on a capture::CAreaSelection, which keeps the
 * rectangle in screen pixels. Window points pass through ToScreen on the way in, and screen
 * rectangles pass through ToWindow on the way out. Both conversions use the widget's device pixel
 * ratio and the window's top-left corner. Once the selection is over, Answer hides the window and
 * posts the result through a zero timer. CAreaPicker owns one window at a time, drops it when the
 * answer arrives and deletes it with deleteLater, so a window may be closed from inside its own
 * handlers.
 */
#include "AreaPicker.h"

#include <cmath>
#include <cstring>
#include <utility>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include "image/WorkingBitmap.h"

namespace ui {

namespace {

    // Translucent black laid over everything outside the chosen rectangle.
    constexpr QRgb kShade = qRgba(0, 0, 0, 120);
    // Logical units between the chosen rectangle and its size label.
    constexpr int kLabelGap = 6;

    // The whole desktop, every monitor, in the window system's logical units.
    QRect DesktopGeometry()
    {
        // Starts null; uniting a null rectangle with another yields the other, so the first
        // screen's geometry seeds the result.
        QRect all;
        for (const QScreen *screen : QGuiApplication::screens()) {
            all = all.united(screen->geometry());
        }
        return all;
    }

} // namespace

QImage BitmapToImage(const image::CWorkingBitmap &bitmap)
{
    QImage picture(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    // A null image here means the allocation failed; it is returned as is, so callers can test
    // isNull.
    if (picture.isNull()) {
        return picture;
    }
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t *from = bitmap.PictureRow(y);
        // Format_RGB32 holds one QRgb per pixel, so a scan line can be written as an array of
        // them.
        auto *to = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x, from += 3) {
            // Each source pixel is three bytes, the third taken as red and the first as blue; qRgb
            // makes the pixel opaque.
            to[x] = qRgb(from[2], from[1], from[0]);
        }
    }
    return picture;
}

CAreaWindow::CAreaWindow(QImage picture, const platform::Rect &frame, Done done)
    : QWidget(nullptr,
        Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
            | Qt::X11BypassWindowManagerHint)
    , m_picture(std::move(picture))
    , m_selection(frame)
    , m_done(std::move(done))
{
    setObjectName(QStringLiteral("areaWindow"));
    // paintEvent fills every pixel, starting with black, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    // Tracking makes mouseMoveEvent run on every pointer move, not only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

CAreaWindow::~CAreaWindow() = default;

void CAreaWindow::ShowOverDesktop()
{
    setGeometry(DesktopGeometry());
    show();
    raise();
    // Without a window manager's say the window takes the keyboard itself, for Esc.
    activateWindow();
    // Repeated from the event loop once the window is shown, and skipped when the selection has
    // already been answered or the window hidden; the grab sends every key here, so Esc arrives
    // even without focus.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && !m_answered) {
            activateWindow();
            grabKeyboard();
        }
    });
}

QPoint CAreaWindow::ToScreen(const QPointF &local) const
{
    // A uniform scale maps the desktop's logical units onto its pixels.
    const double ratio = devicePixelRatioF();
    // Example: ratio 1.5, window at (0, 0), local (10.2, 4) gives (15.3, 6), rounded to (15, 6); a
    // negative origin, from a monitor left of the primary one, is added before scaling.
    const QPointF global = local + QPointF(geometry().topLeft());
    return QPoint(static_cast<int>(std::lround(global.x() * ratio)),
        static_cast<int>(std::lround(global.y() * ratio)));
}

QRectF CAreaWindow::ToWindow(const platform::Rect &rect) const
{
    const double ratio = devicePixelRatioF();
    const QPointF origin(geometry().topLeft());
    // The inverse of ToScreen: divide by the ratio, then subtract the window's origin. With ratio
    // 2 and the window at 0, a rectangle at left 100 and width 50 lands at x 50 with width 25.
    return QRectF(rect.left / ratio - origin.x(), rect.top / ratio - origin.y(),
        rect.Width() / ratio, rect.Height() / ratio);
}

QString CAreaWindow::Hint()
{
    return tr("ドラッグして範囲を指定してください。Esc キーか右クリックで中止します。");
}

void CAreaWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // The picture is scaled into the selection's Screen() rectangle, converted to window units.
    painter.drawImage(ToWindow(m_selection.Screen()), m_picture);
    const platform::Rect area = m_selection.Area();
    const QRectF chosen = ToWindow(area);
    QPainterPath shade;
    shade.addRect(QRectF(rect()));
    // An empty area cuts no hole, so the whole window stays dimmed.
    if (area.Width() > 0 && area.Height() > 0) {
        QPainterPath hole;
        hole.addRect(chosen);
        shade = shade.subtracted(hole);
    }
    painter.fillPath(shade, QColor::fromRgba(kShade));
    if (m_selection.Now() == capture::CAreaSelection::State::Waiting) {
        const QString hint = Hint();
        QRect box = painter.fontMetrics().boundingRect(hint).adjusted(-10, -6, 10, 6);
        // Centred across the width, its centre one box height below the top.
        box.moveCenter(QPoint(width() / 2, box.height()));
        painter.fillRect(box, QColor(0, 0, 0, 200));
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, hint);
        return;
    }
    painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
    // The right and bottom edges are pulled in by one device pixel so the dashed line lies inside
    // the area.
    painter.drawRect(chosen.adjusted(0, 0, -1 / devicePixelRatioF(), -1 / devicePixelRatioF()));
    // The size in the screen's pixels, below the rectangle's right end, or above when there is
    // no room below.
    const QString size = QStringLiteral("%1 × %2").arg(area.Width()).arg(area.Height());
    QRect label = painter.fontMetrics().boundingRect(size).adjusted(-4, -2, 4, 2);
    label.moveTopRight(chosen.bottomRight().toPoint() + QPoint(0, kLabelGap));
    if (label.bottom() > height()) {
        label.moveBottomRight(chosen.topRight().toPoint() - QPoint(0, kLabelGap));
    }
    // Kept from running off the window's left edge when the area is near the desktop's left side.
    if (label.left() < 0) {
        label.moveLeft(0);
    }
    painter.fillRect(label, QColor(0, 0, 0, 200));
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, size);
}

void CAreaWindow::mousePressEvent(QMouseEvent *event)
{
    // A right press cancels at once and Answer reports it; after a left press, Answer returns
    // unless the selection says it is over.
    if (event->button() == Qt::RightButton) {
        m_selection.Cancel();
    } else if (event->button() == Qt::LeftButton) {
        const QPoint at = ToScreen(event->position());
        m_selection.Press(at.x(), at.y());
    }
    update();
    Answer();
}

void CAreaWindow::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = ToScreen(event->position());
    m_selection.Move(at.x(), at.y());
    update();
}

void CAreaWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint at = ToScreen(event->position());
        m_selection.Release(at.x(), at.y());
    }
    update();
    Answer();
}

void CAreaWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        m_selection.Cancel();
        Answer();
        return;
    }
    // Other keys get QWidget's default handling.
    QWidget::keyPressEvent(event);
}

void CAreaWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // The right button's press has cancelled already; the keyboard's menu key does the same.
    m_selection.Cancel();
    Answer();
    event->accept();
}

void CAreaWindow::Answer()
{
    // m_answered makes the answer go out once, however many events end the selection.
    if (!m_selection.Over() || m_answered) {
        return;
    }
    m_answered = true;
    // Undoes the grab taken in ShowOverDesktop before the window goes away.
    releaseKeyboard();
    hide();
    std::optional<platform::Rect> area;
    // Any state but Taken, such as a cancel, answers with no rectangle.
    if (m_selection.Now() == capture::CAreaSelection::State::Taken) {
        area = m_selection.Area();
    }
    // Posting lets the current handler return before done runs, since done may destroy this
    // window. m_done is moved into a local first, so a Forget during the call does not destroy the
    // function being run; the timer is dropped if the window is deleted first.
    QTimer::singleShot(0, this, [this, area] {
        if (m_done) {
            auto done = std::move(m_done);
            done(area);
        }
    });
}

void CAreaPicker::Deleter::operator()(CAreaWindow *window) const
{
    // Possibly from inside one of its own handlers.
    window->Forget();
    // Forget comes first so an answer still pending on the zero timer finds no callback;
    // deleteLater defers the delete to the event loop because the reset may run inside this
    // window's own handler or timer.
    window->releaseKeyboard();
    window->hide();
    window->deleteLater();
}

CAreaPicker::CAreaPicker() = default;

CAreaPicker::~CAreaPicker() = default;

void CAreaPicker::Begin(const image::CWorkingBitmap &screen, const platform::Rect &frame,
    std::function<void(std::optional<platform::Rect>)> done)
{
    // An earlier window goes without answering, as its Deleter forgets its callback.
    Close();
    m_window.reset(new CAreaWindow(BitmapToImage(screen), frame,
        [this, done = std::move(done)](std::optional<platform::Rect> area) {
            // The window is released before done runs, so Window() is null inside done.
            m_window.reset();
            done(area);
        }));
    m_window->ShowOverDesktop();
}

void CAreaPicker::Close()
{
    m_window.reset();
}

} // namespace ui
