// What one run has written and may not write over, and how it writes: the
// sources it was given, the outputs it has written (by folder and name, with
// the source each came from), the folders it writes into (held open, see
// files/OutputFolders.h), and the file systems it wrote to, which it flushes
// before the run calls itself done.
//
// The sources' identities (device and inode) are taken the first time a row's
// output names a file that is there: until then every result was written under
// a new name, which replaces nothing, so each source is still the file it was
// when listed. A run into a fresh folder never needs them.
#pragma once

#include "conversion/FlushAhead.h"
#include "conversion/RowFailure.h"
#include "files/AtomicFile.h"
#include "files/FileDescriptor.h"
#include "files/FileIdentity.h"
#include "files/OutputFolders.h"
#include "files/SaveResult.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <unordered_map>

// A file as the refusal rule knows it: its device and inode.
struct FileKey {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileKey&) const = default;
};
inline FileKey KeyOf(const FileIdentity& identity) {
    return FileKey{identity.device, identity.inode};
}
inline size_t qHash(const FileKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.device, key.inode);
}

// A result this run wrote, and the source it came from.
struct EarlierResult {
    QString output;
    QString source;
    std::optional<FileKey> sourceKey;
};

// What the refusal rule looks at for one row; gathered by RunOutputs.
struct RefusalFacts {
    QString source;
    QString output;
    std::optional<FileKey> sourceKey;        // the file the picture was read from
    std::optional<FileKey> standing;         // what the output names now, links followed
    QString listedSource;                    // the listed source that standing is, if any
    const EarlierResult* earlier = nullptr;  // what this run wrote at the output's place
};

// Why the row's result may not go to its output, or none: the output is the
// source itself, another listed source, or a file this run already wrote from
// another source (the same file listed twice writes its output again).
std::optional<RowFailure> OutputRefusal(const RefusalFacts& facts);

// The run's file systems, flushed at its end (and ahead of it by FlushAhead).
class RunFlush {
public:
    // output was written into folder (open, O_PATH or not) on device; the
    // first folder of a device is opened for the flush.
    void add(quint64 device, int folder, const QString& output);
    // One syncfs per file system; those that could not be flushed, one failure each.
    QList<RowFailure> flush();

private:
    struct FileSystem {
        QString folder;
        FileDescriptor descriptor;
        int openError = 0;  // why the folder could not be opened
    };
    std::unordered_map<quint64, FileSystem> m_fileSystems;  // by device
    FlushAhead m_flushAhead;                                // declared after the descriptors: stopped before they close
};

// For a run whose output other processes share (the shards of one job): may
// the file standing at an output be replaced by source's result, and how the
// result is put in place (marked; a file that took the name meanwhile kept).
class OutputOwnership {
public:
    virtual ~OutputOwnership() = default;
    // Why the file standing at name in folder (an open descriptor) may not be
    // replaced by source's result; none when nothing stands or it may be.
    // standing: what a look at the name (not following it) just gave.
    virtual std::optional<RowFailure> refusal(int folder, const QByteArray& name, const NameLookup& standing,
                                              const QString& source, const QString& output) const = 0;
    virtual PlacingRules rulesFor(const QString& source) const = 0;
};

class RunOutputs {
public:
    // outputRoot: the folder below which no result is written through a link
    // (see OutputFolders); empty where outputs go next to their sources or
    // into one folder the user chose. beforePlacing, when given, is asked just
    // before each result takes its name, ahead of the check of the folders
    // (a caller that must act at that moment: a test racing the write).
    explicit RunOutputs(const QString& outputRoot = QString(), BeforePlacing beforePlacing = {})
        : m_folders(outputRoot), m_beforePlacing(std::move(beforePlacing)) {}
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    // A source of the run: no output may replace it. A path that names
    // nothing when the identities are taken is not a file anyone can lose.
    void listSource(const QString& path);

    // OutputRefusal for source's result at output. sourceRead: the identity
    // of the file the picture was read from, where the loader gave one;
    // without it the path is looked at.
    std::optional<RowFailure> refusal(const QString& source, const QString& output,
                                      const std::optional<FileIdentity>& sourceRead = std::nullopt);

    // The owner of the outputs' names beyond this run; none for a run that
    // is alone with its output (the window's).
    void shareOutputs(const OutputOwnership* ownership) { m_ownership = ownership; }

    // Writes bytes to output as WriteFileAtomically does, into the output's
    // folder held open (made below the output root where missing); the file
    // takes its name only while every folder on its way below the root is the
    // one opened, and the outputs' owner (when shared) agrees. source: whose
    // result it is, for shared outputs; times, when given, the file's access
    // and modification times (as futimens takes them).
    //
    // In a folder this run made, the refusal check does not look at the name
    // (nothing can stand there that this run did not write, but a newcomer):
    // the result is linked in where the name is free, never over a file, and
    // a file found there is looked at then, as the refusal check would have,
    // before anything replaces it (SaveFault::Target, EEXIST where it may not).
    SaveResult writeFile(const QString& output, const QByteArray& bytes, const QString& source = QString(),
                         const timespec* times = nullptr);

    // The output was written from source (sourceRead as for refusal).
    void written(const QString& source, const QString& output,
                 const std::optional<FileIdentity>& sourceRead = std::nullopt);

    // Puts everything written so far on stable storage (see RunFlush).
    QList<RowFailure> flush() { return m_flush.flush(); }

private:
    // The output's place, the same for every spelling of it: its folder's
    // identity and its name (the cleaned absolute path when the folder is not there).
    QByteArray placeOf(const QString& output, const OutputFolders::Place& place) const;
    // The same for a path whose folder is not open: its folder looked up by path.
    static QByteArray placeByPath(const QString& path);
    // What output names now, looked at in its open folder: the lookup the
    // write takes, and the identity with a link followed.
    std::optional<FileKey> standingAt(const QString& output, const OutputFolders::Place& place);
    // Takes the listed sources' identities, once; a listed path that now
    // names a result of this run named nothing before it.
    void identifySources();
    // One write of output in its folder held open (opened once more where it
    // went meanwhile); lookedUp as WriteFileAtomicallyAt takes it.
    SaveResult place(const QString& output, const QByteArray& bytes, const NameLookup* lookedUp,
                     const PlacingRules& rules);

    OutputFolders m_folders;
    QStringList m_listed;               // until identifySources
    QHash<FileKey, QString> m_sources;  // from identifySources on
    bool m_sourcesIdentified = false;
    QHash<QByteArray, EarlierResult> m_written;
    RunFlush m_flush;
    BeforePlacing m_beforePlacing;
    // What stood at the last output the refusal check looked at, in the open
    // folder; the write of that output takes it rather than ask again.
    // assumedFree: the check did not look (a folder this run made), and the
    // write must not replace what it finds.
    QString m_lookedUpOutput;
    NameLookup m_lookedUp;
    bool m_assumedFree = false;
    const OutputOwnership* m_ownership = nullptr;
};
