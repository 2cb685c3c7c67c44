#include "SettingsStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Settings.h"

namespace settings {

const char kOrganisation[] = "アプリケーション ウィザードで生成されたローカル アプリケーション";
const char kSection[] = "VantrelSettings";

namespace {

    QString Path(const QString &section, const QString &key)
    {
        return section + QLatin1Char('/') + key;
    }

    // One line on standard error, after the program's name, as command-line tools write them.
    void Warn(const QString &message)
    {
        std::fprintf(
            stderr, "%s: %s\n", program_invocation_short_name, message.toLocal8Bit().constData());
    }

    enum class FileState
    {
        Missing,
        Readable,
        TooLarge,
        Refused // not a regular file, or not even examinable
    };

    struct FileCheck
    {
        FileState state;
        QString reason;
        uid_t owner = 0;
        off_t size = 0;
    };

    // What is at `path`, found without opening it: opening a FIFO for reading waits for a
    // writer, and a device or a huge file would be read whole.
    FileCheck CheckFile(const QString &path)
    {
        struct stat status;
        if (stat(QFile::encodeName(path).constData(), &status) != 0) {
            if (errno == ENOENT) {
                return {FileState::Missing, {}};
            }
            return {FileState::Refused, QString::fromLocal8Bit(std::strerror(errno))};
        }
        if (!S_ISREG(status.st_mode)) {
            return {FileState::Refused, QStringLiteral("it is not a regular file")};
        }
        if (status.st_size > kMaxSettingsFileSize) {
            return {FileState::TooLarge,
                QStringLiteral("it is larger than %1 bytes").arg(kMaxSettingsFileSize),
                status.st_uid, status.st_size};
        }
        return {FileState::Readable, {}, status.st_uid, status.st_size};
    }

    // Whether the text at `path` holds the settings group, looked for in its first
    // kMaxSettingsFileSize bytes only: a file that says nothing of Trelvo there is some other
    // file that a link or a mistake put in the settings' place.
    bool HoldsOurGroup(const QString &path)
    {
        const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            close(fd);
            return false;
        }
        const QByteArray header = QByteArray("[") + kSection + "]";
        for (qint64 read = 0; read < kMaxSettingsFileSize && !file.atEnd();) {
            const QByteArray line = file.readLine(kMaxSettingsFileSize);
            if (line.isEmpty()) {
                break;
            }
            read += line.size();
            if (line.trimmed() == header) {
                return true;
            }
        }
        return false;
    }

    // Why the existing file at `path` must not be replaced by a save, or empty when it may: the
    // save writes a new file in its place (through a link, in the link's target), which would
    // take another user's file over or turn some other file into settings.
    QString ForeignFile(const QString &path, const FileCheck &check)
    {
        if (check.owner != geteuid()) {
            return QStringLiteral("it belongs to another user");
        }
        if (check.size > 0 && !HoldsOurGroup(path)) {
            return QStringLiteral("it holds no Trelvo settings");
        }
        return {};
    }

    // Empty settings that stand for a file not to be read; a profile on them saves to Target().
    class CDetachedSettings : public QSettings
    {
    public:
        explicit CDetachedSettings(const QString &target)
            : QSettings(QString(), QSettings::IniFormat)
            , m_target(target)
        { }
        const QString &Target() const { return m_target; }

    private:
        QString m_target;
    };

    bool SameValue(const QVariant &wanted, const QVariant &read)
    {
        if (wanted.typeId() == QMetaType::QStringList || read.typeId() == QMetaType::QStringList) {
            return wanted.toStringList() == read.toStringList();
        }
        if (wanted.canConvert<QString>()) {
            return wanted.toString() == read.toString();
        }
        return wanted == read;
    }

    // The text QSettings writes for `values`, made in a scratch file beside `target` and read
    // back whole. QSettings takes a short write (a full disk) for success, and answers from its
    // cache for a name it has written: the scratch is read back under another name.
    bool IniText(
        const QVariantMap &values, const QString &target, QByteArray &text, QString &reason)
    {
        QTemporaryFile scratch(target + QStringLiteral(".XXXXXX"));
        if (!scratch.open()) {
            reason = scratch.errorString();
            return false;
        }
        scratch.close();
        {
            QSettings writer(scratch.fileName(), QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                writer.setValue(it.key(), it.value());
            }
            writer.sync();
            if (writer.status() != QSettings::NoError) {
                reason = QStringLiteral("the new text could not be written");
                return false;
            }
        }
        if (!scratch.rename(scratch.fileName() + QStringLiteral(".check"))) {
            reason = scratch.errorString();
            return false;
        }
        QSettings reader(scratch.fileName(), QSettings::IniFormat);
        bool whole =
            reader.status() == QSettings::NoError && reader.allKeys().size() == values.size();
        for (auto it = values.cbegin(); whole && it != values.cend(); ++it) {
            whole = SameValue(it.value(), reader.value(it.key()));
        }
        if (!whole) {
            reason = QStringLiteral("the new text did not read back whole (is the disk full?)");
            return false;
        }
        QFile written(scratch.fileName());
        if (!written.open(QIODevice::ReadOnly)) {
            reason = written.errorString();
            return false;
        }
        text = written.readAll();
        return true;
    }

    // Why a stored folder cannot be used, or null when it can: names are joined to it and it is
    // created, so it must be absolute, and it must have come back from the file as it was stored.
    const char *FolderFault(const QString &folder)
    {
        if (folder.contains(QChar::ReplacementCharacter)
            || QString::fromUtf8(folder.toUtf8()) != folder) {
            return "is not valid UTF-8";
        }
        if (folder.contains(QChar::Null)) {
            return "holds a NUL character";
        }
        if (!folder.startsWith(QLatin1Char('/'))) {
            return "is not an absolute path";
        }
        return nullptr;
    }

    bool IsFolderSetting(const char *key)
    {
        return std::strcmp(key, "CompressPath") == 0 || std::strcmp(key, "BasePath") == 0;
    }

} // namespace

QString CQSettingsProfile::GetProfileString(
    const QString &section, const QString &key, const QString &defaultValue)
{
    const QVariant value =
        m_pending.value(Path(section, key), m_settings.value(Path(section, key)));
    // A list (a text with a comma written by another program) is no single text: default.
    if (!value.isValid() || !value.canConvert<QString>()
        || value.typeId() == QMetaType::QStringList) {
        return defaultValue;
    }
    return value.toString();
}

int CQSettingsProfile::GetProfileInt(const QString &section, const QString &key, int defaultValue)
{
    const QVariant value =
        m_pending.value(Path(section, key), m_settings.value(Path(section, key)));
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? number : defaultValue;
}

void CQSettingsProfile::WriteProfileString(
    const QString &section, const QString &key, const QString &value)
{
    m_pending.insert(Path(section, key), value);
}

void CQSettingsProfile::WriteProfileInt(const QString &section, const QString &key, int value)
{
    m_pending.insert(Path(section, key), value);
}

bool CQSettingsProfile::Flush()
{
    if (m_pending.isEmpty()) {
        return true;
    }
    const auto *detached = dynamic_cast<const CDetachedSettings *>(&m_settings);
    const QString target = detached ? detached->Target() : m_settings.fileName();
    const auto fail = [&target](const QString &reason) {
        Warn(QStringLiteral("cannot save the settings to %1: %2").arg(target, reason));
        return false;
    };
    if (target.isEmpty()) {
        return fail(QStringLiteral("they have no file"));
    }
    // A new user has no settings folder yet.
    std::error_code error;
    std::filesystem::create_directories(
        QFile::encodeName(QFileInfo(target).absolutePath()).toStdString(), error);
    if (error) {
        return fail(QString::fromLocal8Bit(error.message()));
    }
    const FileCheck check = CheckFile(target);
    if (check.state == FileState::Refused) {
        return fail(check.reason);
    }
    if (check.state != FileState::Missing) {
        const QString foreign = ForeignFile(target, check);
        if (!foreign.isEmpty()) {
            return fail(foreign);
        }
    }
    if (!detached && check.state != FileState::TooLarge) {
        m_settings.sync(); // the file as it is now, with what another instance may have stored
    }
    QVariantMap wanted;
    for (const QString &key : m_settings.allKeys()) {
        wanted.insert(key, m_settings.value(key));
    }
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        wanted.insert(it.key(), it.value());
    }
    QByteArray text;
    QString reason;
    if (!IniText(wanted, target, text, reason)) {
        return fail(reason);
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        return fail(file.errorString());
    }
    m_pending.clear();
    if (!detached) {
        m_settings.sync(); // reads the new file
    }
    return true;
}

void CSettingsStore::LoadSettings()
{
    const QString section = QString::fromUtf8(kSection);
    for (const SettingInfo &info : AllSettings()) {
        const QString key = QString::fromLatin1(info.key);
        if (info.type == SettingType::Integer) {
            *info.integer = m_profile.GetProfileInt(section, key, info.defaultInteger);
            continue;
        }
        const QString defaultText = QString::fromStdString(DefaultText(info.key));
        QString text = m_profile.GetProfileString(section, key, defaultText);
        if (IsFolderSetting(info.key) && text != defaultText) {
            if (const char *fault = FolderFault(text)) {
                // The value is shown only when it can be shown as it is.
                const QString shown = std::strcmp(fault, "is not an absolute path") == 0
                    ? QStringLiteral(" \"%1\"").arg(text)
                    : QString();
                Warn(QStringLiteral("the stored %1%2 %3; using %4")
                         .arg(key, shown, QString::fromLatin1(fault), defaultText));
                text = defaultText;
            }
        }
        *info.text = text.toStdString();
    }
}

bool CSettingsStore::SaveSettings()
{
    const QString section = QString::fromUtf8(kSection);
    for (const SettingInfo &info : AllSettings()) {
        const QString key = QString::fromLatin1(info.key);
        if (info.type == SettingType::Integer) {
            m_profile.WriteProfileInt(section, key, *info.integer);
        } else {
            m_profile.WriteProfileString(section, key, QString::fromStdString(*info.text));
        }
    }
    return m_profile.Flush();
}

QString UserSettingsPath(const QString &application)
{
    // A relative XDG_CONFIG_HOME is invalid under the XDG base-directory rules and is ignored.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QString base = configHome.startsWith('/')
        ? QFile::decodeName(configHome)
        : QFile::decodeName(QByteArray::fromStdString(HomeFolder())) + QStringLiteral("/.config");
    return QDir::cleanPath(base + QLatin1Char('/') + QString::fromUtf8(kOrganisation)
        + QLatin1Char('/') + application + QStringLiteral(".conf"));
}

std::unique_ptr<QSettings> OpenSettingsFile(const QString &path)
{
    const FileCheck check = CheckFile(path);
    if (check.state == FileState::Missing || check.state == FileState::Readable) {
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    Warn(QStringLiteral("ignoring the settings file %1: %2; the defaults apply")
             .arg(path, check.reason));
    return std::make_unique<CDetachedSettings>(path);
}

std::unique_ptr<QSettings> OpenUserSettings(const QString &application)
{
    return OpenSettingsFile(UserSettingsPath(application));
}

} // namespace settings
