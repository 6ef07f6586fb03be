// Ombrelle: converts GIF pictures into JPEG files.
#include "app/Form1.h"
#include "picture/PictureDecoder.h"
#include "platform/QtPlatform.h"

#include <QApplication>
#include <QFont>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationName(QStringLiteral("Ombrelle"));
    QApplication::setDesktopFileName(QStringLiteral("org.ombrelle_app.ombrelle"));  // the installed .desktop entry
    SetPictureReaderLimits();
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));

    QtPlatform platform;
    Form1 window(platform, QApplication::applicationDirPath());
    window.Form_Load();
    window.moveToScreenCentre();
    window.show();
    return QApplication::exec();
}
