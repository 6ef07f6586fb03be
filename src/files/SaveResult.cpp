#include "files/SaveResult.h"

#include <cstring>

QString SaveResult::reason() const {
    if (systemError != 0) {
        // The GNU strerror_r: thread-safe, returns the text (not always in buffer).
        char buffer[256];
        return QString::fromLocal8Bit(::strerror_r(systemError, buffer, sizeof buffer));
    }
    return what ? QString::fromLatin1(what) : QString();
}
