// How a conversion run's engine prepares the coming rows: how many worker
// threads, how much memory their work may hold, and who is told what happened
// (conversion/EngineObserver.h: the tests and the bench listen; the window does not).
#pragma once

#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <QString>
#include <QtGlobal>

#include <atomic>

// What became of a row's prepared work at the row's turn.
enum class PreparedUse {
    Used,          // the worker's picture, or what the file's content says instead, is the row's
    NotPrepared,   // no worker had started on the row's path (or the engine has no workers)
    FileChanged,   // the file at the path is not the one the worker read
    DecodeFailed,  // the worker made nothing that lasts (a stop, memory, a read that failed)
    OtherQuality,  // the worker's JPEG is of a quality the run no longer wants
};

const char* PreparedUseName(PreparedUse use);

class EngineObserver;  // conversion/EngineObserver.h

struct EngineSettings {
    // One worker per core. 0: no workers; every row is read, decoded and
    // encoded at its turn on the run's thread (the one-thread run).
    int threads = DefaultThreads();
    // The most that the work in flight may hold: decoded pictures, the
    // encoder's buffers and JPEG bytes waiting for their turn. A row larger
    // than this is still prepared, alone.
    qint64 memoryBudget = DefaultMemoryBudget();
    // A worker may encode a large GIF on a second thread while it decodes it
    // (DecodeAndEncodePictureFile); off, the engine keeps to `threads` threads.
    bool encodeAlongside = true;
    // Workers open the files of the rows behind theirs ahead and ask the disk
    // for them once a file of the run came from the disk (the folder is not in
    // memory); with this set, from the first row on.
    bool fetchAheadFromStart = false;
    // The run's stop request (the program's closing flag): once it is set the
    // workers end what they do at the next band of rows and start nothing more.
    const std::atomic<bool>* stop = nullptr;
    EngineObserver* observer = nullptr;
    // The form of the JPEGs (its quality aside, which the run sets) and the
    // colour of a GIF's transparent pixels; the window keeps the defaults.
    JpegSettings jpeg;
    CanvasColour background;

    // QThread::idealThreadCount(): the cores this process may run on.
    static int DefaultThreads();
    // The smaller of 1 GiB and an eighth of the machine's memory.
    static qint64 DefaultMemoryBudget();
};
