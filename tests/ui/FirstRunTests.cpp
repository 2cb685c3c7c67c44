/*
 * Checks a first start: HOME and XDG_CONFIG_HOME are pointed at folders inside a temporary
 * directory that do not exist yet. Closing the dialog with Escape must then write the whole
 * settings section, including the folder picked with Browse, and a dialog opened afterwards must
 * read that folder back. The fixture saves both variables in SetUp and restores or unsets them in
 * TearDown, so later tests see the environment unchanged.
 */
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include "QtTestEnvironment.h"
#include "fakes/FakeDesktop.h"
#include "res/DialogTemplates.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "support/TempDir.h"
#include "ui/DialogBuilder.h"
#include "ui/MainDlg.h"

using namespace testing_support;
using ui::CMainDlg;
using ui::ControlById;

namespace {

// A user who has never run the program: a home folder and a config home that do not exist.
class FirstRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An unset variable is kept as nullopt, so TearDown can tell a value to restore from a
        // variable to unset.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char *value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", m_dir.File("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_dir.File("config").c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto &[name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

    QLabel &PathLabel(CMainDlg &d) { return *ControlById<QLabel>(d, res::IDC_PATH); }

    CTempDir m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    CFakeDesktop m_desktop;
};

// The names stored under the settings section, read from the file's text itself.
std::vector<std::string> StoredLines(const std::string &path)
{
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> lines;
    bool inSection = false;
    for (std::string line; std::getline(text, line);) {
        // Any header line switches sections, so only lines containing '=' under the settings
        // section are collected.
        if (!line.empty() && line.front() == '[') {
            inSection = line == "[" + std::string(settings::kSection) + "]";
        } else if (inSection && line.find('=') != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(FirstRun, EscapeSavesEveryValueAndTheChosenFolderForTheNextStart)
{
    const QString file = settings::UserSettingsPath(QStringLiteral("trelvo"));
    const std::string chosen = m_dir.File("chosen-out");
    // The config folder must be absent beforehand, so the settings file can only come from this
    // run.
    ASSERT_FALSE(Exists(m_dir.File("config")));
    {
        const auto store = settings::OpenUserSettings(QStringLiteral("trelvo"));
        CMainDlg dialog(*store, m_desktop);
        dialog.m_chooseFolder = [&](QWidget *, const QString &, const QString &) {
            return QString::fromStdString(chosen);
        };
        dialog.show();
        QTest::mouseClick(ControlById<QPushButton>(dialog, res::IDC_BROWSE), Qt::LeftButton);
        // The file is read only after this block ends, once the dialog and its store are gone.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
    }
    const std::vector<std::string> lines = StoredLines(file.toStdString());
    EXPECT_EQ(lines.size(), 20u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CompressPath=" + chosen), lines.end());

    // Clearing the in-memory value means the label can only show what was read back from the file.
    settings::CompressPath.clear();
    const auto store = settings::OpenUserSettings(QStringLiteral("trelvo"));
    CMainDlg dialog(*store, m_desktop);
    EXPECT_EQ(PathLabel(dialog).text().toStdString(), chosen);
}

} // namespace
