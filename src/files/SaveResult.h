// How a save of the picture core ended: the status the program's error box
// shows (numbered as GDI+ numbers its statuses), what was at fault, and the
// system's own reason, so that a failure can name its cause.
#pragma once

#include <QString>

enum class JpegStatus : int {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,  // no picture, no name, a quality outside 0..100, a size JPEG cannot hold
    OutOfMemory = 3,
    CannotWrite = 7,  // the file cannot be created or written
    Aborted = 9,      // the encoding was stopped on request
};

// What a failed save blames.
enum class SaveFault {
    None,
    Picture,   // nothing that can be written as a JPEG: no picture, a quality outside 0..100, a size JPEG cannot hold
    Memory,    // memory ran out
    Folder,    // the output folder: missing, not a folder, not writable, its file system full or read-only
    NotAFile,  // a folder, device, FIFO or socket stands at the output name; it is left alone
    Target,    // the file at the output name may not be replaced, or the name itself is unusable
    System,    // anything else the system refused (an I/O error, too many open files, ...)
};

struct SaveResult {
    JpegStatus status = JpegStatus::Ok;
    SaveFault fault = SaveFault::None;
    int systemError = 0;         // the errno of the call that failed, 0 when the system gave no reason
    const char* what = nullptr;  // a fixed English reason (a string literal) where the system gave none

    bool ok() const { return status == JpegStatus::Ok; }
    // Every later save into the same folder fails for the same cause.
    bool folderAtFault() const { return fault == SaveFault::Folder; }
    // A short English reason: the system's text for systemError, else what.
    QString reason() const;

    static SaveResult failure(JpegStatus status, SaveFault fault, int systemError, const char* what = nullptr) {
        return SaveResult{status, fault, systemError, what};
    }
};
