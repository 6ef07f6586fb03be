/*
 * Decides for each output name whether a result may go there, by reading the mark a file at that
 * name carries, and gives the placing rules that mark each new result with its source and options.
 * refusal is asked before writing, rulesFor supplies the marking step, and isOwnCurrentResult
 * serves the up-to-date check. m_replaceAny turns off both the refusals and the keeping of a
 * newcomer.
 */
#include "batch/ResultOwnership.h"

#include "files/NativePath.h"
#include "files/ResultMark.h"

#include <cerrno>
#include <cstring>

ResultOwnership::ResultOwnership(QByteArray options, bool replaceAny)
    : m_options(std::move(options)), m_replaceAny(replaceAny) {}

std::optional<RowFailure> ResultOwnership::refusal(int folder, const QByteArray& name, const NameLookup& standing,
                                                   const QString& source, const QString& output) const {
    // With --replace no mark is read and nothing is refused.
    if (m_replaceAny) return std::nullopt;
    const ResultMark mark = ReadResultMark(folder, name, standing);
    const auto taken = [&](const QString& other, const QString& detail) {
        return RowFailure{RowFault::Taken, output, 0, detail, other, {}};
    };
    switch (mark.state) {
        case ResultMark::State::Absent:
            return std::nullopt;
        case ResultMark::State::Marked:
            // Only the source counts here and not the options, so a rerun with other settings
            // still replaces its own result.
            if (mark.sourceHash == ResultSourceHash(source)) return std::nullopt;
            return taken(ShownPath(mark.source), {});
        case ResultMark::State::Unmarked:
            return taken({}, QStringLiteral("it holds a file that is not a result of this source; it is not replaced "
                                            "(--replace replaces it)"));
        case ResultMark::State::Unsupported:
            return taken({}, QStringLiteral("it holds a file, and its file system keeps no extended attributes to "
                                            "tell whose result it is; it is not replaced (--replace replaces it)"));
        case ResultMark::State::Unreadable:
            break;
    }
    RowFailure failure = taken({}, QStringLiteral("it holds a file whose mark cannot be read: %1")
                                       .arg(QString::fromLocal8Bit(std::strerror(mark.systemError))));
    // Only this refusal carries a system error, which IsTransient uses to tell a passing failure
    // from a lasting one.
    failure.systemError = mark.systemError;
    return failure;
}

PlacingRules ResultOwnership::rulesFor(const QString& source) const {
    PlacingRules rules;
    rules.keepNewcomer = !m_replaceAny;
    // The mark's value is built once for each source and captured. A failure to set it does not
    // fail the write; it only sets m_unmarked.
    rules.beforeLink = [this, value = ResultMarkValue(source, m_options)](int fd) {
        if (SetResultMark(fd, value) != 0) m_unmarked.store(true);
    };
    return rules;
}

bool ResultOwnership::isOwnCurrentResult(const QString& source, const QString& output) const {
    const ResultMark mark = ReadResultMark(output);
    // Both the source hash and the exact option text must match, so a change to any option that
    // ResultOptions records makes the result stale.
    return mark.isOf(ResultSourceHash(source)) && mark.options == m_options;
}

QByteArray ResultOptions(int quality, const JpegSettings& form, CanvasColour background) {
    static const char* const kChroma[] = {"420", "444", "auto"};
    static const char* const kScans[] = {"no", "yes", "auto"};
    QByteArray options = "quality=" + QByteArray::number(quality);
    if (form.chroma != JpegChroma::Subsampled)
        options += QByteArray(",subsampling=") + kChroma[static_cast<int>(form.chroma)];
    if (form.scans != JpegScans::Sequential)
        options += QByteArray(",progressive=") + kScans[static_cast<int>(form.scans)];
    if (form.maxBytes > 0) options += ",max-size=" + QByteArray::number(form.maxBytes);
    if (background != kWhiteCanvas)
        options +=
            ",background=#" +
            QByteArray::number((background.red << 16) | (background.green << 8) | background.blue | 0x1000000, 16)
                .mid(1);
    return options;
}
