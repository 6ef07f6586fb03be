// The main() of the picture core's tests: the core needs no window, only Qt's
// image readers, so a core application and the reader limits the programs set.
#include "picture/PictureDecoder.h"
#include "picture/qt/LinkedReaders.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    // Temporary folders of the tests go into a private folder of the build tree.
    QTemporaryDir temp(QDir::currentPath() + QStringLiteral("/test-temp-XXXXXX"));
    if (!temp.isValid()) return 2;
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    qputenv("TEMP", temp.path().toLocal8Bit());

    QCoreApplication application(argc, argv);
    UseLinkedImageReaders();
    return RUN_ALL_TESTS();
}
