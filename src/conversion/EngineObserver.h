// What the conversion engine and the run tell whoever listens: the tests and
// the bench record it, and hold a worker at a given moment to know exactly
// which rows are under way. The programs pass no observer.
#pragma once

#include <QString>
#include <QtGlobal>

enum class PreparedUse;  // conversion/EngineSettings.h

// Called by the engine and the run; every call comes on the thread named, so
// an observer that records from worker threads guards its own state.
class EngineObserver {
public:
    virtual ~EngineObserver() = default;

    // A worker thread is about to open path and read from its header what
    // its picture will hold; a test may hold the worker here.
    virtual void workSizing(const QString& path) { Q_UNUSED(path) }
    // A worker thread starts its work for path: `charge` bytes are set aside
    // for it, on top of `inFlight` bytes already set aside (everything
    // prepared and not yet done with, the run's own row included). The work
    // begins when this returns, so a test may hold the worker here (a gate
    // that it opens) to know exactly which rows are under way.
    virtual void workStarted(const QString& path, qint64 inFlight, qint64 charge) {
        Q_UNUSED(path)
        Q_UNUSED(inFlight)
        Q_UNUSED(charge)
    }
    // A worker thread is done with path, whatever came of it.
    virtual void workFinished(const QString& path) { Q_UNUSED(path) }

    // The run's thread, at a row's turn.
    virtual void rowTaken(const QString& path, PreparedUse use) {
        Q_UNUSED(path)
        Q_UNUSED(use)
    }
    // The run's thread: no worker's work stands for the row, so the run does
    // it itself at its turn, `charge` bytes set aside on top of `inFlight`.
    virtual void runWorkStarted(const QString& path, qint64 inFlight, qint64 charge) {
        Q_UNUSED(path)
        Q_UNUSED(inFlight)
        Q_UNUSED(charge)
    }
    // The run's thread: the row's worker is still at it, and the run begins
    // to wait for it.
    virtual void runWaits(const QString& path) { Q_UNUSED(path) }
    // The run's thread: the engine has ended, every worker with it.
    virtual void workersEnded() {}

    // The run's thread, at a row's save step: true when the worker's JPEG was
    // written as it was, false when the picture was encoded at the save step.
    virtual void rowSaved(const QString& path, bool preparedJpeg) {
        Q_UNUSED(path)
        Q_UNUSED(preparedJpeg)
    }
};
