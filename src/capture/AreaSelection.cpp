/*
 * Tracks the rectangle dragged over a frozen screen picture as a small state machine: Press moves
 * Waiting to Dragging, Move updates the pointer, and Release ends in Taken or back in Waiting.
 * Cancel ends in Cancelled unless the selection is already over. Area is computed from the press
 * and pointer points, clamped to the screen. CropBitmap copies that rectangle's pixels out of the
 * picture, row by row.
 */
#include "AreaSelection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/WorkingBitmap.h"

namespace capture {

CAreaSelection::CAreaSelection(const platform::Rect &screen)
    : m_screen(screen)
{ }

int CAreaSelection::ClampX(int x) const
{
    // The max keeps the upper bound from falling below the lower one, which std::clamp does not
    // allow. Example: a screen from 0 to 1920 maps x = -5 to 0 and x = 2000 to 1920.
    return std::clamp(x, m_screen.left, std::max(m_screen.left, m_screen.right));
}

int CAreaSelection::ClampY(int y) const
{
    return std::clamp(y, m_screen.top, std::max(m_screen.top, m_screen.bottom));
}

void CAreaSelection::Press(int x, int y)
{
    if (m_state != State::Waiting) {
        return;
    }
    m_state = State::Dragging;
    // Both points start at the press, so until the pointer moves Area is empty.
    m_pressX = m_x = x;
    m_pressY = m_y = y;
}

void CAreaSelection::Move(int x, int y)
{
    if (m_state != State::Dragging) {
        return;
    }
    m_x = x;
    m_y = y;
}

void CAreaSelection::Release(int x, int y)
{
    if (m_state != State::Dragging) {
        return;
    }
    Move(x, y);
    // Example: a press at (10, 10) released at (12, 11) moves under kClickSlop on both axes, so it
    // counts as a click.
    const bool moved =
        std::abs(m_x - m_pressX) >= kClickSlop || std::abs(m_y - m_pressY) >= kClickSlop;
    // Still Dragging at this point, so Area returns the clamped rectangle rather than an empty
    // one.
    const platform::Rect area = Area();
    // A line, or a drag wholly off the screen, holds no pixel: as good as a click.
    m_state = moved && area.Width() > 0 && area.Height() > 0 ? State::Taken : State::Waiting;
}

void CAreaSelection::Cancel()
{
    // Once Taken, the area is kept; a later Esc does not undo it.
    if (!Over()) {
        m_state = State::Cancelled;
    }
}

platform::Rect CAreaSelection::Area() const
{
    if (m_state != State::Dragging && m_state != State::Taken) {
        return {};
    }
    const int x0 = ClampX(m_pressX), x1 = ClampX(m_x);
    const int y0 = ClampY(m_pressY), y1 = ClampY(m_y);
    // Ordered so a drag in any direction works: a press at (20, 15) with the pointer at (10, 10)
    // gives {10, 10, 20, 15}.
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

std::unique_ptr<image::CWorkingBitmap> CropBitmap(
    const image::CWorkingBitmap &picture, const platform::Rect &frame, const platform::Rect &area)
{
    // The area is cut down to the frame and to the picture's real size, measured from the frame's
    // corner.
    const platform::Rect shown{std::max(area.left, frame.left), std::max(area.top, frame.top),
        std::min({area.right, frame.right, frame.left + picture.Width()}),
        std::min({area.bottom, frame.bottom, frame.top + picture.Height()})};
    if (shown.Width() <= 0 || shown.Height() <= 0) {
        return nullptr;
    }
    auto cut = image::CWorkingBitmap::CreateUninitialized(shown.Width(), shown.Height());
    if (!cut) {
        return nullptr;
    }
    for (int y = 0; y < shown.Height(); ++y) {
        // Three bytes per pixel, with offsets taken from the frame's origin. Example: frame.left
        // 100 and shown.left 110 start the row 30 bytes in.
        std::memcpy(cut->PictureRow(y),
            picture.PictureRow(shown.top - frame.top + y) + (shown.left - frame.left) * 3,
            static_cast<std::size_t>(shown.Width()) * 3);
    }
    return cut;
}

} // namespace capture
