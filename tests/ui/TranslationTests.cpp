/*
 * Checks that every text the program shows follows the session language. A Japanese LANG must give
 * the source texts byte for byte, and any other LANG must give a text in each place with no
 * Japanese character. The Translation fixture moves HOME and the settings into a temporary folder.
 * TextsUnder then sets LANG and makes the chosen language active. It builds the main dialog and
 * gathers, as (place, text) pairs in a fixed order, the dialog's texts, the menu entries, the
 * folder chooser title, the help message, the colour and About dialogs, a problem summary and
 * several single messages. The test compares those lists position by position, so the gathering
 * order and kJapanese must stay aligned.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include "QtTestEnvironment.h"
#include "capture/Capture.h"
#include "cli/Version.h"
#include "fakes/FakeDesktop.h"
#include "i18n/Language.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "shrink/ShrinkBatch.h"
#include "support/JapaneseText.h"
#include "support/TempDir.h"
#include "ui/AreaPicker.h"
#include "ui/BatchRunner.h"
#include "ui/ColorAdjustDlg.h"
#include "ui/MainDlg.h"

using namespace testing_support;

namespace {

// Where a text shows, and the text.
using Shown = std::vector<std::pair<std::string, QString>>;

// Appends the dialog's caption, then for each direct child its label text, button text or group
// box title, tagged with the dialog name and the child's object name. A child of any other kind
// adds only its tooltip, and grandchildren are not visited.
void AddDialogTexts(Shown &shown, const std::string &dialogName, const QWidget &dialog)
{
    shown.emplace_back(dialogName + " caption", dialog.windowTitle());
    // By name: the stacking order of the children is no concern here.
    QList<QWidget *> children =
        dialog.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // Sorting by object name fixes the order that the comparison relies on. QString's < compares
    // character by character, so control_2 sorts after control_1024, as it does in kJapanese.
    std::sort(children.begin(), children.end(),
        [](const QWidget *a, const QWidget *b) { return a->objectName() < b->objectName(); });
    for (QWidget *child : children) {
        const std::string where = dialogName + " " + child->objectName().toStdString();
        if (auto *label = qobject_cast<QLabel *>(child)) {
            shown.emplace_back(where, label->text());
        } else if (auto *button = qobject_cast<QAbstractButton *>(child)) {
            shown.emplace_back(where, button->text());
        } else if (auto *group = qobject_cast<QGroupBox *>(child)) {
            shown.emplace_back(where, group->title());
        }
        // An empty tooltip adds no entry. A tooltip that shows in one language only therefore
        // changes the list's length, which the size assertions catch.
        if (!child->toolTip().isEmpty()) {
            shown.emplace_back(where + " tooltip", child->toolTip());
        }
    }
}

// A batch with a photo of every kind of problem, and more of them than are listed.
shrink::BatchResult BatchWithEveryProblem()
{
    using shrink::PhotoStatus;
    // Nine photos in all. With the 7 that TextsUnder passes, the expected summary lists seven of
    // them, a.jpg to g.jpg, then ends with a line for the rest.
    shrink::BatchResult batch;
    // The expected summary quotes this reason untranslated inside its first, translated sentence.
    batch.threadShortfall = "only 1 of 2 jobs could be started: EAGAIN";
    batch.photos = {
        {"/in/a.jpg", "/out/as.jpg", PhotoStatus::LoadFailed, "is a folder", "", ""},
        {"/in/b.jpg", "/out/bs.jpg", PhotoStatus::SaveFailed, "disk full", "", ""},
        {"/in/c.jpg", "/in/cs.jpg", PhotoStatus::WouldReplaceSource, "", "", ""},
        {"/in/d.jpg", "/out/ds.jpg", PhotoStatus::Damaged, "", "premature end", ""},
        {"/in/e.jpg", "/out/es.jpg", PhotoStatus::Damaged, "", "", "bad profile"},
        {"/in/f.jpg", "/out/fs.jpg", PhotoStatus::Failed, "not enough memory", "", ""},
        {"/in/g.jpg", "/out/gs.jpg", PhotoStatus::Written, "", "premature end", "bad profile"},
        {"/in/h.jpg", "/out/hs.jpg", PhotoStatus::Written, "", "", "bad profile"},
        {"/in/i.jpg", "/out/is.jpg", PhotoStatus::Cancelled, "", "", ""},
    };
    return batch;
}

class Translation : public ::testing::Test
{
protected:
    // HOME points into the temporary folder for the length of the test and is set back in
    // TearDown.
    void SetUp() override
    {
        m_oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", m_dir.Path().c_str(), 1);
        m_store = std::make_unique<QSettings>(
            QString::fromStdString(m_dir.File("trelvo.conf")), QSettings::IniFormat);
        // Beside the originals: the path label shows no folder name, which is data, not text.
        m_store->setValue(QString::fromUtf8(settings::kSection) + "/SameFolder", 1);
        // Output goes to a folder inside the temporary one.
        m_store->setValue(QString::fromUtf8(settings::kSection) + "/CompressPath",
            QString::fromStdString(m_dir.File("out")));
        // A desktop that does not tell which window is in front: the window shot's tooltip.
        m_desktop.capabilities = {};
    }
    void TearDown() override
    {
        // Japanese is made active again, so tests that run later in the same process, such as
        // CaptureFailure, see the source texts.
        setenv("HOME", m_oldHome.c_str(), 1);
        i18n::UseLanguage(i18n::Language::Japanese);
    }

    // Every text the dialogs, menus, message boxes and summaries show, in the language chosen
    // for `lang` as the program chooses it at start.
    Shown TextsUnder(const char *lang)
    {
        // Under the usual locale rules, LANGUAGE, LC_ALL and LC_MESSAGES take precedence over
        // LANG. With them cleared, LANG alone decides.
        setenv("LANG", lang, 1);
        unsetenv("LANGUAGE");
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        EXPECT_TRUE(i18n::UseLanguage(i18n::ChooseLanguage(i18n::SessionEnvironment())));

        Shown shown;
        // A fresh dialog is built on each call after the language is set, so its texts come out in
        // that language.
        ui::CMainDlg dialog(*m_store, m_desktop);
        AddDialogTexts(shown, "main", dialog);
        // Separators carry no text and are skipped. The menu is deleted once its entries are read.
        QMenu *menu = dialog.CreateSystemMenu();
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator()) {
                shown.emplace_back("menu", action->text());
            }
        }
        delete menu;
        // Replaces the folder chooser, so BrowseForFolder records the title it would show and
        // opens nothing.
        dialog.m_chooseFolder = [&](QWidget *, const QString &title, const QString &) {
            shown.emplace_back("folder chooser", title);
            return QString();
        };
        std::string path = m_dir.File("out");
        dialog.BrowseForFolder(path);
        {
            MessageCatcher help;
            dialog.OnHelp();
            EXPECT_TRUE(help.Caught());
            shown.emplace_back("help", help.text);
            shown.emplace_back("help caption", help.caption);
        }
        {
            // Each dialog is built in its own scope with the main dialog as parent, so it is gone
            // before the next one is built.
            ui::CColorAdjustDlg colour(&dialog);
            AddDialogTexts(shown, "colour", colour);
        }
        {
            ui::CAboutDlg about(&dialog);
            AddDialogTexts(shown, "about", about);
        }
        shown.emplace_back("summary", ui::DescribeProblems(BatchWithEveryProblem(), 7));
        capture::CaptureResult failed;
        failed.path = "/out/shot.jpg";
        failed.reason = "not enough memory";
        shown.emplace_back("capture failure", ui::CaptureFailureText(failed));
        shown.emplace_back("area hint", ui::CAreaWindow::Hint());
        // These texts are looked up directly with their context and source text. Where a context
        // has no translation, Qt returns the source text, and the check for Japanese characters
        // then fails.
        shown.emplace_back("clipboard failure",
            QCoreApplication::translate(
                "ui::CMainDlg", "クリップボードにコピーできませんでした。"));
        shown.emplace_back(
            "lost window", QCoreApplication::translate("capture", capture::kLostWindowMessage));
        shown.emplace_back(
            "empty folder", QCoreApplication::translate("shrink", shrink::kEmptyFolderMessage));
        return shown;
    }

    CTempDir m_dir;
    std::string m_oldHome;
    std::unique_ptr<QSettings> m_store;
    CFakeDesktop m_desktop;
};

// The expected places and texts, in exactly the order TextsUnder records them. Any entry added or
// moved there must be mirrored here.
const Shown kJapanese = {
    {"main caption", "Trelvo"},
    {"main batchNote", ""},
    {"main cancelBatch", "中止"},
    {"main control_1", ""},
    {"main control_1000", ""},
    {"main control_1011", "出力パス設定"},
    {"main control_1012", "スクリーンショット"},
    {"main control_1012 tooltip", "Shift+クリックで範囲を指定して撮影"},
    {"main control_1015",
        "ここへドラッグアンドドロップで写真縮小できます。\n画面ショットはボタンをクリックします。"},
    {"main control_1016", "ウィンドウショット"},
    {"main control_1016 tooltip",
        "このデスクトップは前面のウィンドウをアプリに知らせません。"
        "クリックすると、デスクトップの画面で撮るウィンドウを選べます。"},
    {"main control_1021", "同じフォルダに作成"},
    {"main control_1022", "色相・彩度"},
    {"main control_1024", "色の詳細設定"},
    {"main control_2", ""},
    {"main static_0", "縮小率"},
    {"main static_1", "％"},
    {"main static_2", "画質"},
    {"main static_3", ""},
    {"main static_4", "変換の設定"},
    {"main static_5", "画面ショット"},
    {"menu", "閉じる(&C)"},
    {"menu", "バージョン情報 Trelvo(&A)..."},
    {"menu", "範囲を指定して撮影"},
    {"menu", "クリップボードにもコピー"},
    {"folder chooser", "保存パス選択"},
    {"help",
        "操作は簡単なのでヘルプはありませんよ、姉妹品「もるだす」のページも参照してくださいね。"},
    {"help caption", "お知らせ"},
    {"colour caption", "色相・彩度"},
    {"colour control_1", "OK"},
    {"colour control_2", "ｷｬﾝｾﾙ"},
    {"colour static_0", "　色相　（色合いを示します。度数で-180～180で指定)"},
    {"colour static_1", "　彩度　(色の鮮やかさを -100%～100%で指定）"},
    {"colour static_2", "　明度　（明るさを -100%～100%で指定）"},
    {"colour static_3", "％"},
    {"colour static_4", "％"},
    {"colour static_5", "度"},
    {"about caption", "バージョン情報 Trelvo"},
    {"about control_1", "OK"},
    {"about static_0", ""},
    // The About box's lines follow the language too, with the version of --version.
    {"about static_1", QString::fromUtf8("Trelvo バージョン ") + cli::kVersion},
    {"about static_2", "Independent JPEG Group の JPEG ライブラリを使用\nMIT ライセンス"},
    {"summary",
        "処理に使うスレッドの一部を起動できませんでした（only 1 of 2 jobs could be started: "
        "EAGAIN）。\n"
        "8 枚中 6 枚の写真を書き出せませんでした。\n"
        "8 枚中 1 枚の写真は壊れたデータから書き出しました。\n"
        "8 枚中 1 枚の写真は色プロファイルを使えないため、色を変換せずに書き出しました。\n"
        "\n"
        "・a.jpg: 読み込めません（is a folder）\n"
        "・b.jpg: 保存できません（disk full）\n"
        "・c.jpg: 同じドロップの写真 cs.jpg を上書きしてしまうため書き出しません\n"
        "・d.jpg: データが壊れているため書き出しません（premature end）\n"
        "・e.jpg: 色プロファイルを使えないため書き出しません（bad profile）\n"
        "・f.jpg: 処理できません（not enough memory）\n"
        "・g.jpg: 壊れたデータから書き出しました（premature end）、"
        "色を変換せずに書き出しました（bad profile）\n"
        "ほか 1 枚"},
    {"capture failure", "キャプチャを保存できませんでした。\n/out/shot.jpg\nnot enough memory"},
    {"area hint", "ドラッグして範囲を指定してください。Esc キーか右クリックで中止します。"},
    {"clipboard failure", "クリップボードにコピーできませんでした。"},
    {"lost window", "ウィンドウをもう一度指定してください。"},
    {"empty folder", "フォルダにJPGファイルが無いか、写真ファイル以外を指定されました。"},
};

// A Japanese desktop sees today's texts byte for byte; any other sees every one of them in
// English, without a Japanese character left.
TEST_F(Translation, JapaneseDesktopsSeeTheSourceTextsOthersEnglishOnly)
{
    // Sizes are asserted first so the indexed loop stays in range. Each text is compared as UTF-8
    // bytes, with its place named on failure.
    const Shown japanese = TextsUnder("ja_JP.UTF-8");
    ASSERT_EQ(japanese.size(), kJapanese.size());
    for (std::size_t i = 0; i < japanese.size(); ++i) {
        EXPECT_EQ(japanese[i].first, kJapanese[i].first);
        EXPECT_EQ(japanese[i].second.toStdString(), kJapanese[i].second.toStdString())
            << japanese[i].first;
    }

    // The C locale is included too, so a session with no language set must also show no Japanese.
    for (const char *lang : {"en_US.UTF-8", "de_DE.UTF-8", "C"}) {
        SCOPED_TRACE(lang);
        const Shown english = TextsUnder(lang);
        ASSERT_EQ(english.size(), japanese.size());
        for (std::size_t i = 0; i < english.size(); ++i) {
            const std::string &where = english[i].first;
            EXPECT_EQ(where, japanese[i].first);
            EXPECT_FALSE(HasJapanese(english[i].second))
                << where << ": " << english[i].second.toStdString();
            // A place that is empty in Japanese, such as main static_3, must stay empty, and a
            // filled one must stay filled.
            EXPECT_EQ(english[i].second.isEmpty(), japanese[i].second.isEmpty()) << where;
        }
    }
}

// A capture error names the file it meant to write once, whether or not the reason names it.
TEST(CaptureFailure, NamesItsPathOnce)
{
    struct Case
    {
        const char *path;
        const char *reason;
        const char *expected;
    };
    // The path line is added only when the reason does not already contain the path. The first
    // case shows the path once, inside its reason, and the second puts it on a line of its own. An
    // empty path adds no line, and with both fields empty only the heading is left.
    const Case cases[] = {
        {"/o/shot.jpg", "cannot create /o/shot.jpg: Permission denied",
            "キャプチャを保存できませんでした。\ncannot create /o/shot.jpg: Permission denied"},
        {"/o/shot.jpg", "not enough memory",
            "キャプチャを保存できませんでした。\n/o/shot.jpg\nnot enough memory"},
        {"", "cannot create /o: Not a directory",
            "キャプチャを保存できませんでした。\ncannot create /o: Not a directory"},
        {"", "", "キャプチャを保存できませんでした。"},
    };
    for (const Case &c : cases) {
        capture::CaptureResult result;
        result.path = c.path;
        result.reason = c.reason;
        // The reason tags a failing case, since two cases share a path.
        EXPECT_EQ(ui::CaptureFailureText(result).toStdString(), c.expected) << c.reason;
    }
}

} // namespace
