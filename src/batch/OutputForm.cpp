/*
 * Turns the text of the batch's output options into values: a colour from a name or a hex or rgb()
 * form, a byte count with binary or decimal units, and the words for the two JPEG forms. Each
 * parser returns nullopt for text it does not accept rather than guessing.
 */
#include "batch/OutputForm.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct NamedColour {
    const char* name;
    std::uint32_t rgb;
};

// The CSS and SVG names of the colours people ask for most, with their values.
constexpr NamedColour kNamedColours[] = {
    {"white", 0xFFFFFF},     {"black", 0x000000},      {"red", 0xFF0000},       {"green", 0x008000},
    {"lime", 0x00FF00},      {"blue", 0x0000FF},       {"yellow", 0xFFFF00},    {"cyan", 0x00FFFF},
    {"aqua", 0x00FFFF},      {"magenta", 0xFF00FF},    {"fuchsia", 0xFF00FF},   {"gray", 0x808080},
    {"grey", 0x808080},      {"silver", 0xC0C0C0},     {"lightgray", 0xD3D3D3}, {"lightgrey", 0xD3D3D3},
    {"darkgray", 0xA9A9A9},  {"darkgrey", 0xA9A9A9},   {"dimgray", 0x696969},   {"dimgrey", 0x696969},
    {"gainsboro", 0xDCDCDC}, {"whitesmoke", 0xF5F5F5}, {"maroon", 0x800000},    {"olive", 0x808000},
    {"teal", 0x008080},      {"navy", 0x000080},       {"purple", 0x800080},    {"orange", 0xFFA500},
    {"pink", 0xFFC0CB},      {"brown", 0xA52A2A},      {"gold", 0xFFD700},      {"beige", 0xF5F5DC},
    {"ivory", 0xFFFFF0},     {"linen", 0xFAF0E6},      {"snow", 0xFFFAFA},      {"khaki", 0xF0E68C},
    {"violet", 0xEE82EE},    {"indigo", 0x4B0082},     {"coral", 0xFF7F50},     {"salmon", 0xFA8072},
    {"tomato", 0xFF6347},    {"crimson", 0xDC143C},    {"orchid", 0xDA70D6},    {"plum", 0xDDA0DD},
    {"tan", 0xD2B48C},       {"chocolate", 0xD2691E},  {"skyblue", 0x87CEEB},   {"lightblue", 0xADD8E6},
    {"darkblue", 0x00008B},  {"darkgreen", 0x006400},  {"darkred", 0x8B0000},   {"turquoise", 0x40E0D0},
    {"lavender", 0xE6E6FA},  {"mintcream", 0xF5FFFA},  {"honeydew", 0xF0FFF0},  {"azure", 0xF0FFFF},
    {"aliceblue", 0xF0F8FF}, {"seashell", 0xFFF5EE},   {"cornsilk", 0xFFF8DC},  {"wheat", 0xF5DEB3},
};

// Splits a 0xRRGGBB value into its three bytes; each cast keeps only the low eight bits of its
// shift.
CanvasColour colourOf(std::uint32_t rgb) {
    return CanvasColour{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb)};
}

}  // namespace

std::optional<CanvasColour> ParseColour(const QString& text) {
    QString word = text.trimmed().toLower();
    // Spaces are dropped after lower-casing, so "Light Gray" matches lightgray and "rgb(1, 2, 3)"
    // matches the rgb pattern.
    word.remove(QLatin1Char(' '));
    if (word.startsWith(QLatin1Char('#'))) {
        const QString digits = word.mid(1);
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]+$"));
        if (!hex.match(digits).hasMatch()) return std::nullopt;
        // The pattern lets any number of digits through, but only lengths 3 and 6 are taken below,
        // so whatever toUInt returns for a longer string is never used.
        const std::uint32_t value = digits.toUInt(nullptr, 16);
        if (digits.size() == 6) return colourOf(value);
        if (digits.size() == 3) {
            const auto twice = [](std::uint32_t nibble) { return nibble * 0x11; };
            // Multiplying by 0x11 doubles each short digit into a byte: #fa0 gives 0xFF, 0xAA,
            // 0x00.
            return colourOf(twice((value >> 8) & 0xF) << 16 | twice((value >> 4) & 0xF) << 8 | twice(value & 0xF));
        }
        return std::nullopt;
    }
    static const QRegularExpression rgb(QStringLiteral("^rgb\\((\\d{1,3}),(\\d{1,3}),(\\d{1,3})\\)$"));
    if (const QRegularExpressionMatch match = rgb.match(word); match.hasMatch()) {
        std::uint32_t value = 0;
        for (int part = 1; part <= 3; ++part) {
            const int component = match.captured(part).toInt();
            // The pattern allows up to three digits, so values from 256 to 999 reach this line and
            // are refused.
            if (component > 255) return std::nullopt;
            value = value << 8 | static_cast<std::uint32_t>(component);
        }
        return colourOf(value);
    }
    // Names are compared against the lower-cased, space-free word in table order; a word the table
    // does not hold is refused.
    for (const NamedColour& named : kNamedColours)
        if (word == QLatin1String(named.name)) return colourOf(named.rgb);
    return std::nullopt;
}

std::optional<qint64> ParseByteSize(const QString& text) {
    static const QRegularExpression size(QStringLiteral("^(\\d+(?:\\.\\d+)?)\\s*([kKMG]?)(B?)$"));
    const QRegularExpressionMatch match = size.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const QString unit = match.captured(2).toUpper();
    const bool decimal = !match.captured(3).isEmpty();
    if (decimal && unit.isEmpty()) return std::nullopt;  // "B" alone says nothing a number does not
    // A trailing B switches to powers of 1000: "1.5M" is 1.5 × 1024² = 1572864, while "1.5MB" is
    // 1500000.
    const double base = decimal ? 1000.0 : 1024.0;
    double scale = 1;
    if (unit == QLatin1String("K"))
        scale = base;
    else if (unit == QLatin1String("M"))
        scale = base * base;
    else if (unit == QLatin1String("G"))
        scale = base * base * base;
    const double bytes = std::floor(match.captured(1).toDouble() * scale);
    // floor drops fractions of a byte, so "0.5" gives 0 and is refused while "1.5k" gives 1536. A
    // size past half of qint64's maximum is refused before the cast.
    if (!(bytes >= 1) || bytes > double(std::numeric_limits<qint64>::max() / 2)) return std::nullopt;
    return static_cast<qint64>(bytes);
}

std::optional<JpegChroma> ParseSubsampling(const QString& text) {
    // The match is exact, so case and surrounding spaces are not forgiven here, unlike in
    // ParseColour.
    if (text == QLatin1String("420")) return JpegChroma::Subsampled;
    if (text == QLatin1String("444")) return JpegChroma::Full;
    if (text == QLatin1String("auto")) return JpegChroma::Auto;
    return std::nullopt;
}

std::optional<JpegScans> ParseProgressive(const QString& text) {
    if (text == QLatin1String("no")) return JpegScans::Sequential;
    if (text == QLatin1String("yes")) return JpegScans::Progressive;
    if (text == QLatin1String("auto")) return JpegScans::Auto;
    return std::nullopt;
}
