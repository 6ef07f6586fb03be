// What the tests of the command line share: a GIF of one colour, the colour a
// result shows, and the records of a JSON report.
#pragma once

#include "../picture/GifRecipe.h"
#include "main/PictureImage.h"
#include "picture/PictureDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QRgb>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// An 8 x 8 GIF of one colour.
inline QByteArray SolidGif(QRgb colour) {
    return SimpleGif(8, 8, std::vector<std::uint8_t>(64, 0), {colour, qRgb(0, 0, 0)}).bytes();
}

// The colour of the middle of a picture file, or 0 when it cannot be read.
inline QRgb MiddleColour(const QString& path) {
    const PictureResult read = TryDecodePictureFile(path);
    if (read.error != PictureError::None) return 0;
    const QImage picture = ImageOfPicture(read.picture);
    return picture.pixel(picture.width() / 2, picture.height() / 2);
}

// The same colour as far as a JPEG of it tells.
inline bool NearColour(QRgb colour, QRgb expected) {
    return std::abs(qRed(colour) - qRed(expected)) < 24 && std::abs(qGreen(colour) - qGreen(expected)) < 24 &&
           std::abs(qBlue(colour) - qBlue(expected)) < 24;
}

// The records of a JSON-lines report, each line checked to be one JSON object.
inline QList<QJsonObject> ReportRecords(const QByteArray& lines) {
    QList<QJsonObject> records;
    for (const QByteArray& line : lines.split('\n')) {
        if (line.isEmpty()) continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(document.isObject()) << line.toStdString();
        records.append(document.object());
    }
    return records;
}
