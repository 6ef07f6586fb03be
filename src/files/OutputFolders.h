// The folders a run writes its results into, held open while they are used,
// so that no path is resolved by name again once its folder is open.
//
// Below the run's output root (ombrelle-batch -o OUT) every folder is opened
// one name at a time from the root's descriptor down, without following a
// link (openat with O_NOFOLLOW), and made there where it is missing; before a
// result takes its name, each of those folders is checked to stand where it
// was opened. A folder swapped meanwhile (renamed away, a link put in its
// place) fails the write of every row that would go there, and nothing is
// written anywhere else. Outside the root (next to the sources, the window's
// chosen folder) a folder is opened by its path, as the user named it.
//
// Rows mostly go to the folder of the row before them: the open chain is kept
// from row to row, and only the names that differ are opened again. The
// checks are per folder opened and per result placed, never per byte.
#pragma once

#include "files/AtomicFile.h"
#include "files/FileDescriptor.h"
#include "files/SaveResult.h"

#include <QByteArray>
#include <QString>

#include <vector>

class OutputFolders {
public:
    // root: the folder below which nothing is gone through by a link; empty
    // for none. It is opened, by its path, at its first use.
    explicit OutputFolders(const QString& root = QString());
    OutputFolders(const OutputFolders&) = delete;
    OutputFolders& operator=(const OutputFolders&) = delete;

    // The output's folder, open, and the output's name in it.
    struct Place {
        int folder = -1;  // the open folder (O_PATH), or -1 with failure set
        QByteArray name;
        quint64 device = 0;  // the folder's identity
        quint64 inode = 0;
        // The folder was made by this run and no file of another has been
        // met in it: a name there is free unless a newcomer takes it, which
        // a write that does not replace finds out.
        bool fresh = false;
        SaveResult failure;  // why the folder could not be opened
    };
    // make: folders below the root that are missing are made (mode 0777 under
    // the umask), as mkdir -p makes them.
    Place open(const QString& output, bool make);

    // Whether every folder from the root down to the open one still stands
    // where it was opened; the failure of the write when not.
    SaveResult stillInPlace() const;

    // A file this run did not write was met in the open folder: it is no
    // longer taken as fresh.
    void metNewcomer();

    // Lets go of the open chain: the next open starts again from the root.
    void forget();

private:
    struct Level {
        QByteArray name;  // below the level above it
        FileDescriptor descriptor;
        quint64 device = 0;
        quint64 inode = 0;
        bool made = false;  // by this run, and nothing else met in it since
    };
    SaveResult openRoot();
    // Opens the chain for folder; the failure when a folder on it cannot be.
    SaveResult openChain(const QByteArray& folder, bool make);
    // Takes level, open, into the chain with its device and inode.
    SaveResult addLevel(Level level);

    QByteArray m_root;  // native, without a trailing slash ("/" for the root of all)
    FileDescriptor m_rootDescriptor;
    quint64 m_rootDevice = 0;
    quint64 m_rootInode = 0;
    QByteArray m_folder;  // the native path of the open folder
    bool m_belowRoot = false;
    std::vector<Level> m_chain;  // below the root; or, outside it, the one folder opened by path
};
