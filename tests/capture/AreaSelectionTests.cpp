#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "capture/AreaSelection.h"
#include "image/WorkingBitmap.h"

using capture::CAreaSelection;
using State = capture::CAreaSelection::State;

namespace {

// What the user does on the frozen screen, one gesture after another.
struct Gesture
{
    enum Kind
    {
        Press,
        Move,
        Release,
        Cancel
    } kind;
    int x = 0, y = 0;
};

struct SelectionCase
{
    const char *name;
    std::vector<Gesture> gestures;
    State state;
    platform::Rect area; // Area() at the end
};

void PrintTo(const SelectionCase &c, std::ostream *os)
{
    *os << c.name;
}

class AreaSelection : public ::testing::TestWithParam<SelectionCase>
{ };

// On a screen of 1000 × 700 pixels that begins at (-200, 0), as a monitor left of the primary
// one makes the root window's picture begin.
TEST_P(AreaSelection, EndsAsTheGesturesSay)
{
    const SelectionCase &c = GetParam();
    CAreaSelection selection({-200, 0, 800, 700});
    for (const Gesture &g : c.gestures) {
        switch (g.kind) {
        case Gesture::Press:
            selection.Press(g.x, g.y);
            break;
        case Gesture::Move:
            selection.Move(g.x, g.y);
            break;
        case Gesture::Release:
            selection.Release(g.x, g.y);
            break;
        case Gesture::Cancel:
            selection.Cancel();
            break;
        }
    }
    EXPECT_EQ(selection.Now(), c.state);
    EXPECT_EQ(selection.Area(), c.area)
        << selection.Area().left << "," << selection.Area().top << " " << selection.Area().right
        << "," << selection.Area().bottom;
    EXPECT_EQ(selection.Over(), c.state == State::Taken || c.state == State::Cancelled);
}

using G = Gesture;
INSTANTIATE_TEST_SUITE_P(Gestures, AreaSelection,
    ::testing::Values(
        SelectionCase{"down right", {{G::Press, 10, 20}, {G::Move, 50, 60}, {G::Release, 110, 70}},
            State::Taken, {10, 20, 110, 70}},
        SelectionCase{"up left", {{G::Press, 110, 70}, {G::Release, 10, 20}}, State::Taken,
            {10, 20, 110, 70}},
        SelectionCase{"up right", {{G::Press, 10, 70}, {G::Release, 110, 20}}, State::Taken,
            {10, 20, 110, 70}},
        SelectionCase{"down left", {{G::Press, 110, 20}, {G::Release, 10, 70}}, State::Taken,
            {10, 20, 110, 70}},
        SelectionCase{"on the left monitor", {{G::Press, -150, 5}, {G::Release, -100, 9}},
            State::Taken, {-150, 5, -100, 9}},
        SelectionCase{
            "dragging", {{G::Press, 10, 20}, {G::Move, 40, 30}}, State::Dragging, {10, 20, 40, 30}},
        // Held to the screen: the pointer of a drag may leave it on a desktop of several
        // monitors of unequal size.
        SelectionCase{"past every edge", {{G::Press, -500, -40}, {G::Release, 5000, 900}},
            State::Taken, {-200, 0, 800, 700}},
        SelectionCase{"past the bottom right", {{G::Press, 700, 650}, {G::Release, 900, 750}},
            State::Taken, {700, 650, 800, 700}},
        // A click is no rectangle: the selection waits for a drag, and one can follow.
        SelectionCase{"click", {{G::Press, 10, 20}, {G::Release, 10, 20}}, State::Waiting, {}},
        SelectionCase{"click with a tremble",
            {{G::Press, 10, 20}, {G::Move, 12, 18}, {G::Release, 12, 22}}, State::Waiting, {}},
        SelectionCase{"drag after a click",
            {{G::Press, 10, 20}, {G::Release, 10, 20}, {G::Press, 30, 40}, {G::Release, 60, 80}},
            State::Taken, {30, 40, 60, 80}},
        SelectionCase{"just past the slop",
            {{G::Press, 10, 20}, {G::Release, 10 + CAreaSelection::kClickSlop, 20 + 1}},
            State::Taken, {10, 20, 10 + CAreaSelection::kClickSlop, 21}},
        SelectionCase{"a line holds no pixel", {{G::Press, 10, 20}, {G::Release, 300, 20}},
            State::Waiting, {}},
        SelectionCase{"wholly off the screen", {{G::Press, 900, 10}, {G::Release, 990, 90}},
            State::Waiting, {}},
        SelectionCase{"release without a press", {{G::Release, 50, 50}}, State::Waiting, {}},
        SelectionCase{"cancel before", {{G::Cancel}}, State::Cancelled, {}},
        SelectionCase{"cancel while dragging", {{G::Press, 10, 20}, {G::Move, 90, 90}, {G::Cancel}},
            State::Cancelled, {}},
        SelectionCase{"nothing after the end",
            {{G::Press, 10, 20}, {G::Release, 110, 70}, {G::Cancel}, {G::Press, 0, 0},
                {G::Release, 500, 500}},
            State::Taken, {10, 20, 110, 70}},
        SelectionCase{"a second press while dragging is ignored",
            {{G::Press, 10, 20}, {G::Press, 400, 400}, {G::Release, 110, 70}}, State::Taken,
            {10, 20, 110, 70}}));

// A bitmap whose pixel (x, y) is (x, y, x + y) in R, G, B, for pictures up to 256 pixels.
std::unique_ptr<image::CWorkingBitmap> Pattern(int width, int height)
{
    auto bitmap = image::CWorkingBitmap::Create(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = bitmap->PictureRow(y);
        for (int x = 0; x < width; ++x) {
            row[x * 3 + 0] = static_cast<std::uint8_t>(x + y);
            row[x * 3 + 1] = static_cast<std::uint8_t>(y);
            row[x * 3 + 2] = static_cast<std::uint8_t>(x);
        }
    }
    return bitmap;
}

// The frame is the screen the picture shows, beginning at (-20, 10): an area is cut out of it at
// its own place, with what lies off the picture left out.
TEST(CropBitmap, CutsTheAreaAtItsPlaceOnTheScreen)
{
    const auto picture = Pattern(100, 80);
    const platform::Rect frame{-20, 10, 80, 90};
    struct Case
    {
        platform::Rect area;
        platform::Rect expected; // in the picture's own coordinates; empty: no bitmap
    };
    const Case cases[] = {
        {{0, 20, 30, 25}, {20, 10, 50, 15}},
        {{-20, 10, 80, 90}, {0, 0, 100, 80}},
        {{-50, 0, -10, 15}, {0, 0, 10, 5}},
        {{70, 85, 200, 200}, {90, 75, 100, 80}},
        {{80, 10, 90, 20}, {}},
        {{0, 20, 0, 40}, {}},
    };
    for (const Case &c : cases) {
        const auto cut = capture::CropBitmap(*picture, frame, c.area);
        if (c.expected.Width() <= 0) {
            EXPECT_EQ(cut, nullptr) << c.area.left << "," << c.area.top;
            continue;
        }
        ASSERT_NE(cut, nullptr) << c.area.left << "," << c.area.top;
        ASSERT_EQ(cut->Width(), c.expected.Width());
        ASSERT_EQ(cut->Height(), c.expected.Height());
        for (int y = 0; y < cut->Height(); ++y) {
            for (int x = 0; x < cut->Width(); ++x) {
                const std::uint8_t *got = cut->PictureRow(y) + x * 3;
                const std::uint8_t *want =
                    picture->PictureRow(c.expected.top + y) + (c.expected.left + x) * 3;
                ASSERT_EQ(std::vector<int>(got, got + 3), std::vector<int>(want, want + 3))
                    << x << "," << y;
            }
        }
    }
}

} // namespace
