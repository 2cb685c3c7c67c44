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

bool CaptureRectToFile(platform::IDesktop &desktop, image::CPhotoImage &image,
    const platform::Rect &rect, const std::string &path, const job::JobParams &params,
    std::string &reason)
{
    if (!CreateCaptureBitmap(image.m_captureBitmap, rect.Width(), rect.Height())) {
        reason = rect.Width() > 0 && rect.Height() > 0 ? "not enough memory for the picture"
                                                       : "the window has no size";
        return false;
    }
    if (!desktop.CaptureRect(rect, *image.m_captureBitmap)) {
        reason = "the screen could not be read";
        return false;
    }
    image.m_exif = 0;
    if (image.SaveJpeg(path, params.quality, image.m_captureBitmap.get(), params.color)
        != image::kSaved) {
        reason = image.LastError();
        return false;
    }
    return true;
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

    CaptureResult CaptureInto(platform::IDesktop &desktop, image::CPhotoImage &image,
        const platform::Rect &rect, const job::JobParams &params, const char *pattern,
        std::time_t when)
    {
        CaptureResult result;
        result.path = NewCapturePath(params, pattern, when, result.reason);
        if (!result.path.empty()
            && CaptureRectToFile(desktop, image, rect, result.path, params, result.reason)) {
            result.outcome = CaptureOutcome::Written;
        }
        return result;
    }

} // namespace

CaptureResult TakeScreenShot(platform::IDesktop &desktop, image::CPhotoImage &image,
    const job::JobParams &params, std::time_t when)
{
    return CaptureInto(desktop, image, desktop.ScreenRect(), params, kScreenShotPattern, when);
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
    return CaptureInto(desktop, image, rect, params, kWindowShotPattern, when);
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
