// Every public test GIF (testdata/gif) through our decoder and through giflib,
// the referee: the same outcome and the same pixels, both from memory and
// through the loader's file reading. Where they part on purpose, the file is
// named here with the intended difference it shows.
#include "GifComparison.h"
#include "GiflibReferee.h"
#include "picture/PictureDecoder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Files where the loader's outcome with our decoder is not giflib's, and the
// intended difference each shows. (Many more damaged files meet a code beyond
// the table, but there giflib fails as well, for the same reason.)
const std::map<std::string, std::string> kIntendedDifferences = {
    {"libnsgif/ns-afl-gif/id:000070,orig:id:000536,src:000046,op:int32,pos:156,val:+256,+cov.gif",
     "code-beyond-table, giflib: truncated"},
    {"libnsgif/ns-afl-gif/id:000483,sync:gif_fuzz02,src:000441.gif", "code-beyond-table, giflib: truncated"},
};

QString testdataFolder() {
    return QStringLiteral(OMBRELLE_TESTDATA_DIR "/gif");
}

TEST(GifReferee, EveryTestdataFileAgreesWithGiflib) {
    std::map<std::string, std::string> differing;
    int files = 0;
    QDirIterator it(testdataFolder(), {QStringLiteral("*.gif")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const std::string file = QDir(testdataFolder()).relativeFilePath(path).toStdString();
        QFile gif(path);
        ASSERT_TRUE(gif.open(QIODevice::ReadOnly)) << file;
        const GifComparison comparison = CompareWithGiflib(gif.readAll());
        ++files;
        EXPECT_EQ(comparison.disagreement, "") << file;
        // Only an outcome that differs for the loader's callers is named below.
        if (comparison.difference && comparison.giflib != PictureErrorOf(comparison.ours)) {
            differing[file] =
                comparison.difference->name + std::string(", giflib: ") + PictureErrorName(comparison.giflib);
        }

        // The loader's own reading of the file, with each decoder.
        const PictureResult ours = TryDecodePictureFile(path);
        const PictureResult theirs = TryDecodePictureFile(path, DecodeGifFirstFrameWithGiflib);
        if (differing.count(file)) continue;
        EXPECT_EQ(ours.error, theirs.error)
            << file << ": ours " << PictureErrorName(ours.error) << ", giflib " << PictureErrorName(theirs.error);
        EXPECT_TRUE(ours.picture == theirs.picture) << file << ": the pictures differ";
    }
    EXPECT_EQ(files, 297);
    EXPECT_EQ(differing, kIntendedDifferences);
}

}  // namespace
