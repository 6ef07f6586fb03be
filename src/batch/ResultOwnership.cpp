#include "batch/ResultOwnership.h"

#include "files/NativePath.h"
#include "files/ResultMark.h"

#include <cerrno>
#include <cstring>

ResultOwnership::ResultOwnership(QByteArray options, bool replaceAny)
    : m_options(std::move(options)), m_replaceAny(replaceAny) {}

std::optional<RowFailure> ResultOwnership::refusal(int folder, const QByteArray& name, const QString& source,
                                                   const QString& output) const {
    if (m_replaceAny) return std::nullopt;
    const ResultMark mark = ReadResultMark(folder, name);
    const auto taken = [&](const QString& other, const QString& detail) {
        return RowFailure{RowFault::Taken, output, 0, detail, other, {}};
    };
    switch (mark.state) {
        case ResultMark::State::Absent:
            return std::nullopt;
        case ResultMark::State::Marked:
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
    failure.systemError = mark.systemError;
    return failure;
}

PlacingRules ResultOwnership::rulesFor(const QString& source) const {
    PlacingRules rules;
    rules.keepNewcomer = !m_replaceAny;
    rules.beforeLink = [this, value = ResultMarkValue(source, m_options)](int fd) {
        if (SetResultMark(fd, value) != 0) m_unmarked.store(true);
    };
    return rules;
}

bool ResultOwnership::isOwnCurrentResult(const QString& source, const QString& output) const {
    const ResultMark mark = ReadResultMark(output);
    return mark.isOf(ResultSourceHash(source)) && mark.options == m_options;
}

QByteArray ResultOptions(int quality) {
    return "quality=" + QByteArray::number(quality);
}
