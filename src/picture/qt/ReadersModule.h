// ombrelle-batch's readers of other formats: the module ombrelle-qt-readers.so
// in the folder readers/ beside the program (installed with it in the program
// folder: a shared object straight in a folder under /usr/lib would have the
// package run ldconfig for nothing), loaded at the first picture that is not a
// GIF, so that a folder of GIFs never loads Qt Gui.
#pragma once

#include "picture/OtherFormats.h"

inline constexpr char kReadersModulePath[] = "readers/ombrelle-qt-readers.so";  // from the program's folder
// The one symbol the module exports, a ReadersModuleEntry.
inline constexpr char kReadersModuleEntry[] = "ombrelle_qt_image_readers";

// The module's readers when the program that asks is of the module's own
// version, else null; either way *moduleVersion is the module's version. A run
// that goes on while another version is installed over it (a long job on a
// cluster node that is upgraded) does not take the readers of the new one.
using ReadersModuleEntry = const OtherFormatReaders* (*)(const char* programVersion, const char** moduleVersion);

// Sets the readers (OtherFormats.h) to those of the module, loaded when first
// asked for. Once at start-up, before any thread decodes; the program has its
// QCoreApplication (the module is found beside the program).
void UseImageReadersModule();
