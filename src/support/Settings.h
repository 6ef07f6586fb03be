// The settings store: string values by key, per user, under the organisation
// "Quorvane" and the application "Ombrelle" (~/.config/Quorvane/Ombrelle.conf).
// Every reader asks the store when it needs a value; every writer writes at once.
#pragma once

#include <QString>

namespace SettingKey {
inline constexpr char Option1[] = "Option1";
inline constexpr char Option2[] = "Option2";
inline constexpr char Slider1[] = "Slider1";
inline constexpr char Text1[] = "Text1";
inline constexpr char LastFolderDot[] = "LastFolderDot";
inline constexpr char Snapshot[] = "Snapshot";
}  // namespace SettingKey

// The stored text of key, or defaultValue when nothing is stored.
QString ReadSetting(const QString& key, const QString& defaultValue);

// Stores value under key and writes it to disk; a store that cannot be written
// raises a failure.
void WriteSetting(const QString& key, const QString& value);
