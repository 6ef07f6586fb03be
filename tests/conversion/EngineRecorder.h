// An engine observer for the tests: records what the workers started and
// finished and what the run made of every row's work, lets a test wait until
// given paths are prepared, and holds workers at a gate at the start of their
// work (for the paths the test names) until the test opens it, so that a test
// knows exactly which rows are under way without waiting on the clock.
#pragma once

#include "conversion/EngineObserver.h"
#include "conversion/EngineSettings.h"
#include "support/Events.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class EngineRecorder final : public EngineObserver {
public:
    struct Start {
        QString path;
        qint64 inFlight;
        qint64 charge;
        bool closing;  // the window had been closed when it started
    };
    struct Taken {
        QString path;
        PreparedUse use;
        bool operator==(const Taken&) const = default;
    };

    // Runs on the worker's thread as its work starts, after the gate.
    std::function<void(const QString& path)> onStart;
    // Runs on the run's thread as it begins to wait for a row's worker.
    std::function<void(const QString& path)> onRunWaits;

    // From now on, workers that start on one of paths (every path when empty)
    // wait at the gate until openGate().
    void closeGate(const QStringList& paths = {}) {
        std::lock_guard lock(m_mutex);
        m_gateClosed = true;
        m_heldPaths = paths;
    }
    void openGate() {
        {
            std::lock_guard lock(m_mutex);
            m_gateClosed = false;
        }
        m_changed.notify_all();
    }
    // True once `count` workers wait at the gate; false after a generous time.
    bool waitUntilHeld(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_held >= count; });
    }
    int held() const {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

    void workStarted(const QString& path, qint64 inFlight, qint64 charge) override {
        {
            std::unique_lock lock(m_mutex);
            m_starts.push_back({path, inFlight, charge, Events::closing()});
            if (m_gateClosed && (m_heldPaths.isEmpty() || m_heldPaths.contains(path))) {
                ++m_held;
                m_changed.notify_all();
                // A gate that is never opened lets its workers go after a generous
                // time, so that a test that fails ends instead of hanging.
                m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !m_gateClosed; });
                --m_held;
            }
        }
        m_changed.notify_all();
        if (onStart) onStart(path);
    }
    // From now on, a worker about to open path to size its row waits there
    // until releaseOpening() (a slow disk, a network folder).
    void holdOpening(const QString& path) {
        std::lock_guard lock(m_mutex);
        m_heldOpening = path;
    }
    void releaseOpening() {
        {
            std::lock_guard lock(m_mutex);
            m_heldOpening.clear();
        }
        m_changed.notify_all();
    }
    void workSizing(const QString& path) override {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_heldOpening != path; });
    }
    void runWaits(const QString& path) override {
        if (onRunWaits) onRunWaits(path);
    }
    void workersEnded() override {
        std::lock_guard lock(m_mutex);
        m_workersEnded = true;
    }
    // The engine's workers were all gone (joined) at its end.
    bool workersHaveEnded() const {
        std::lock_guard lock(m_mutex);
        return m_workersEnded;
    }
    void workFinished(const QString& path) override {
        {
            std::lock_guard lock(m_mutex);
            m_finished << path;
        }
        m_changed.notify_all();
    }
    void runWorkStarted(const QString& path, qint64 inFlight, qint64 charge) override {
        std::lock_guard lock(m_mutex);
        m_runStarts.push_back({path, inFlight, charge, Events::closing()});
    }
    void rowTaken(const QString& path, PreparedUse use) override {
        std::lock_guard lock(m_mutex);
        m_taken.push_back({path, use});
    }
    void rowSaved(const QString& path, bool preparedJpeg) override {
        std::lock_guard lock(m_mutex);
        (preparedJpeg ? m_savedPrepared : m_savedEncoded) << path;
    }

    // True once every path has been prepared (at least as often as it is named);
    // false after a generous time.
    bool waitUntilPrepared(const QStringList& paths) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const QString& path : paths) {
                if (m_finished.count(path) < paths.count(path)) return false;
            }
            return true;
        });
    }
    // True once `count` works have started; false after a generous time.
    bool waitUntilStarted(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_starts.size() >= count; });
    }

    std::vector<Start> starts() const {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }
    // The rows the run did itself, with what was held beside them.
    std::vector<Start> runStarts() const {
        std::lock_guard lock(m_mutex);
        return m_runStarts;
    }
    QStringList finished() const {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }
    std::vector<Taken> taken() const {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }
    // What became of path's work at its turn; NotPrepared when it never had a turn.
    PreparedUse useOf(const QString& path) const {
        std::lock_guard lock(m_mutex);
        for (const Taken& taken : m_taken) {
            if (taken.path == path) return taken.use;
        }
        return PreparedUse::NotPrepared;
    }
    bool hadTurn(const QString& path) const {
        std::lock_guard lock(m_mutex);
        for (const Taken& taken : m_taken) {
            if (taken.path == path) return true;
        }
        return false;
    }
    QStringList savedPrepared() const {
        std::lock_guard lock(m_mutex);
        return m_savedPrepared;
    }
    QStringList savedEncoded() const {
        std::lock_guard lock(m_mutex);
        return m_savedEncoded;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Start> m_starts;
    std::vector<Start> m_runStarts;
    QStringList m_finished;
    std::vector<Taken> m_taken;
    QStringList m_savedPrepared;
    QStringList m_savedEncoded;
    bool m_gateClosed = false;
    QStringList m_heldPaths;
    QString m_heldOpening;
    int m_held = 0;
    bool m_workersEnded = false;
};

inline void PrintTo(PreparedUse use, std::ostream* out) {
    *out << PreparedUseName(use);
}
