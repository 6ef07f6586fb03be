// File names on Linux are bytes, not text. The program carries them in
// QString without losing one: the bytes that are valid UTF-8 become their
// characters, and every other byte b becomes the lone surrogate U+DC00 + b
// (U+DC80 to U+DCFF, as Python's "surrogateescape" does). NativePath gives
// back the very bytes, so a path read from a listing, a list or the command
// line opens the same file, whatever its name. Every open, stat, mkdir,
// rename and unlink of the program goes through NativePath.
#pragma once

#include <QByteArray>
#include <QString>

// The bytes a path names: the inverse of PathFromNative.
QByteArray NativePath(const QString& path);

// A path or name as the system gives it, carried losslessly.
QString PathFromNative(const char* bytes, qsizetype size);
QString PathFromNative(const QByteArray& bytes);
QString PathFromNative(const char* bytes);

// A native path as the folder that holds it ("." for a bare name, "/" at the
// root) and its last name (empty when the path ends with "/").
struct NativeFolderAndName {
    QByteArray folder;
    QByteArray name;
};
NativeFolderAndName SplitNativePath(const QByteArray& path);

// True when the text holds a byte that is not valid UTF-8 (an escaped byte).
bool HasEscapedBytes(const QString& path);

// The text to show to a person, which no name can use to write on a terminal:
// each escaped byte and each control character (C0, DEL, C1) written as
// "\xNN" (lowercase hex; a new line, tab and carriage return as "\n", "\t",
// "\r"), everything else as it is. Every name the programs print goes through
// it; the JSON report keeps the exact bytes.
QString ShownPath(const QString& path);
