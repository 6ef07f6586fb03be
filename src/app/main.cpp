// Ombrelle: converts GIF pictures into JPEG files.
//
//   ombrelle [FILE_OR_FOLDER...]
//
// Paths given here are listed once the window shows, as if they had been
// dropped onto its list.
#include "app/Form1.h"
#include "app/StartPaths.h"
#include "conversion/HeapTuning.h"
#include "files/NativePath.h"
#include "picture/PictureDecoder.h"
#include "picture/qt/LinkedReaders.h"
#include "platform/qt/QtPlatform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationName(QStringLiteral("Ombrelle"));
    QApplication::setApplicationVersion(QStringLiteral(OMBRELLE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.ombrelle_app.ombrelle"));  // the installed .desktop entry

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Converts batches of GIF pictures into JPEG files."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Files and folders to list (a folder adds every file below it)."),
                                 QStringLiteral("[FILE_OR_FOLDER...]"));
    // The paths with their very bytes (QApplication has taken its own options
    // out of argv): a name that is not UTF-8 is refused by name when listed,
    // never decoded into the name of another file.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(PathFromNative(argv[i]));
    parser.process(arguments);

    UseLinkedImageReaders();
    TuneHeapsForConversionRuns();
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));

    QtPlatform platform;
    Form1 window(platform, QApplication::applicationDirPath());
    window.Form_Load();
    window.moveToScreenCentre();
    window.show();
    const QStringList paths = StartPathsFrom(parser.positionalArguments(), QDir::currentPath());
    if (!paths.isEmpty()) QTimer::singleShot(0, &window, [&window, paths] { window.listStartPaths(paths); });
    const int status = QApplication::exec();
    // A close during a run may leave a picture's reader at work on a thread of
    // its own: the program does not wait for it (every setting and every
    // result is on disk by now), nor tear down what it uses.
    if (PictureReadersStillAtWork()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
