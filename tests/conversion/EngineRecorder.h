// An engine observer for the tests: records what the workers started and
// finished and what the run made of every row's work, lets a test wait until
// given paths are prepared, and can hold a worker at the start of its work.
#pragma once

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

    // Runs on the worker's thread as its work starts; may block it.
    std::function<void(const QString& path)> onStart;

    void workStarted(const QString& path, qint64 inFlight, qint64 charge) override {
        {
            std::lock_guard lock(m_mutex);
            m_starts.push_back({path, inFlight, charge, Events::closing()});
        }
        m_changed.notify_all();
        if (onStart) onStart(path);
    }
    void workFinished(const QString& path) override {
        {
            std::lock_guard lock(m_mutex);
            m_finished << path;
        }
        m_changed.notify_all();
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
    QStringList m_finished;
    std::vector<Taken> m_taken;
    QStringList m_savedPrepared;
    QStringList m_savedEncoded;
};

inline void PrintTo(PreparedUse use, std::ostream* out) {
    *out << PreparedUseName(use);
}
