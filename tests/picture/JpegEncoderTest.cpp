// The JPEG writer: what it writes (baseline, 4:2:0, optimised Huffman tables, the
// quality as given), how it replaces a file, and how it fails.
#include "main/PictureImage.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// A smooth picture with some detail, like a photograph.
QImage photoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red swings around 128 by at most 100, so it stays within 28..228 and never leaves
            // the byte range qRgb expects.
            const int r = static_cast<int>(128 + 100 * std::sin(x / 9.0) * std::cos(y / 13.0));
            // Green rises from 0 at the left edge to 255 at the right edge. max(1, width - 1)
            // keeps a one-pixel-wide picture from dividing by zero. For width 61, x = 30 gives 30
            // * 255 / 60 = 127.
            const int g = (x * 255) / std::max(1, width - 1);
            const int b = (y * 255) / std::max(1, height - 1);
            image.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return image;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened yields an empty array, so it compares unequal to any expected
    // non-empty contents.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The marker segments of a JPEG file up to the start of scan: marker -> payloads.
std::multimap<int, QByteArray> segmentsOf(const QByteArray& jpeg) {
    std::multimap<int, QByteArray> segments;
    // Input shorter than four bytes, or input not starting with the FF D8 start-of-image marker,
    // gives an empty map, so later lookups simply find no segments.
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8) return segments;
    qsizetype at = 2;
    // Each segment is FF, a marker byte and a two-byte big-endian length that counts itself but
    // not the marker. So the payload is length - 2 bytes starting 4 bytes in, and the next segment
    // starts 2 + length bytes on. A DQT segment of length 67 holds a 65-byte payload, and the next
    // marker sits 69 bytes later.
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const int marker = uchar(jpeg[at + 1]);
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        segments.emplace(marker, jpeg.mid(at + 4, length - 2));
        // Stops after storing the start-of-scan (DA) payload, because entropy-coded data follows
        // it and has no segment lengths to walk.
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
        // One DQT payload may hold several tables back to back. An 8-bit table is one precision/id
        // byte and then 64 values, hence the stride of 65 and the reads at offsets 1 to 64. A
        // 130-byte payload yields two tables.
        for (qsizetype at = 0; at + 65 <= payload.size(); at += 65) {
            std::vector<int> values;
            for (int i = 1; i <= 64; ++i) values.push_back(uchar(payload[at + i]));
            tables.push_back(values);
        }
    }
    return tables;
}

QImage decodedByQt(const QString& path) {
    // Reads with Qt's image reader with the format fixed to jpeg, then converts to RGB888 so
    // pixels line up with the sources. An unreadable file gives a null image.
    QImageReader reader(path, "jpeg");
    return reader.read().convertToFormat(QImage::Format_RGB888);
}

double psnr(const QImage& a, const QImage& b) {
    double squared = 0;
    // Iterates over a's size only, so b must be at least as large as a.
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            squared +=
                std::pow(qRed(p) - qRed(q), 2) + std::pow(qGreen(p) - qGreen(q), 2) + std::pow(qBlue(p) - qBlue(q), 2);
        }
    }
    // The mean squared error is taken over all three channels of every pixel. PSNR is then 10
    // log10(255² / mse). An average error of 5 per channel gives mse 25 and about 34.2 dB.
    // Identical images give mse 0 and report 99 instead of taking the logarithm of a division by
    // zero.
    const double mse = squared / (3.0 * a.width() * a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Writes and expects success.
void save(const QImage& picture, const QString& fileName, int quality) {
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on and its
    // later checks meet the missing or old file.
    const SaveResult result = WriteJpegFile(picture, fileName, quality);
    ASSERT_TRUE(result.ok()) << qPrintable(fileName) << ": " << qPrintable(result.reason());
}

int statusOf(const SaveResult& result) {
    // Gives the status as a plain int, so tables of cases can state the expected numbers directly.
    return static_cast<int>(result.status);
}

class JpegEncoder : public ::testing::Test {
protected:
    // Every test works inside a fresh temporary folder. If the folder could not be made, the test
    // stops before any write.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    QString path(const QString& name) const { return m_folder.filePath(name); }
    QStringList entries() const {
        // Lists every entry, hidden ones included, sorted by name. Tests use it to prove that no
        // temporary or partial file was left beside the target.
        return QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QTemporaryDir m_folder;
};

TEST_F(JpegEncoder, WritesBaseline420WithOptimisedTables) {
    // 61 = 3 * 16 + 13 and 37 = 2 * 16 + 5, so with 16 x 16 MCUs the last column and the last row
    // of MCUs are only partly filled.
    const QImage source = photoLike(61, 37);  // odd sizes: partial MCUs at both edges
    save(source, path(QStringLiteral("out.jpg")), 75);
    const QByteArray jpeg = readAll(path(QStringLiteral("out.jpg")));
    const auto segments = segmentsOf(jpeg);

    // Exactly one SOF0 (C0) segment marks a baseline sequential frame. An SOF2 (C2) segment would
    // mark a progressive one.
    ASSERT_EQ(segments.count(0xC0), 1u) << "no baseline frame header";
    EXPECT_EQ(segments.count(0xC2), 0u) << "progressive";
    const QByteArray frame = segments.find(0xC0)->second;
    // The frame payload is precision (1 byte), height (2), width (2), component count (1), then
    // id, sampling and table bytes for each component. Three components make 6 + 9 = 15 bytes,
    // with height at offsets 1-2 and width at 3-4, big-endian.
    ASSERT_EQ(frame.size(), 6 + 3 * 3);
    EXPECT_EQ((uchar(frame[1]) << 8) | uchar(frame[2]), 37);
    EXPECT_EQ((uchar(frame[3]) << 8) | uchar(frame[4]), 61);
    EXPECT_EQ(uchar(frame[5]), 3);
    // The sampling bytes sit at offsets 7, 10 and 13. 0x22 means 2 x 2 for luma and 0x11 means 1 x
    // 1 for each chroma component, which together make 4:2:0.
    EXPECT_EQ(uchar(frame[7]), 0x22) << "luma sampled 2x2";
    EXPECT_EQ(uchar(frame[10]), 0x11);
    EXPECT_EQ(uchar(frame[13]), 0x11);

    // Optimised tables: smaller than the same encode with the standard tables (Qt's writer).
    QByteArray standard;
    // Qt's writer encodes the same picture into memory. Equal quantisation tables show that both
    // files use the same quality, so the size comparison below is between files quantised alike.
    QBuffer buffer(&standard);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "jpg", 75));
    EXPECT_EQ(quantisationTables(jpeg), quantisationTables(standard)) << "not the same quality";
    EXPECT_LT(jpeg.size(), standard.size());
}

TEST_F(JpegEncoder, DecodedResultIsCloseToTheSource) {
    const QImage source = photoLike(200, 120);
    // Each quality must decode back above a PSNR floor: 30 dB for qualities 50 and 75, and 38 dB
    // for 95.
    for (int quality : {50, 75, 95}) {
        const QString file = path(QStringLiteral("q%1.jpg").arg(quality));
        save(source, file, quality);
        const QImage decoded = decodedByQt(file);
        ASSERT_EQ(decoded.size(), source.size());
        EXPECT_GT(psnr(source, decoded), quality >= 95 ? 38 : 30) << "quality " << quality;
    }
}

// A JPEG of several megabytes: written through many output windows and grown
// beyond the first guess at its size, it is still one whole, right picture.
TEST_F(JpegEncoder, LargeOutputIsWholeAndRight) {
    // Noise barely compresses, so at quality 100 this 1200 x 900 picture yields a file of
    // megabytes.
    QImage source(1200, 900, QImage::Format_RGB888);
    std::uint32_t seed = 12345;
    for (int y = 0; y < source.height(); ++y) {
        uchar* row = source.scanLine(y);
        for (int x = 0; x < source.width() * 3; ++x) {
            // A linear congruential step from a fixed seed fills each channel byte with the
            // state's top byte. The noise, and so the expected bytes, are the same on every run.
            seed = seed * 1664525u + 1013904223u;
            row[x] = static_cast<uchar>(seed >> 24);
        }
    }
    const EncodedJpeg jpeg = EncodeJpeg(source, 100);
    ASSERT_EQ(jpeg.status, JpegStatus::Ok);
    // 4 * 256 * 1024 is 1,048,576 bytes.
    ASSERT_GT(jpeg.bytes.size(), 4 * 256 * 1024) << "more than a few windows of output";
    const QString file = path(QStringLiteral("large.jpg"));
    save(source, file, 100);
    // The saved file must equal the in-memory encoding byte for byte, so writing to a file changes
    // nothing in the output.
    EXPECT_EQ(readAll(file), jpeg.bytes);
    // The picture core's loader checks the data through to its end marker.
    const PictureResult decoded = TryDecodePictureFile(file);
    EXPECT_EQ(decoded.error, PictureError::None);
    EXPECT_EQ(decoded.picture.size(), source.size());
}

// The quality reaches the encoder unchanged: 100 gives all-one tables, 0 the
// coarsest baseline tables (every step 255), not some default in between.
TEST_F(JpegEncoder, QualityZeroAndHundredArePassedUnchanged) {
    // Both files come from the same 40 x 40 source, so only the quality differs between them.
    const QImage source = photoLike(40, 40);
    save(source, path(QStringLiteral("best.jpg")), 100);
    save(source, path(QStringLiteral("worst.jpg")), 0);
    const auto best = quantisationTables(readAll(path(QStringLiteral("best.jpg"))));
    const auto worst = quantisationTables(readAll(path(QStringLiteral("worst.jpg"))));
    // A three-component baseline file carries two tables, so exactly two are expected for each
    // quality.
    ASSERT_EQ(best.size(), 2u);
    ASSERT_EQ(worst.size(), 2u);
    for (const auto& table : best) EXPECT_EQ(table, std::vector<int>(64, 1));
    for (const auto& table : worst) EXPECT_EQ(table, std::vector<int>(64, 255));
    // Even with every step at 255 the file must still decode to a picture.
    EXPECT_FALSE(decodedByQt(path(QStringLiteral("worst.jpg"))).isNull());
}

TEST_F(JpegEncoder, OtherPixelFormatsGiveTheSameFile) {
    const QImage source = photoLike(33, 17);
    save(source, path(QStringLiteral("rgb888.jpg")), 80);
    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_RGBX8888, QImage::Format_ARGB32, QImage::Format_RGB16}) {
        // RGB16 and the alpha formats may change pixel values. The expected file is therefore made
        // from the converted picture brought back to RGB888, and the writer must produce exactly
        // those bytes for every input format.
        const QImage converted = source.convertToFormat(format);
        // The same output name is reused each round, so each save also replaces the previous
        // round's file.
        const QString file = path(QStringLiteral("other.jpg"));
        save(converted, file, 80);
        const QImage expectedSource = converted.convertToFormat(QImage::Format_RGB888);
        save(expectedSource, path(QStringLiteral("expected.jpg")), 80);
        EXPECT_EQ(readAll(file), readAll(path(QStringLiteral("expected.jpg")))) << "format " << format;
    }
}

// What is encoded in memory is exactly what the file gets, so that bytes
// encoded ahead on another thread can be written later.
TEST_F(JpegEncoder, EncodedBytesAreTheFileBytes) {
    const QImage source = photoLike(45, 31);
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_ARGB32}) {
        for (int quality : {0, 60, 100}) {
            const QImage picture = source.convertToFormat(format);
            const EncodedJpeg encoded = EncodeJpeg(picture, quality);
            ASSERT_EQ(encoded.status, JpegStatus::Ok);
            const QString file = path(QStringLiteral("file.jpg"));
            save(picture, file, quality);
            EXPECT_EQ(encoded.bytes, readAll(file)) << "format " << format << " quality " << quality;
            // Capacity equal to size means the returned array keeps no reserve beyond its bytes.
            EXPECT_EQ(encoded.bytes.capacity(), encoded.bytes.size()) << "no spare buffer is kept";
        }
    }
    // A null picture and a quality above 100 are both refused as InvalidParameter. Quality -1 is
    // checked only for giving no bytes.
    EXPECT_EQ(EncodeJpeg(QImage(), 75).status, JpegStatus::InvalidParameter);
    EXPECT_EQ(EncodeJpeg(source, 101).status, JpegStatus::InvalidParameter);
    EXPECT_TRUE(EncodeJpeg(source, -1).bytes.isEmpty());
}

// A save whose encoding fails gives the encoder's status as the save's result
// and writes nothing: an earlier file of that name keeps its bytes.
TEST_F(JpegEncoder, FailedEncodingIsTheSavesFailure) {
    // Every failing case must leave this file's sixteen bytes untouched.
    const QString earlier = path(QStringLiteral("earlier.jpg"));
    QFile file(earlier);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("earlier contents");
    file.close();
    StopRequest stopped;
    // The stop is requested before the call, so the encoding sees it from its first check.
    stopped.request();
    struct Case {
        QImage picture;
        QString fileName;
        const StopRequest* stop;
        JpegStatus status;
        SaveFault fault;
    };
    const Case cases[] = {
        {QImage(70000, 1, QImage::Format_RGB888), earlier, nullptr, JpegStatus::InvalidParameter, SaveFault::Picture},
        {photoLike(64, 64), earlier, &stopped, JpegStatus::Aborted, SaveFault::System},
        {photoLike(8, 8), QString(), nullptr, JpegStatus::InvalidParameter, SaveFault::Target},
    };
    // After every case the folder must hold only earlier.jpg, so a failed save leaves nothing else
    // behind.
    for (const Case& c : cases) {
        const SaveResult result = WriteJpegFile(c.picture, c.fileName, 75, c.stop);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.fault, c.fault);
        EXPECT_FALSE(result.reason().isEmpty());
        EXPECT_EQ(readAll(earlier), QByteArray("earlier contents"));
        EXPECT_EQ(entries(), QStringList{QStringLiteral("earlier.jpg")});
    }
}

// A picture whose JPEG outgrows the first guess at its size, encoded on
// several threads at once, gives the same bytes as encoded alone.
TEST_F(JpegEncoder, EncodingOnSeveralThreadsAtOnceGivesTheSameBytes) {
    std::vector<QImage> pictures;
    QImage noise(300, 200, QImage::Format_RGB888);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * x + y * 31) % 253, (x ^ y) & 0xff));
    pictures.push_back(noise);
    pictures.push_back(photoLike(640, 480));
    pictures.push_back(photoLike(17, 9).convertToFormat(QImage::Format_RGB32));
    std::vector<QByteArray> alone;
    for (const QImage& picture : pictures) alone.push_back(EncodeJpeg(picture, 100).bytes);
    // 300 * 200 / 4 + 16 * 1024 = 15000 + 16384 = 31384 bytes, and the noise file must be larger
    // than that.
    ASSERT_GT(alone[0].size(), noise.width() * noise.height() / 4 + 16 * 1024) << "the buffer never had to grow";

    constexpr int kThreads = 4;
    // Each thread pushes only into its own vector, while pictures and alone are only read, so no
    // locking is needed.
    std::vector<std::vector<QByteArray>> together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own index. The rest is captured by
        // reference, which stays valid because every thread is joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (const QImage& picture : pictures) together[t].push_back(EncodeJpeg(picture, 100).bytes);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(together[t].size(), 3 * pictures.size());
        for (std::size_t i = 0; i < together[t].size(); ++i)
            EXPECT_EQ(together[t][i], alone[i % pictures.size()]) << "thread " << t << " picture " << i;
    }
}

TEST_F(JpegEncoder, ReplacesAnExistingFileAndLeavesNothingElse) {
    const QString target = path(QStringLiteral("photo.jpg"));
    {
        // The old file is 100000 bytes and owner-only. The new JPEG must replace it whole and keep
        // it unreadable by group and others.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    save(photoLike(64, 48), target, 75);
    EXPECT_EQ(decodedByQt(target).size(), QSize(64, 48));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("photo.jpg")});
    // The group and other read bits must stay clear, as they were on the replaced file.
    EXPECT_EQ(QFile(target).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions())
        << "the replaced file's permissions were not kept";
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
    // A plain file used as a folder in a path yields ENOTDIR in the case below.
    const QString notAFolder = path(QStringLiteral("plain-file"));
    ASSERT_TRUE(QFile(notAFolder).open(QIODevice::WriteOnly));
    // A folder standing where the target file would go yields EISDIR.
    ASSERT_TRUE(QDir(m_folder.path()).mkdir(QStringLiteral("a-folder")));

    const QImage good = photoLike(16, 16);
    struct Case {
        std::string name;
        std::function<SaveResult()> write;
        int status;
        SaveFault fault;
        int systemError;
    };
    // Each case gives the numeric status, the part blamed and the errno. Filesystem refusals are
    // status 7 and carry their errno; argument refusals are status 2 with systemError 0.
    const Case cases[] = {
        {"missing_folder", [&] { return WriteJpegFile(good, path(QStringLiteral("no/such/folder/x.jpg")), 75); }, 7,
         SaveFault::Folder, ENOENT},
        {"folder_is_a_file", [&] { return WriteJpegFile(good, notAFolder + QStringLiteral("/x.jpg"), 75); }, 7,
         SaveFault::Folder, ENOTDIR},
        {"target_is_a_folder", [&] { return WriteJpegFile(good, path(QStringLiteral("a-folder")), 75); }, 7,
         SaveFault::NotAFile, EISDIR},
        {"name_ends_in_a_slash", [&] { return WriteJpegFile(good, path(QStringLiteral("a-folder/")), 75); }, 7,
         SaveFault::NotAFile, EISDIR},
        {"name_too_long", [&] { return WriteJpegFile(good, path(QString(300, QLatin1Char('n'))), 75); }, 7,
         SaveFault::Target, ENAMETOOLONG},
        {"null_picture", [&] { return WriteJpegFile(QImage(), earlier, 75); }, 2, SaveFault::Picture, 0},
        {"quality_below_zero", [&] { return WriteJpegFile(good, earlier, -1); }, 2, SaveFault::Picture, 0},
        {"quality_above_hundred", [&] { return WriteJpegFile(good, earlier, 101); }, 2, SaveFault::Picture, 0},
        {"empty_name", [&] { return WriteJpegFile(good, QString(), 75); }, 2, SaveFault::Target, 0},
        {"wider_than_jpeg_allows", [&] { return WriteJpegFile(QImage(70000, 1, QImage::Format_RGB888), earlier, 75); },
         2, SaveFault::Picture, 0},
    };
    // After each case the folder must hold exactly its three starting entries, and earlier.jpg
    // must keep its old contents.
    for (const Case& c : cases) {
        const SaveResult result = c.write();
        EXPECT_EQ(statusOf(result), c.status) << c.name;
        EXPECT_EQ(result.fault, c.fault) << c.name;
        EXPECT_EQ(result.systemError, c.systemError) << c.name;
        EXPECT_FALSE(result.reason().isEmpty()) << c.name << ": a failure says why";
        EXPECT_EQ(readAll(earlier), QByteArray("earlier contents")) << c.name;
        EXPECT_EQ(entries(), (QStringList{QStringLiteral("a-folder"), QStringLiteral("earlier.jpg"),
                                          QStringLiteral("plain-file")}))
            << c.name;
    }
}

TEST_F(JpegEncoder, UnwritableFolderIsStatusSeven) {
    // The superuser bypasses folder permissions, so the write would succeed under root.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
    const QString folder = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The owner may list and enter the folder but may not create files in it.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const SaveResult result = WriteJpegFile(photoLike(8, 8), folder + QStringLiteral("/x.jpg"), 75);
    EXPECT_EQ(statusOf(result), 7);
    EXPECT_EQ(result.fault, SaveFault::Folder);
    EXPECT_EQ(result.systemError, EACCES);
    // Write permission is restored so the temporary folder can be removed. The folder must still
    // be empty afterwards.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(QDir(folder).isEmpty());
}

}  // namespace
