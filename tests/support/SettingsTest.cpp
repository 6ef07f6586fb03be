// The settings store: values come back unchanged, defaults when absent, and
// every write is on disk at once (a fresh QSettings, as after a restart, sees it).
#include "support/Settings.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// The store file as QSettings places it under XDG_CONFIG_HOME; these tests read that variable, so
// the run must set it to a folder of its own.
QString storeFile() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quorvane/Ombrelle.conf");
}

TEST(Settings, LiveInThePrivateConfigFolderOfTheTest) {
    WriteSetting(QStringLiteral("Slider1"), QStringLiteral("75"));
    EXPECT_TRUE(QFile::exists(storeFile())) << storeFile().toStdString();
}

// For a key never written, the default given to ReadSetting comes back as it is, even an empty
// one.
TEST(Settings, AbsentKeysGiveTheReadersDefault) {
    EXPECT_EQ(ReadSetting(QStringLiteral("NeverWritten"), QStringLiteral("1")), QStringLiteral("1"));
    EXPECT_EQ(ReadSetting(QStringLiteral("NeverWritten"), QString()), QString());
}

// The values test the INI escaping: path separators, control characters, non-ASCII text, quotes,
// brackets, hash and backslash, surrounding blanks, and a comma list that could otherwise come
// back split. Each overwrites the same key and is read back at once.
TEST(Settings, ValuesRoundTripUnchanged) {
    const QString values[] = {
        QStringLiteral("True"),
        QString(),
        QStringLiteral("/home/user/Desktop/"),
        QString::fromUtf8("C:\\dir\\a.gif|/tmp/x.gif"),
        QString::fromUtf8("Bilder/Ünïcödé/写真/Ωμέγα/🙂"),
        QString::fromUtf8("tab\there\r\nCR LF\x01\x1f\x7f end"),
        QStringLiteral("a=b;c,d \"quoted\" [section] #hash \\backslash"),
        QStringLiteral("  leading and trailing blanks  "),
        QStringLiteral("1,2,3"),
    };
    for (const QString& value : values) {
        WriteSetting(QStringLiteral("Text1"), value);
        EXPECT_EQ(ReadSetting(QStringLiteral("Text1"), QStringLiteral("default")), value) << value.toStdString();
    }
}

// A separate QSettings reading the file sees the value, which shows that WriteSetting has already
// reached the disk.
TEST(Settings, AWriteIsOnDiskForTheNextStart) {
    WriteSetting(QStringLiteral("LastFolderDot"), QStringLiteral("/srv/pictures"));
    // What another process (the next start) reads from the file itself.
    const QSettings fromDisk(storeFile(), QSettings::IniFormat);
    EXPECT_EQ(fromDisk.value(QStringLiteral("LastFolderDot")).toString(), QStringLiteral("/srv/pictures"));
}

// A numeric-looking value stays a QString in the file, so readers never get a number back.
TEST(Settings, EveryValueIsStoredAsAString) {
    WriteSetting(QStringLiteral("Slider1"), QStringLiteral("42"));
    const QSettings fromDisk(storeFile(), QSettings::IniFormat);
    EXPECT_EQ(fromDisk.value(QStringLiteral("Slider1")).typeId(), QMetaType::QString);
}

}  // namespace
