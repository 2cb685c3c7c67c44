#include "Capture.h"

#include <filesystem>

#include <sys/stat.h>

#include "image/PhotoImage.h"
#include "image/WorkingBitmap.h"

namespace capture {

const char kLostWindowMessage[] = "ウィンドウをもう一度指定してください。";

std::string CaptureName(const char *pattern, std::time_t when)
{
    std::tm local{};
    if (!localtime_r(&when, &local)) {
        return {};
    }
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, length);
}

std::string CapturePath(const std::string &folder, const std::string &name)
{
    return folder + "/" + name;
}

std::string UnusedCapturePath(const std::string &path)
{
    struct stat status;
    const std::size_t dot = path.rfind(".jpg");
    if (lstat(path.c_str(), &status) != 0 || dot == std::string::npos || dot + 4 != path.size()) {
        return path;
    }
    for (int n = 2;; ++n) {
        const std::string candidate = path.substr(0, dot) + "-" + std::to_string(n) + ".jpg";
        if (lstat(candidate.c_str(), &status) != 0) {
            return candidate;
        }
    }
}

bool CreateCaptureBitmap(std::unique_ptr<image::CWorkingBitmap> &bitmap, int width, int height)
{
    bitmap.reset(); // at most one capture bitmap at a time
    bitmap = image::CWorkingBitmap::Create(width, height);
    return bitmap != nullptr;
}

namespace {

    // The grab's picture, saved at `path`. Taken when written; else `reason` says why.
    platform::Grab SaveGrab(platform::Grab grab, image::CPhotoImage &image, const std::string &path,
        const job::JobParams &params, std::string &reason)
    {
        if (grab != platform::Grab::Taken) {
            return grab;
        }
        image.m_exif = 0;
        if (image.SaveJpeg(path, params.quality, image.m_captureBitmap.get(), params.color)
            != image::kSaved) {
            reason = image.LastError();
            return platform::Grab::Failed;
        }
        return platform::Grab::Taken;
    }

    platform::Grab GrabRectToFile(platform::IDesktop &desktop, image::CPhotoImage &image,
        const platform::Rect &rect, const std::string &path, const job::JobParams &params,
        std::string &reason)
    {
        return SaveGrab(
            desktop.GrabRect(rect, image.m_captureBitmap, reason), image, path, params, reason);
    }

} // namespace

bool CaptureRectToFile(platform::IDesktop &desktop, image::CPhotoImage &image,
    const platform::Rect &rect, const std::string &path, const job::JobParams &params,
    std::string &reason)
{
    return GrabRectToFile(desktop, image, rect, path, params, reason) == platform::Grab::Taken;
}

namespace {

    // The folder may have been removed while the dialog was open; it is made again, as at start.
    std::string NewCapturePath(
        const job::JobParams &params, const char *pattern, std::time_t when, std::string &reason)
    {
        std::error_code error;
        std::filesystem::create_directories(params.outputFolder, error);
        if (error) {
            reason = "cannot create " + params.outputFolder + ": " + error.message();
            return {};
        }
        return UnusedCapturePath(CapturePath(params.outputFolder, CaptureName(pattern, when)));
    }

    CaptureOutcome OutcomeOf(platform::Grab grab)
    {
        switch (grab) {
        case platform::Grab::Taken:
            return CaptureOutcome::Written;
        case platform::Grab::Cancelled:
            return CaptureOutcome::Cancelled;
        case platform::Grab::Failed:
            break;
        }
        return CaptureOutcome::Failed;
    }

    // `grab` fills the capture slot; the file is named first, so that a folder that cannot be
    // made is said before the desktop is asked for anything.
    CaptureResult CaptureInto(image::CPhotoImage &image, const job::JobParams &params,
        const char *pattern, std::time_t when,
        const std::function<platform::Grab(std::string &reason)> &grab)
    {
        CaptureResult result;
        result.path = NewCapturePath(params, pattern, when, result.reason);
        if (result.path.empty()) {
            return result;
        }
        const platform::Grab taken = grab(result.reason);
        if (taken != platform::Grab::Taken) {
            result.path.clear(); // no file was meant: the desktop gave no picture
        }
        result.outcome = OutcomeOf(SaveGrab(taken, image, result.path, params, result.reason));
        return result;
    }

} // namespace

CaptureResult TakeScreenShot(platform::IDesktop &desktop, image::CPhotoImage &image,
    const job::JobParams &params, std::time_t when)
{
    return CaptureInto(image, params, kScreenShotPattern, when,
        [&](std::string &reason) { return desktop.GrabScreen(image.m_captureBitmap, reason); });
}

CaptureResult TakeWindowShot(platform::IDesktop &desktop, image::CPhotoImage &image,
    const WindowShotTarget &target, const job::JobParams &params, std::time_t when,
    const std::function<void(int pauseMs)> &pause)
{
    CaptureResult result;
    if (target.window == platform::kNoWindow) {
        result.outcome = CaptureOutcome::NoTarget;
        return result;
    }
    // The title tells whether the window is still there; the window raised and captured is the
    // one remembered, not the one that matched.
    if (desktop.FindWindow(target.title) == platform::kNoWindow) {
        result.outcome = CaptureOutcome::LostWindow;
        return result;
    }
    desktop.RaiseWindow(target.window);
    pause(kWindowShotPauseMs);
    platform::Rect rect;
    if (!desktop.WindowRect(target.window, rect)) {
        result.reason = "the window has gone";
        return result;
    }
    return CaptureInto(image, params, kWindowShotPattern, when,
        [&](std::string &reason) { return desktop.GrabRect(rect, image.m_captureBitmap, reason); });
}

CaptureResult TakePickedWindowShot(platform::IDesktop &desktop, image::CPhotoImage &image,
    const job::JobParams &params, std::time_t when)
{
    return CaptureInto(image, params, kWindowShotPattern, when, [&](std::string &reason) {
        return desktop.GrabPickedWindow(image.m_captureBitmap, reason);
    });
}

void CForegroundTracker::Step(platform::IDesktop &desktop, platform::WindowId self)
{
    const platform::WindowId window = desktop.ForegroundWindow();
    if (window == platform::kNoWindow || window == self || window == m_pLastForeground) {
        return;
    }
    m_pCaptureWnd = window;
    m_pLastForeground = window;
    m_strCaptureTitle = desktop.WindowTitle(window);
}

} // namespace capture
