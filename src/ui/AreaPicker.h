#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QWidget>

#include "capture/AreaSelection.h"
#include "capture/Capture.h"

namespace image {
class CWorkingBitmap;
}

namespace ui {

// `bitmap` as a new 32-bit image of its size; null when memory is short.
QImage BitmapToImage(const image::CWorkingBitmap &bitmap);

// The full-screen window of an area shot: the frozen picture of the screen with a crosshair,
// where the user drags out a rectangle (its size in pixels beside it, the rest dimmed); a
// release takes it, Esc or a right click cancels. It covers the whole desktop, every monitor,
// and hands over the rectangle in the screen's own pixels however the desktop scales windows.
class CAreaWindow : public QWidget
{
    Q_OBJECT

public:
    using Done = std::function<void(std::optional<platform::Rect>)>;

    // `picture` shows `frame` of the screen, one pixel of it per screen pixel; `done` gets the
    // outcome once, from the event loop.
    CAreaWindow(QImage picture, const platform::Rect &frame, Done done);
    ~CAreaWindow() override;

    // Covers the desktop and takes the keyboard and the pointer.
    void ShowOverDesktop();
    // No answer is given any more.
    void Forget() { m_done = nullptr; }
    const capture::CAreaSelection &Selection() const { return m_selection; }
    // The screen pixel corner at `local`, a point of the window in its own units.
    QPoint ToScreen(const QPointF &local) const;
    // What the window says until the drag begins.
    static QString Hint();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The selection has ended: the answer goes out once the event has been handled.
    void Answer();
    QRectF ToWindow(const platform::Rect &rect) const;

    QImage m_picture;
    capture::CAreaSelection m_selection;
    Done m_done;
    bool m_answered = false;
};

// The program's own area picker (see capture::IAreaPicker): one CAreaWindow at a time.
class CAreaPicker : public capture::IAreaPicker
{
public:
    CAreaPicker();
    ~CAreaPicker() override;
    CAreaPicker(const CAreaPicker &) = delete;
    CAreaPicker &operator=(const CAreaPicker &) = delete;

    void Begin(const image::CWorkingBitmap &screen, const platform::Rect &frame,
        std::function<void(std::optional<platform::Rect>)> done) override;
    void Close() override;

    // The window shown now, or null.
    CAreaWindow *Window() const { return m_window.get(); }

private:
    struct Deleter
    {
        void operator()(CAreaWindow *window) const;
    };
    std::unique_ptr<CAreaWindow, Deleter> m_window;
};

} // namespace ui
