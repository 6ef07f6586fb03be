// What replaces what when several runs share one output folder (the shards of
// a job, on many machines, or a rerun): each result is marked with its source
// (files/ResultMark.h), and a result goes
//  - to a name where nothing stands (a file that takes it meanwhile is kept:
//    the first result at a name keeps it);
//  - over a result of the same source, whatever its options (a rerun);
//  - over any file with --replace;
// and is refused otherwise: over a result of another source (a collision,
// naming that source), over a file that carries no mark (not a result of
// this program), and where the output's file system keeps no extended
// attributes, so that nobody can tell (--replace is the way there).
// --update takes a result as up to date only when it is that same source's,
// made with the same options, and not older than the source.
#pragma once

#include "conversion/RunOutputs.h"

#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <QByteArray>
#include <QString>

#include <atomic>

class ResultOwnership final : public OutputOwnership {
public:
    // options: the conversion's options as the mark keeps them (ResultOptions).
    ResultOwnership(QByteArray options, bool replaceAny);

    std::optional<RowFailure> refusal(int folder, const QByteArray& name, const NameLookup& standing,
                                      const QString& source, const QString& output) const override;
    PlacingRules rulesFor(const QString& source) const override;

    // The result at output is source's, made with these options.
    bool isOwnCurrentResult(const QString& source, const QString& output) const;

    // True once a result could not be marked (its file system keeps no
    // extended attributes): a later run cannot recognise it.
    bool leftUnmarked() const { return m_unmarked.load(); }

private:
    QByteArray m_options;
    bool m_replaceAny;
    mutable std::atomic<bool> m_unmarked{false};
};

// The text of the options that change a result's bytes, for its mark: the
// quality, and each output option that is not its default (so that the marks
// of results made without them read as before), joined by commas: a mark's
// fields are apart by spaces.
QByteArray ResultOptions(int quality, const JpegSettings& form = {}, CanvasColour background = kWhiteCanvas);
