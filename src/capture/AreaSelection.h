#pragma once

#include <memory>

#include "platform/IDesktop.h"

namespace image {
class CWorkingBitmap;
}

namespace capture {

// The rectangle that the user drags out over a frozen picture of the screen, in the screen's
// pixels: press, drag in any direction, release. Points are the corners between pixels, so a
// drag from (10, 10) to (20, 15) takes 10 × 5 pixels; a point off the screen is held to its edge.
// A release that has not moved by kClickSlop from the press is a click, not a rectangle: the
// selection waits for a drag again, since a click on a frozen picture is most likely a drag begun
// too hastily, and throwing the picture away for it would make the user start over. Esc and a
// right click cancel.
class CAreaSelection
{
public:
    enum class State
    {
        Waiting, // for the press that begins a drag
        Dragging,
        Taken, // Area() is the user's rectangle
        Cancelled
    };
    // How far the pointer must move from the press, in screen pixels, for a drag.
    static constexpr int kClickSlop = 3;

    explicit CAreaSelection(const platform::Rect &screen);

    // Each does nothing in a state it does not belong to (a press while dragging, a release
    // without a press, anything after the end).
    void Press(int x, int y);
    void Move(int x, int y);
    void Release(int x, int y);
    void Cancel();

    State Now() const { return m_state; }
    bool Over() const { return m_state == State::Taken || m_state == State::Cancelled; }
    // The rectangle between the press and the pointer, held to the screen: the one dragged out
    // while Dragging, the one taken once Taken; empty otherwise.
    platform::Rect Area() const;
    const platform::Rect &Screen() const { return m_screen; }

private:
    int ClampX(int x) const;
    int ClampY(int y) const;

    platform::Rect m_screen;
    State m_state = State::Waiting;
    int m_pressX = 0, m_pressY = 0; // where the drag began, as the pointer was
    int m_x = 0, m_y = 0; // where the pointer is
};

// The pixels of `area` (in the coordinates of `frame`, the part of the screen that `picture`
// shows) as a new bitmap; null when the area holds no pixel of the picture or memory is short.
// Parts of the area outside the picture are left out.
std::unique_ptr<image::CWorkingBitmap> CropBitmap(
    const image::CWorkingBitmap &picture, const platform::Rect &frame, const platform::Rect &area);

} // namespace capture
