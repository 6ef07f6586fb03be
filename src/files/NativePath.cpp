/*
 * Converts Linux path bytes to QString and back without losing any: valid UTF-8 becomes
 * characters, every other byte b becomes the unit U+DC00 + b, and NativePath restores the bytes.
 * Both directions skip the work when everything is ASCII. ShownPath makes these escapes and
 * control characters visible, and SplitNativePath cuts a path at its last slash.
 */
#include "files/NativePath.h"

namespace {

// Escaped units only run from 0xDC80 to 0xDCFF, because bytes below 0x80 always decode as
// themselves and are never escaped.
inline constexpr char16_t kEscapeBase = 0xDC00;

bool isEscape(char16_t unit) {
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The length of the valid UTF-8 sequence at bytes[i] (1 to 4), or 0 when the
// byte there does not start one (overlong forms and surrogates are not valid).
int sequenceAt(const unsigned char* bytes, qsizetype size, qsizetype i, char32_t& code) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    int length = 0;
    char32_t low = 0x80;
    char32_t high = 0xBF;
    // Stray continuation bytes, 0xC0 and 0xC1 (only overlong forms) and 0xF5 and above (past
    // U+10FFFF) fall to the else and are escaped.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // Only the first continuation byte's range narrows: after 0xE0 it must be at least 0xA0
        // (no overlong forms), and after 0xED at most 0x9F (no surrogates).
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        // Likewise, after 0xF0 it must be at least 0x90 (no overlong four-byte form), and after
        // 0xF4 at most 0x8F (nothing past U+10FFFF).
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input is invalid; only its lead byte is escaped, and
    // decoding resumes at the next byte.
    if (size - i < length) return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = bytes[i + k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

bool allAscii(const char* bytes, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
    return true;
}

void appendUtf8(QByteArray& out, char32_t code) {
    if (code < 0x80) {
        out.append(static_cast<char>(code));
    } else if (code < 0x800) {
        out.append(static_cast<char>(0xC0 | (code >> 6)));
        out.append(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(static_cast<char>(0xE0 | (code >> 12)));
        out.append(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.append(static_cast<char>(0xF0 | (code >> 18)));
        out.append(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.append(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

QByteArray NativePath(const QString& path) {
    const qsizetype size = path.size();
    const char16_t* units = reinterpret_cast<const char16_t*>(path.utf16());
    bool ascii = true;
    // Pure ASCII needs no conversion, since the Latin-1 form of these units is their bytes.
    for (qsizetype i = 0; i < size && ascii; ++i) ascii = units[i] < 0x80;
    if (ascii) return path.toLatin1();
    QByteArray out;
    out.reserve(size * 3);
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        // A proper surrogate pair is one four-byte character; e.g. U+1F600 arrives as D83D DE00
        // and leaves as F0 9F 98 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, units[i + 1]));
            ++i;
        } else if (isEscape(unit)) {
            out.append(static_cast<char>(unit - kEscapeBase));
        } else {
            // Other lone surrogates cannot come from PathFromNative; they keep
            // their three-byte form.
            appendUtf8(out, unit);
        }
    }
    return out;
}

QString PathFromNative(const char* bytes, qsizetype size) {
    if (allAscii(bytes, size)) return QString::fromLatin1(bytes, size);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    QString out;
    out.reserve(size);
    for (qsizetype i = 0; i < size;) {
        char32_t code = 0;
        const int length = sequenceAt(data, size, i, code);
        if (length == 0) {
            // An invalid byte such as a lone 0xFF becomes U+DCFF, which NativePath turns back into
            // 0xFF.
            out.append(QChar(static_cast<char16_t>(kEscapeBase + data[i])));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(static_cast<char16_t>(code)));
        }
        i += length;
    }
    return out;
}

QString PathFromNative(const QByteArray& bytes) {
    return PathFromNative(bytes.constData(), bytes.size());
}

QString PathFromNative(const char* bytes) {
    return PathFromNative(bytes, static_cast<qsizetype>(qstrlen(bytes)));
}

bool HasEscapedBytes(const QString& path) {
    for (const QChar c : path)
        if (isEscape(c.unicode())) return true;
    return false;
}

namespace {

// A character that moves the cursor or starts a terminal's escape sequence:
// C0 controls, DEL and the C1 controls.
bool isControl(char16_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

}  // namespace

QString ShownPath(const QString& path) {
    bool plain = true;
    for (const QChar c : path)
        if (isEscape(c.unicode()) || isControl(c.unicode())) {
            plain = false;
            break;
        }
    if (plain) return path;
    QString out;
    out.reserve(path.size() + 8);
    for (const QChar c : path) {
        const char16_t unit = c.unicode();
        // New line, tab and carriage return get short escapes; other controls and escaped bytes
        // become \xNN, e.g. U+001B as \x1b and U+DCE9 as \xe9.
        if (unit == u'\n')
            out += QLatin1String("\\n");
        else if (unit == u'\t')
            out += QLatin1String("\\t");
        else if (unit == u'\r')
            out += QLatin1String("\\r");
        else if (isEscape(unit) || isControl(unit))
            out += QStringLiteral("\\x%1").arg(isEscape(unit) ? unit - kEscapeBase : unit, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

NativeFolderAndName SplitNativePath(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    // With no slash the folder is "."; a slash at index 0 means the root. For example, "a/b/c.jpg"
    // gives "a/b" and "c.jpg", and "dir/" gives "dir" with an empty name.
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    return {folder, path.mid(slash + 1)};
}
