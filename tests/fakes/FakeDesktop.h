#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "image/WorkingBitmap.h"
#include "platform/IDesktop.h"

namespace testing_support {

// A scripted desktop: windows with titles and rectangles, top first, one colour for the whole
// screen; records what was raised and opened.
class CFakeDesktop : public platform::IDesktop
{
public:
    struct Window
    {
        platform::WindowId id;
        std::string title;
        platform::Rect rect;
    };

    platform::WindowId ForegroundWindow() override
    {
        ++foregroundQueries;
        return foreground;
    }
    std::vector<platform::WindowId> TopLevelWindows() override
    {
        std::vector<platform::WindowId> ids;
        for (const Window &window : windows) {
            ids.push_back(window.id);
        }
        return ids;
    }
    std::string WindowTitle(platform::WindowId id) override
    {
        ++titleReads;
        const Window *window = Find(id);
        return window ? window->title : std::string();
    }
    void RaiseWindow(platform::WindowId id) override
    {
        raised.push_back(id);
        auto it = std::find_if(
            windows.begin(), windows.end(), [id](const Window &w) { return w.id == id; });
        if (it != windows.end()) {
            std::rotate(windows.begin(), it, it + 1);
            foreground = id;
        }
    }
    bool WindowRect(platform::WindowId id, platform::Rect &rect) override
    {
        const Window *window = Find(id);
        if (window) {
            rect = window->rect;
        }
        return window != nullptr;
    }
    platform::Rect ScreenRect() override { return screen; }
    void OpenFolder(const std::string &folder) override { opened.push_back(folder); }
    platform::Capabilities Offers() const override { return capabilities; }
    void SetOwnWindow(QWindow *) override { ++ownWindowTold; }
    bool IsOwnWindow(platform::WindowId id) override
    {
        return id != platform::kNoWindow && id == own;
    }
    platform::Presence OwnWindowPresence() override
    {
        ++presenceQueries;
        if (ownShownQueries > 0) {
            --ownShownQueries;
            return platform::Presence::Shown;
        }
        return ownPresence;
    }
    void BeginGrab(const platform::Shot &shot, std::function<void(platform::Picture)> done) override
    {
        shots.push_back(shot);
        if (holdGrabs) {
            held = std::move(done);
            heldShot = shot;
            return;
        }
        done(Answer(shot));
    }
    void CancelGrab() override
    {
        if (held) {
            ++cancelledGrabs;
        }
        held = nullptr;
    }
    // Answers the grab that holdGrabs kept waiting, with the screen as it is now.
    void AnswerHeldGrab()
    {
        auto done = std::move(held);
        held = nullptr;
        if (done) {
            done(Answer(heldShot));
        }
    }

    // The picture: the screen's colour over the shot's rectangle, unless the desktop's own dialog
    // (a screen shot or a pick) answers otherwise.
    platform::Picture Answer(const platform::Shot &shot)
    {
        if (onGrab) {
            onGrab(shot);
        }
        if (shot.kind == platform::ShotKind::PickedWindow) {
            ++picks;
        }
        if (shot.kind != platform::ShotKind::Window && dialogAnswer != platform::Grab::Taken) {
            platform::Picture refused;
            refused.grab = dialogAnswer;
            refused.reason = dialogReason;
            return refused;
        }
        const platform::Rect rect = shot.kind == platform::ShotKind::Screen ? screen
            : shot.kind == platform::ShotKind::Window                       ? shot.rect
                                                                            : picked;
        return platform::GrabByFilling(
            rect, [this](const platform::Rect &area, image::CWorkingBitmap &into) {
                captured.push_back(area);
                for (int y = 0; y < area.Height(); ++y) {
                    std::uint8_t *row = into.PictureRow(y);
                    for (int x = 0; x < area.Width(); ++x) {
                        const Rgb pixel =
                            paint ? paint(area.left + x, area.top + y) : Rgb{red, green, blue};
                        row[x * 3 + 0] = pixel.b;
                        row[x * 3 + 1] = pixel.g;
                        row[x * 3 + 2] = pixel.r;
                    }
                }
                return true;
            });
    }

    const Window *Find(platform::WindowId id) const
    {
        auto it = std::find_if(
            windows.begin(), windows.end(), [id](const Window &w) { return w.id == id; });
        return it == windows.end() ? nullptr : &*it;
    }

    struct Rgb
    {
        std::uint8_t r, g, b;
    };

    std::vector<Window> windows;
    platform::WindowId foreground = platform::kNoWindow;
    platform::Rect screen{0, 0, 640, 480};
    std::uint8_t red = 0, green = 0, blue = 0;
    // When set, the screen's pixel at (x, y) in screen coordinates, in place of the one colour.
    std::function<Rgb(int x, int y)> paint;
    platform::Capabilities capabilities{platform::Capability::TellsForeground};
    // The program's own window, and how the desktop reports it: Shown for the next
    // `ownShownQueries` questions, then `ownPresence`.
    platform::WindowId own = platform::kNoWindow;
    int ownShownQueries = 0;
    platform::Presence ownPresence = platform::Presence::Gone;
    // Grabs wait for AnswerHeldGrab, as a portal's answer waits for the desktop; `onGrab` sees the
    // screen at the moment the picture is taken.
    bool holdGrabs = false;
    std::function<void(const platform::Shot &)> onGrab;
    // A desktop that takes its own shots: what its dialog answers, and the window the user picks.
    platform::Grab dialogAnswer = platform::Grab::Taken;
    std::string dialogReason;
    platform::Rect picked{0, 0, 30, 20};

    std::vector<platform::WindowId> raised;
    std::vector<std::string> opened;
    std::vector<platform::Rect> captured;
    std::vector<platform::Shot> shots;
    int titleReads = 0;
    int foregroundQueries = 0;
    int picks = 0;
    int ownWindowTold = 0;
    int presenceQueries = 0;
    int cancelledGrabs = 0;

private:
    std::function<void(platform::Picture)> held;
    platform::Shot heldShot;
};

} // namespace testing_support
