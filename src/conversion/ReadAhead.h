// Reading ahead for the conversion engine: once a file of the run came from
// the disk (the folder is not in memory), a worker that takes a row opens the
// files of the rows behind it in the plan and asks the disk for them, once
// each, before it reads its own; the disk then reads them all at once, and
// their workers read them from memory. Read one after the other, the files of
// a folder that is not in memory would each keep a core waiting.
//
// The engine asks which rows to fetch and tells what came from the disk; it
// calls every member under its own lock, except Fetch, which opens a file.
#pragma once

#include "picture/PictureDecoder.h"

#include <QString>

#include <memory>
#include <vector>

class ReadAhead {
public:
    // What reading ahead holds for one row of the plan.
    class Row {
    public:
        // The file opened ahead for the row, which its worker takes.
        std::unique_ptr<PictureFile> takeFile() { return std::move(m_file); }
        // A file opened ahead for the row, kept unless the row has one already
        // or it could not be opened (its worker then opens it again, and says
        // why it cannot, should that still be so).
        void keep(std::unique_ptr<PictureFile> file) {
            if (!m_file && file->isOpen()) m_file = std::move(file);
        }
        // The file of a worker that gives the row back to the plan, for the
        // worker that takes it next.
        void giveBack(std::unique_ptr<PictureFile> file) { m_file = std::move(file); }
        // What the row held is let go; it is not fetched again.
        void letGo() { m_file.reset(); }

    private:
        friend class ReadAhead;
        bool m_asked = false;  // a worker ahead of it opened its file (or tried to) and asked the disk for it
        std::unique_ptr<PictureFile> m_file;
    };

    // fromStart: rows are fetched ahead from the first one on, not only once a
    // file came from the disk. openLimit: files held open ahead at most.
    ReadAhead(bool fromStart, int openLimit) : m_active(fromStart), m_openLimit(openLimit) {}

    // A sixteenth of the descriptors this process may open, and no more than
    // the rows planned: the rest of the run (its sources, its results, the
    // converter) never runs short of descriptors.
    static int DefaultOpenLimit(int plannedRows);

    bool active() const { return m_active; }
    int openLimit() const { return m_openLimit; }

    // A worker read file: one that came from the disk turns reading ahead on.
    void read(const PictureFile& file) {
        if (file.cameFromDisk()) m_active = true;
    }

    // The rows behind `taken` in `plan` (shared pointers to rows that hold
    // their part as `ahead`) whose files no worker has asked for and for which
    // waits(row) holds, as many as the open limit leaves room for; from now on
    // they count as asked for.
    template <typename Plan, typename Taken, typename Waits>
    Plan toFetchBehind(const Plan& plan, const Taken& taken, Waits waits) {
        if (!m_active) return {};
        int open = 0;
        for (const auto& row : plan) open += row->ahead.m_file != nullptr;
        Plan rows;
        bool behind = false;
        for (const auto& row : plan) {
            if (open + static_cast<int>(rows.size()) >= m_openLimit) break;
            if (behind && !row->ahead.m_asked && waits(*row)) {
                row->ahead.m_asked = true;
                rows.push_back(row);
            }
            behind = behind || row.get() == &taken;
        }
        return rows;
    }

    // Opens path and asks the disk for its first bytes (PictureFile::fetchAhead);
    // returns at once. Called without the engine's lock.
    static std::unique_ptr<PictureFile> Fetch(const QString& path);

private:
    bool m_active;
    const int m_openLimit;
};
