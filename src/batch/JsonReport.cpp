/*
 * Writes the run's JSON Lines report: record turns each event of the run into one object,
 * JsonString escapes its strings, and summarise writes the closing object. The work uses two
 * timers: m_run spans the whole report from construction, and fileStarted restarts m_file so that
 * a converted or failed record carries that file's own time. fileMadeAs leaves the JPEG form in
 * m_made for the next fileConverted to take. Any short write or failed flush clears m_ok, and it
 * is never set again.
 */
#include "batch/JsonReport.h"

#include "files/NativePath.h"

#include <utility>

#include <sys/stat.h>

namespace {

// Size of a regular file on disk, or 0 when stat fails or the path names something else, so a
// record's bytes never comes from a folder or a device.
qint64 sizeOf(const QString& path) {
    struct stat info {};
    return ::stat(NativePath(path).constData(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
}

void appendHex4(QByteArray& out, unsigned value) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

}  // namespace

QByteArray JsonString(const QString& text) {
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        // A valid surrogate pair is one character outside the BMP and goes out as its four UTF-8
        // bytes, so both units are consumed together.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            out += QString(text.mid(i, 2)).toUtf8();
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            appendHex4(out, unit);  // an escaped byte (or any lone surrogate)
        } else if (unit == u'"') {
            out += "\\\"";
        } else if (unit == u'\\') {
            out += "\\\\";
        } else if (unit == u'\n') {
            out += "\\n";
        } else if (unit == u'\t') {
            out += "\\t";
        } else if (unit < 0x20 || unit == 0x7F) {
            appendHex4(out, unit);
        } else if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else {
            out += QString(QChar(unit)).toUtf8();
        }
    }
    out += '"';
    return out;
}

JsonReport::JsonReport(std::FILE* stream) : m_stream(stream) {
    m_run.start();
    m_file.start();
}

void JsonReport::record(const QString& source, const QString& output, const char* status, const QString* reason,
                        qint64 bytes, qint64 milliseconds, const JpegChoice* made) {
    QByteArray line;
    line.reserve(256);
    line += "{\"source\":" + (source.isNull() ? QByteArray("null") : JsonString(source));
    line += ",\"output\":" + (output.isNull() ? QByteArray("null") : JsonString(output));
    line += ",\"status\":\"" + QByteArray(status) + '"';
    line += ",\"reason\":" + (reason ? JsonString(*reason) : QByteArray("null"));
    line += ",\"bytes\":" + QByteArray::number(bytes);
    line += ",\"milliseconds\":" + QByteArray::number(milliseconds);
    if (made) {
        line += ",\"quality\":" + QByteArray::number(made->quality);
        line += made->fullChroma ? ",\"subsampling\":\"4:4:4\"" : ",\"subsampling\":\"4:2:0\"";
        line += made->progressive ? ",\"progressive\":true" : ",\"progressive\":false";
    } else {
        line += ",\"quality\":null,\"subsampling\":null,\"progressive\":null";
    }
    line += "}\n";
    // Each record is flushed as soon as it is written, so a reader following the stream sees it at
    // once. A short write or a failed flush is kept in m_ok and is not reported here.
    if (std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), m_stream) !=
            static_cast<size_t>(line.size()) ||
        std::fflush(m_stream) != 0)
        m_ok = false;
}

void JsonReport::fileStarted(int, int, const BatchJob&) {
    m_file.restart();
}

void JsonReport::fileMadeAs(int, int, const BatchJob&, const JpegChoice& chosen) {
    m_made = chosen;
}

void JsonReport::fileConverted(int, int, const BatchJob& job) {
    // exchange empties m_made, so a conversion that got no fileMadeAs writes nulls and not the
    // form of the file before it.
    const std::optional<JpegChoice> made = std::exchange(m_made, std::nullopt);
    record(job.source, job.output, "converted", nullptr, sizeOf(job.output), m_file.elapsed(), made ? &*made : nullptr);
}

void JsonReport::fileFailed(int, int, const BatchJob& job, const QString& reason) {
    record(job.source, job.output, "failed", &reason, 0, m_file.elapsed());
}

void JsonReport::fileUpToDate(int, int, const BatchJob& job) {
    // An up-to-date result took no work, so milliseconds is 0, but bytes still gives the size of
    // the result already on disk.
    record(job.source, job.output, "up-to-date", nullptr, sizeOf(job.output), 0);
}

void JsonReport::fileSkipped(int, int, const BatchJob& job) {
    record(job.source, job.output, "skipped", nullptr, 0, 0);
}

void JsonReport::runFailed(const QString& reason) {
    record(QString(), QString(), "failed", &reason, 0, 0);
}

void JsonReport::sourceFailed(const QString& source, const QString& reason) {
    record(source, QString(), "failed", &reason, 0, 0);
}

void JsonReport::setShard(int index, int count, const QString& from) {
    // Kept as a quoted string such as "2/4" for the summary; an empty from is written as null.
    m_shard = '"' + QByteArray::number(index) + '/' + QByteArray::number(count) + '"';
    m_shardFrom = from.isEmpty() ? QByteArray("null") : JsonString(from);
}

void JsonReport::summarise(const BatchSummary& summary) {
    QByteArray line = "{\"summary\":{\"converted\":" + QByteArray::number(summary.converted) +
                      ",\"failed\":" + QByteArray::number(summary.failed) +
                      ",\"skipped\":" + QByteArray::number(summary.skipped) +
                      ",\"up-to-date\":" + QByteArray::number(summary.upToDate) +
                      ",\"left-out\":" + QByteArray::number(summary.leftOut) +
                      ",\"stopped\":" + (summary.stopped ? "true" : "false") +
                      ",\"milliseconds\":" + QByteArray::number(m_run.elapsed()) +
                      ",\"transient\":" + QByteArray::number(summary.transient) + ",\"shard\":" + m_shard +
                      ",\"shard-from\":" + m_shardFrom + "}}\n";
    if (std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), m_stream) !=
            static_cast<size_t>(line.size()) ||
        std::fflush(m_stream) != 0)
        m_ok = false;
}
