/*
 * Reads and writes string settings through a QSettings object that each call builds afresh, for
 * the current user in the native format. A write is flushed to disk at once, and a failed flush
 * raises a Failure.
 */
#include "support/Settings.h"

#include "support/Failure.h"

#include <QSettings>

namespace {

QSettings userSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quorvane", "Ombrelle");
}

}  // namespace

QString ReadSetting(const QString& key, const QString& defaultValue) {
    const QSettings settings = userSettings();
    const QVariant value = settings.value(key);
    // Only a key with nothing stored falls back to the default.
    return value.isValid() ? value.toString() : defaultValue;
}

void WriteSetting(const QString& key, const QString& value) {
    QSettings settings = userSettings();
    settings.setValue(key, value);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Failure(FailureCode::PathFileAccessError, QStringLiteral("Path/File access error"));
}
