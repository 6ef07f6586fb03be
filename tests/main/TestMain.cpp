// The main() of every test program: private HOME, XDG_CONFIG_HOME, TEMP and
// TMPDIR folders for the whole run, the offscreen platform, then GoogleTest.
#include "picture/PictureDecoder.h"
#include "picture/qt/LinkedReaders.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // Made before the environment changes, inside the build tree's own folder.
    QTemporaryDir home(QDir::currentPath() + QStringLiteral("/test-home-XXXXXX"));
    if (!home.isValid()) return 2;
    for (const char* sub : {"config", "temp", "Desktop"}) QDir(home.path()).mkpath(QLatin1String(sub));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("TEMP", (home.path() + QStringLiteral("/temp")).toLocal8Bit());
    qputenv("TMPDIR", (home.path() + QStringLiteral("/temp")).toLocal8Bit());
    qputenv("XDG_DESKTOP_DIR", (home.path() + QStringLiteral("/Desktop")).toLocal8Bit());

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationName(QStringLiteral("Ombrelle"));
    UseLinkedImageReaders();
    return RUN_ALL_TESTS();
}
