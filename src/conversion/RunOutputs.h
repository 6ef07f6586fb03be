// What one run has written and may not write over: the sources it was given,
// the outputs it has written (by folder and name, with the source each came
// from), and the file systems it wrote to, which it flushes before the run
// calls itself done.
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
#include "files/SaveResult.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class RunOutputs {
public:
    RunOutputs() = default;
    // Lets go of the file systems' handles; a run flushes before it ends.
    ~RunOutputs();
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    // A source of the run: no output may replace it. A path that names
    // nothing when the identities are taken is not a file anyone can lose.
    void listSource(const QString& path);

    // Why source's result may not go to output, or none: output is source
    // itself, another listed source, or a file this run already wrote from
    // another source (the same file listed twice writes its output again).
    // sourceRead: the identity of the file the picture was read from, where
    // the loader gave one; without it the path is looked at.
    std::optional<RowFailure> refusal(const QString& source, const QString& output,
                                      const std::optional<FileIdentity>& sourceRead = std::nullopt) const;

    // Writes bytes to output as WriteFileAtomically does, through the output's
    // folder held open from the row before: most rows of a run go to the folder
    // of the row before them.
    SaveResult writeFile(const QString& output, const QByteArray& bytes, const timespec* times = nullptr);

    // The output was written from source (sourceRead as for refusal).
    void written(const QString& source, const QString& output,
                 const std::optional<FileIdentity>& sourceRead = std::nullopt);

    // Puts everything written so far on stable storage, one syncfs per file
    // system; the file systems that could not be flushed, one failure each.
    QList<RowFailure> flush();

private:
    using Identity = std::pair<quint64, quint64>;  // device, inode
    struct Written {
        QString output;
        QString source;
        std::optional<Identity> sourceIdentity;
    };
    struct FileSystem {
        QString folder;
        int descriptor = -1;
        int openError = 0;  // why the folder could not be opened
    };

    // The folder of the rows before, open (O_PATH), and the output's name in it
    // when output is in that folder; a new folder replaces it.
    struct OpenFolder {
        QByteArray path;
        FileDescriptor descriptor;
    };
    struct Place {
        int folder = -1;  // the open folder, or -1 where it cannot be opened
        QByteArray name;
    };
    Place openPlaceOf(const QString& output) const;
    void forgetOpenFolder() const;
    // What output names now, as stat sees it (links followed).
    std::optional<Identity> outputIdentityOf(const QString& output) const;

    static std::optional<Identity> identityOf(const QString& path);
    static std::optional<Identity> identityOf(const QString& path, const std::optional<FileIdentity>& read);
    // The output's place, the same for every spelling of it: its folder's
    // identity and its name (the cleaned absolute path when the folder is not there).
    QByteArray placeOf(const QString& output) const;
    static QByteArray placeOf(const QFileInfo& file, const std::optional<Identity>& folder);
    // An output folder's identity, looked up once a run (every row into it
    // asks); a folder not there yet is asked again next time.
    std::optional<Identity> folderIdentity(const QString& folder) const;

    // Takes the listed sources' identities, once; a listed path that now
    // names a result of this run named nothing before it.
    void identifySources() const;

    mutable QStringList m_listed;                // until identifySources
    mutable QHash<Identity, QString> m_sources;  // from identifySources on
    mutable bool m_sourcesIdentified = false;
    QHash<QByteArray, Written> m_written;
    QHash<quint64, FileSystem> m_fileSystems;    // by device
    mutable QHash<QString, Identity> m_folders;  // output folders by absolute path
    FlushAhead m_flushAhead;                     // stopped before the file systems' descriptors close
    mutable OpenFolder m_openFolder;
    // What stood at the last output the refusal check looked at, in the open
    // folder; the write of that output takes it rather than ask again.
    struct LookedUp {
        QString output;
        NameLookup lookup;
    };
    mutable LookedUp m_lookedUp;
};
