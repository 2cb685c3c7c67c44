/*
 * Tests how the folder of the last written file is found and shown. FolderNameOf takes the last
 * folder of a path. COutputFolderPresenter raises the first window, top first, whose title holds
 * that name, and otherwise asks the desktop to open a folder. A CFakeDesktop supplies the window
 * list and records what is raised and opened. SearchWindowProc reads the name from
 * g_strSearchTitle and leaves its find in g_hFoundWnd, so these globals are part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include "fakes/FakeDesktop.h"
#include "shell/OutputFolder.h"

using namespace shell;
using testing_support::CFakeDesktop;

namespace {

struct NameCase
{
    const char *path;
    const char *name;
};

// Lets gtest show each case by its path in failure messages.
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << "'" << c.path << "'";
}

class FolderName : public ::testing::TestWithParam<NameCase>
{ };

TEST_P(FolderName, IsTheLastFolderOfThePath)
{
    EXPECT_EQ(FolderNameOf(GetParam().path), GetParam().name);
}

// A file directly under the root gives "/", and a bare file name or an empty path gives an empty
// name.
INSTANTIATE_TEST_SUITE_P(Table, FolderName,
    ::testing::Values(
        NameCase{"/home/u/Marnoth/縮小画像フォルダ/IMG_0001s.jpg", "縮小画像フォルダ"},
        NameCase{"/ソフト/a.jpg", "ソフト"}, NameCase{"/x.jpg", "/"},
        NameCase{"media/x.jpg", "media"}, NameCase{"x.jpg", ""}, NameCase{"", ""}));

struct PresentCase
{
    const char *what;
    bool sameFolder;
    const char *path; // the file written last
    platform::WindowId raised; // kNoWindow: none
    const char *opened; // "": none
};

void PrintTo(const PresentCase &c, std::ostream *os)
{
    *os << c.what;
}

class ShowOutputFolder : public ::testing::TestWithParam<PresentCase>
{ };

// Windows top first: the dialog, a file manager on another folder, the folder's own window and a
// later one whose title also holds the name.
TEST_P(ShowOutputFolder, RaisesTheFirstWindowHoldingTheFolderNameElseOpensTheFolder)
{
    const PresentCase &c = GetParam();
    CFakeDesktop desktop;
    desktop.windows = {{11, "Trelvo", {}}, {12, "Photos - File Manager", {}},
        {13, "縮小画像フォルダ", {}}, {14, "Copy of 縮小画像フォルダ", {}}};
    COutputFolderPresenter presenter(desktop);
    job::JobParams params;
    params.sameFolder = c.sameFolder;
    params.outputFolder = "/home/u/Marnoth/縮小画像フォルダ";

    // With no matching title, sameFolder picks the folder to open: the photo's own folder when
    // set, the output folder otherwise.
    presenter.ShowOutputFolder(c.path, params);

    EXPECT_EQ(presenter.m_hFolderWnd, c.raised);
    EXPECT_EQ(desktop.raised,
        c.raised == platform::kNoWindow ? std::vector<platform::WindowId>{}
                                        : std::vector<platform::WindowId>{c.raised});
    EXPECT_EQ(desktop.opened,
        *c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
    // The presenter leaves the searched name in the shared global, so it must equal the folder
    // name of the written path.
    EXPECT_EQ(g_strSearchTitle, FolderNameOf(c.path));
}

// "/as.jpg" searches for "/", which no title holds, so the root folder is opened; "PHOTOS" misses
// "Photos - File Manager" because the match is case-sensitive.
INSTANTIATE_TEST_SUITE_P(Table, ShowOutputFolder,
    ::testing::Values(PresentCase{"first match, nothing opened", false,
                          "/home/u/Marnoth/縮小画像フォルダ/as.jpg", 13, ""},
        PresentCase{"any window may match, even the dialog", true, "/pics/Trelvo/as.jpg", 11, ""},
        PresentCase{"case-sensitive match", true, "/media/PHOTOS/as.jpg", platform::kNoWindow,
            "/media/PHOTOS"},
        PresentCase{"empty name matches the first window", false, "as.jpg", 11, ""},
        PresentCase{"no match opens the output folder", false, "/elsewhere/Trip/as.jpg",
            platform::kNoWindow, "/home/u/Marnoth/縮小画像フォルダ"},
        PresentCase{"no match beside the photos opens their folder", true, "/media/Trip/as.jpg",
            platform::kNoWindow, "/media/Trip"},
        PresentCase{"a file in the root folder", true, "/as.jpg", platform::kNoWindow, "/"}));

TEST(FindWindowByTitle, EmptyTextMatchesTheFirstWindow)
{
    CFakeDesktop desktop;
    desktop.windows = {{11, "Trelvo", {}}, {12, "x", {}}};
    // Every title holds the empty text, so the search stops at the top window.
    EXPECT_EQ(FindWindowByTitle(desktop, ""), 11u);
}

TEST(SearchWindowProc, ActsOnlyOnItsTag)
{
    CFakeDesktop desktop;
    desktop.windows = {{5, "abc", {}}};
    g_strSearchTitle = "b";
    g_hFoundWnd = platform::kNoWindow;
    // With another tag the window is skipped and true continues the walk; with kSearchTag the
    // title "abc" holds "b", so the window is stored and false ends the walk.
    EXPECT_TRUE(SearchWindowProc(desktop, 5, 1));
    EXPECT_EQ(g_hFoundWnd, platform::kNoWindow);
    EXPECT_FALSE(SearchWindowProc(desktop, 5, kSearchTag));
    EXPECT_EQ(g_hFoundWnd, 5u);
}

} // namespace
