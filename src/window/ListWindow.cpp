/*
 * Builds a path by joining the program folder, a separator and a name.
 */
#include "window/ListWindow.h"

#include "support/PathHelpers.h"

QString ListWindow::programFile(const QString& name) const {
    return programFolder + kSeparator + name;
}
