#pragma once

#include <memory>

#include <QString>
#include <QVariantMap>

class QSettings;

namespace settings {

// The organisation under which the settings file lives: $XDG_CONFIG_HOME/<organisation>/<app>.conf.
extern const char kOrganisation[];
// The group that holds the twenty values.
extern const char kSection[];
// The largest settings file that is read, in bytes; ours takes well under a kilobyte.
constexpr long long kMaxSettingsFileSize = 1 << 20;

// The four profile operations: one section of named values per user, integers and texts kept
// apart, the default for a missing or unreadable value, every write replacing the earlier one.
class IProfile
{
public:
    virtual ~IProfile() = default;
    virtual QString GetProfileString(
        const QString &section, const QString &key, const QString &defaultValue) = 0;
    virtual int GetProfileInt(const QString &section, const QString &key, int defaultValue) = 0;
    virtual void WriteProfileString(
        const QString &section, const QString &key, const QString &value) = 0;
    virtual void WriteProfileInt(const QString &section, const QString &key, int value) = 0;
    // Puts the writes made so far in place; false when they could not be stored.
    virtual bool Flush() { return true; }
};

// The profile operations on a QSettings, which it does not own.
class CQSettingsProfile : public IProfile
{
public:
    explicit CQSettingsProfile(QSettings &settings)
        : m_settings(settings)
    { }
    QString GetProfileString(
        const QString &section, const QString &key, const QString &defaultValue) override;
    int GetProfileInt(const QString &section, const QString &key, int defaultValue) override;
    void WriteProfileString(
        const QString &section, const QString &key, const QString &value) override;
    void WriteProfileInt(const QString &section, const QString &key, int value) override;

    // Replaces the settings file, creating its folder if needed, with the values it holds merged
    // with the writes made so far; the text is checked before it replaces the old file, so a full
    // disk leaves the old file whole. A failure is told on standard error in one line; the file
    // is then untouched. A file (or a link's target) is never written over when it is not a
    // regular file, belongs to another user, or holds text without the settings group.
    bool Flush() override;

private:
    QSettings &m_settings;
    QVariantMap m_pending; // writes not yet flushed, by "section/key"
};

// Moves the twenty settings between the process and a profile: one read or write per setting,
// in a fixed order. Only the two folders are checked: one that is not absolute or did not come
// back as valid UTF-8 gives its default, with a warning on standard error.
class CSettingsStore
{
public:
    explicit CSettingsStore(IProfile &profile)
        : m_profile(profile)
    { }

    void LoadSettings();
    // False when the profile could not store them (it has said why).
    bool SaveSettings();

private:
    IProfile &m_profile;
};

// Where the settings of application `application` live: $XDG_CONFIG_HOME when it is absolute,
// else $HOME/.config, then <organisation>/<application>.conf.
QString UserSettingsPath(const QString &application);

// The settings in the INI file at `path` (the native format on Linux). A file that is not a
// regular file, or is larger than kMaxSettingsFileSize, is never read: the QSettings is then
// empty (the defaults apply), a warning on standard error says why, and a profile on it still
// saves to `path` when that is not a non-regular file.
std::unique_ptr<QSettings> OpenSettingsFile(const QString &path);

// The user's settings of application `application` (the executable's base name):
// OpenSettingsFile(UserSettingsPath(application)).
std::unique_ptr<QSettings> OpenUserSettings(const QString &application);

} // namespace settings
