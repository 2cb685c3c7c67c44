/*
 * Finds a window showing the folder of a written file by searching top-level window titles for
 * that folder's own name, and raises it, or else has the desktop open the folder. The callback
 * reads the text it looks for and writes its result through the two globals, so FindWindowByTitle
 * sets both before enumerating, and two searches must not run at once.
 */
#include "OutputFolder.h"

namespace shell {

std::string g_strSearchTitle;
platform::WindowId g_hFoundWnd = platform::kNoWindow;

bool SearchWindowProc(platform::IDesktop &desktop, platform::WindowId hwnd, long lParam)
{
    // Calls carrying any other tag are passed over and the enumeration goes on.
    if (lParam != kSearchTag) {
        return true;
    }
    // UTF-8 is self-synchronising: a byte match of whole characters never starts mid-character.
    if (desktop.WindowTitle(hwnd).find(g_strSearchTitle) != std::string::npos) {
        g_hFoundWnd = hwnd;
        return false;
    }
    return true;
}

platform::WindowId FindWindowByTitle(platform::IDesktop &desktop, std::string text)
{
    // Reset first, so a search that matches nothing answers kNoWindow rather than the previous
    // find.
    g_hFoundWnd = platform::kNoWindow;
    g_strSearchTitle = std::move(text);
    (void)desktop.EnumWindows([&desktop](platform::WindowId hwnd,
                                  long lParam) { return SearchWindowProc(desktop, hwnd, lParam); },
        kSearchTag);
    return g_hFoundWnd;
}

std::string FolderNameOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // Example: "/home/a/photo.jpg" gives folder "/home/a" and name "a"; "/x.jpg" gives an empty
    // folder here.
    const std::string folder = path.substr(0, slash);
    if (folder.empty()) {
        // The root folder has no name of its own; file managers title it "/".
        return "/";
    }
    const std::size_t parent = folder.rfind('/');
    return parent == std::string::npos ? folder : folder.substr(parent + 1);
}

void COutputFolderPresenter::FindFolderWindow(std::string path)
{
    m_hFolderWnd = FindWindowByTitle(m_desktop, FolderNameOf(path));
}

void COutputFolderPresenter::ShowOutputFolder(std::string path, const job::JobParams &params)
{
    FindFolderWindow(path);
    if (m_hFolderWnd != platform::kNoWindow) {
        m_desktop.RaiseWindow(m_hFolderWnd);
        return;
    }
    std::string folder;
    // When results go to the job's output folder, that folder is opened instead of the file's own.
    if (!params.sameFolder) {
        folder = params.outputFolder;
    } else {
        const std::size_t slash = path.rfind('/');
        // A slash at position 0 is a file in the root, whose folder is "/" rather than an empty
        // path.
        folder = slash == 0 ? "/" : path.substr(0, slash);
    }
    m_desktop.OpenFolder(folder);
}

} // namespace shell
