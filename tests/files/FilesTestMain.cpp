// The main() of the file system room's tests: a core application (the tests
// start copies of themselves) and temporary folders inside the build tree.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir temp(QDir::currentPath() + QStringLiteral("/test-temp-XXXXXX"));
    if (!temp.isValid()) return 2;
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    qputenv("TEMP", temp.path().toLocal8Bit());

    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
