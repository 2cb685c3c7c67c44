#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <QSettings>
#include <QString>

#include <sys/stat.h>

#include "settings/SettingsStore.h"
#include "support/TempDir.h"

namespace testing_support {

// The settings of a test that takes shots: the test's folder is HOME, the shots go to its new
// folder "shots" (`out`) at quality 90 and without the colour shift, so that their pixels can be
// held against what was on the screen. Null when the folder cannot be made.
inline std::unique_ptr<QSettings> CaptureStore(const CTempDir &dir, std::string &out)
{
    setenv("HOME", dir.Path().c_str(), 1);
    out = dir.File("shots");
    if (mkdir(out.c_str(), 0700) != 0) {
        return nullptr;
    }
    auto store = std::make_unique<QSettings>(
        QString::fromStdString(dir.File("trelvo.conf")), QSettings::IniFormat);
    const QString section = QString::fromUtf8(settings::kSection) + "/";
    store->setValue(section + "CompressPath", QString::fromStdString(out));
    store->setValue(section + "CompressRate", 90);
    store->setValue(section + "Color", 0);
    return store;
}

} // namespace testing_support
