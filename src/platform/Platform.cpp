/*
 * Picks the temporary folder; a variable that is set but empty counts as unset.
 */
#include "platform/Platform.h"

QString TempFolderFromEnvironment() {
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return value;
    }
    return QStringLiteral("/tmp");
}
