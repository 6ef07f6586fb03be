/*
 * Installs a lookup of the readers that loads the module beside the program on its first call,
 * finds its entry symbol and takes the readers only when the module's version matches the
 * program's. Otherwise the dlerror text or the two versions become the reason handed back.
 */
#include "picture/qt/ReadersModule.h"

#include <QCoreApplication>

#include <dlfcn.h>

namespace {

struct Found {
    const OtherFormatReaders* readers = nullptr;
    QString whyNot;
};

Found loadModule() {
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kReadersModulePath);
    // Never unloaded: the pictures it makes are let go by its own code.
    void* module = ::dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return {nullptr, QString::fromLocal8Bit(::dlerror())};
    const auto entry = reinterpret_cast<ReadersModuleEntry>(::dlsym(module, kReadersModuleEntry));
    if (!entry) return {nullptr, QString::fromLocal8Bit(::dlerror())};
    const char* moduleVersion = "";
    if (const OtherFormatReaders* readers = entry(OMBRELLE_VERSION, &moduleVersion)) return {readers, {}};
    return {nullptr, QStringLiteral("%1 is of version %2, the program of %3")
                         .arg(path, QString::fromLatin1(moduleVersion), QStringLiteral(OMBRELLE_VERSION))};
}

}  // namespace

void UseImageReadersModule() {
    SetOtherFormatReaders([](QString* whyNot) {
        // A function-local static: the module is loaded once, and a failure and its reason are
        // kept for every later call.
        static const Found found = loadModule();
        if (!found.readers && whyNot) *whyNot = found.whyNot;
        return found.readers;
    });
}
