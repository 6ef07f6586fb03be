#include "window/CursorFile.h"

#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

namespace {

// The first directory entry of a .cur file holds the hot spot where an .ico
// file holds its planes and bit count.
std::optional<QPoint> hotSpotOf(const QByteArray& header) {
    if (header.size() < 14) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(header.constData());
    const quint16 reserved = qFromLittleEndian<quint16>(bytes);
    const quint16 type = qFromLittleEndian<quint16>(bytes + 2);
    if (reserved != 0 || type != 2) return std::nullopt;
    return QPoint(qFromLittleEndian<quint16>(bytes + 10), qFromLittleEndian<quint16>(bytes + 12));
}

}  // namespace

std::optional<QCursor> LoadCursorFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<QPoint> hotSpot = hotSpotOf(file.peek(14));

    QImageReader reader(&file, "ico");
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    const QPixmap pixmap = QPixmap::fromImage(image);
    if (hotSpot && hotSpot->x() < image.width() && hotSpot->y() < image.height())
        return QCursor(pixmap, hotSpot->x(), hotSpot->y());
    return QCursor(pixmap);
}
