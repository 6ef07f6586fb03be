// The JPEG writer: what it writes (baseline, 4:2:0, optimised Huffman tables, the
// quality as given), how it replaces a file, and how it fails.
#include "picture/JpegEncoder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A smooth picture with some detail, like a photograph.
QImage photoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = static_cast<int>(128 + 100 * std::sin(x / 9.0) * std::cos(y / 13.0));
            const int g = (x * 255) / std::max(1, width - 1);
            const int b = (y * 255) / std::max(1, height - 1);
            image.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return image;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The marker segments of a JPEG file up to the start of scan: marker -> payloads.
std::multimap<int, QByteArray> segmentsOf(const QByteArray& jpeg) {
    std::multimap<int, QByteArray> segments;
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8) return segments;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const int marker = uchar(jpeg[at + 1]);
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        segments.emplace(marker, jpeg.mid(at + 4, length - 2));
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return segments;
}

// The 64 values of every 8-bit quantisation table.
std::vector<std::vector<int>> quantisationTables(const QByteArray& jpeg) {
    std::vector<std::vector<int>> tables;
    const auto segments = segmentsOf(jpeg);
    const auto range = segments.equal_range(0xDB);
    for (auto it = range.first; it != range.second; ++it) {
        const QByteArray& payload = it->second;
        for (qsizetype at = 0; at + 65 <= payload.size(); at += 65) {
            std::vector<int> values;
            for (int i = 1; i <= 64; ++i) values.push_back(uchar(payload[at + i]));
            tables.push_back(values);
        }
    }
    return tables;
}

QImage decodedByQt(const QString& path) {
    QImageReader reader(path, "jpeg");
    return reader.read().convertToFormat(QImage::Format_RGB888);
}

double psnr(const QImage& a, const QImage& b) {
    double squared = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            squared +=
                std::pow(qRed(p) - qRed(q), 2) + std::pow(qGreen(p) - qGreen(q), 2) + std::pow(qBlue(p) - qBlue(q), 2);
        }
    }
    const double mse = squared / (3.0 * a.width() * a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Writes and expects success.
void save(const QImage& picture, const QString& fileName, int quality) {
    ASSERT_EQ(WriteJpegFile(picture, fileName, quality), JpegStatus::Ok) << qPrintable(fileName);
}

int statusOf(JpegStatus status) {
    return static_cast<int>(status);
}

class JpegEncoder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    QString path(const QString& name) const { return m_folder.filePath(name); }
    QStringList entries() const {
        return QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QTemporaryDir m_folder;
};

TEST_F(JpegEncoder, WritesBaseline420WithOptimisedTables) {
    const QImage source = photoLike(61, 37);  // odd sizes: partial MCUs at both edges
    save(source, path(QStringLiteral("out.jpg")), 75);
    const QByteArray jpeg = readAll(path(QStringLiteral("out.jpg")));
    const auto segments = segmentsOf(jpeg);

    ASSERT_EQ(segments.count(0xC0), 1u) << "no baseline frame header";
    EXPECT_EQ(segments.count(0xC2), 0u) << "progressive";
    const QByteArray frame = segments.find(0xC0)->second;
    ASSERT_EQ(frame.size(), 6 + 3 * 3);
    EXPECT_EQ((uchar(frame[1]) << 8) | uchar(frame[2]), 37);
    EXPECT_EQ((uchar(frame[3]) << 8) | uchar(frame[4]), 61);
    EXPECT_EQ(uchar(frame[5]), 3);
    EXPECT_EQ(uchar(frame[7]), 0x22) << "luma sampled 2x2";
    EXPECT_EQ(uchar(frame[10]), 0x11);
    EXPECT_EQ(uchar(frame[13]), 0x11);

    // Optimised tables: smaller than the same encode with the standard tables (Qt's writer).
    QByteArray standard;
    QBuffer buffer(&standard);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "jpg", 75));
    EXPECT_EQ(quantisationTables(jpeg), quantisationTables(standard)) << "not the same quality";
    EXPECT_LT(jpeg.size(), standard.size());
}

TEST_F(JpegEncoder, DecodedResultIsCloseToTheSource) {
    const QImage source = photoLike(200, 120);
    for (int quality : {50, 75, 95}) {
        const QString file = path(QStringLiteral("q%1.jpg").arg(quality));
        save(source, file, quality);
        const QImage decoded = decodedByQt(file);
        ASSERT_EQ(decoded.size(), source.size());
        EXPECT_GT(psnr(source, decoded), quality >= 95 ? 38 : 30) << "quality " << quality;
    }
}

// The quality reaches the encoder unchanged: 100 gives all-one tables, 0 the
// coarsest baseline tables (every step 255), not some default in between.
TEST_F(JpegEncoder, QualityZeroAndHundredArePassedUnchanged) {
    const QImage source = photoLike(40, 40);
    save(source, path(QStringLiteral("best.jpg")), 100);
    save(source, path(QStringLiteral("worst.jpg")), 0);
    const auto best = quantisationTables(readAll(path(QStringLiteral("best.jpg"))));
    const auto worst = quantisationTables(readAll(path(QStringLiteral("worst.jpg"))));
    ASSERT_EQ(best.size(), 2u);
    ASSERT_EQ(worst.size(), 2u);
    for (const auto& table : best) EXPECT_EQ(table, std::vector<int>(64, 1));
    for (const auto& table : worst) EXPECT_EQ(table, std::vector<int>(64, 255));
    EXPECT_FALSE(decodedByQt(path(QStringLiteral("worst.jpg"))).isNull());
}

TEST_F(JpegEncoder, OtherPixelFormatsGiveTheSameFile) {
    const QImage source = photoLike(33, 17);
    save(source, path(QStringLiteral("rgb888.jpg")), 80);
    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_RGBX8888, QImage::Format_ARGB32, QImage::Format_RGB16}) {
        const QImage converted = source.convertToFormat(format);
        const QString file = path(QStringLiteral("other.jpg"));
        save(converted, file, 80);
        const QImage expectedSource = converted.convertToFormat(QImage::Format_RGB888);
        save(expectedSource, path(QStringLiteral("expected.jpg")), 80);
        EXPECT_EQ(readAll(file), readAll(path(QStringLiteral("expected.jpg")))) << "format " << format;
    }
}

TEST_F(JpegEncoder, ReplacesAnExistingFileAndLeavesNothingElse) {
    const QString target = path(QStringLiteral("photo.jpg"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    save(photoLike(64, 48), target, 75);
    EXPECT_EQ(decodedByQt(target).size(), QSize(64, 48));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("photo.jpg")});
    EXPECT_EQ(QFile(target).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions())
        << "the replaced file's permissions were not kept";
}

TEST_F(JpegEncoder, WritesThroughASymbolicLink) {
    const QString real = path(QStringLiteral("real.jpg"));
    ASSERT_TRUE(QFile(real).open(QIODevice::WriteOnly));
    const QString link = path(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(real, link));
    save(photoLike(8, 8), link, 75);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(decodedByQt(real).size(), QSize(8, 8));
}

// A failed save gives its status, leaves an earlier file whole
// and leaves no partial or temporary file behind.
TEST_F(JpegEncoder, FailuresReportTheirStatusAndLeaveTheEarlierFileWhole) {
    const QString earlier = path(QStringLiteral("earlier.jpg"));
    {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier contents");
    }
    const QString notAFolder = path(QStringLiteral("plain-file"));
    ASSERT_TRUE(QFile(notAFolder).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir(m_folder.path()).mkdir(QStringLiteral("a-folder")));

    const QImage good = photoLike(16, 16);
    struct Case {
        std::string name;
        std::function<JpegStatus()> write;
        int status;
    };
    const Case cases[] = {
        {"missing_folder", [&] { return WriteJpegFile(good, path(QStringLiteral("no/such/folder/x.jpg")), 75); }, 7},
        {"folder_is_a_file", [&] { return WriteJpegFile(good, notAFolder + QStringLiteral("/x.jpg"), 75); }, 7},
        {"target_is_a_folder", [&] { return WriteJpegFile(good, path(QStringLiteral("a-folder")), 75); }, 7},
        {"name_too_long", [&] { return WriteJpegFile(good, path(QString(300, QLatin1Char('n'))), 75); }, 7},
        {"null_picture", [&] { return WriteJpegFile(QImage(), earlier, 75); }, 2},
        {"quality_below_zero", [&] { return WriteJpegFile(good, earlier, -1); }, 2},
        {"quality_above_hundred", [&] { return WriteJpegFile(good, earlier, 101); }, 2},
        {"empty_name", [&] { return WriteJpegFile(good, QString(), 75); }, 2},
        {"wider_than_jpeg_allows", [&] { return WriteJpegFile(QImage(70000, 1, QImage::Format_RGB888), earlier, 75); },
         2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusOf(c.write()), c.status) << c.name;
        EXPECT_EQ(readAll(earlier), QByteArray("earlier contents")) << c.name;
        EXPECT_EQ(entries(), (QStringList{QStringLiteral("a-folder"), QStringLiteral("earlier.jpg"),
                                          QStringLiteral("plain-file")}))
            << c.name;
    }
}

TEST_F(JpegEncoder, UnwritableFolderIsStatusSeven) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
    const QString folder = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(statusOf(WriteJpegFile(photoLike(8, 8), folder + QStringLiteral("/x.jpg"), 75)), 7);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(QDir(folder).isEmpty());
}

}  // namespace
