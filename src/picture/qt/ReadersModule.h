// ombrelle-batch's readers of other formats: the module ombrelle-qt-readers.so
// that stands beside the program (installed with it in the program folder),
// loaded at the first picture that is not a GIF, so that a folder of GIFs
// never loads Qt Gui.
#pragma once

inline constexpr char kReadersModuleName[] = "ombrelle-qt-readers.so";
inline constexpr char kReadersModuleEntry[] = "ombrelle_qt_image_readers";

// Sets the readers (OtherFormats.h) to those of the module, loaded when first
// asked for. Once at start-up, before any thread decodes; the program has its
// QCoreApplication (the module is found beside the program).
void UseImageReadersModule();
