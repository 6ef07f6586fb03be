// SaveJPG turns the writer's result into the failure the run's error box
// shows: the described text and status, then the file and the system's reason.
#include "conversion/SaveAsJPG.h"
#include "main/PictureImage.h"
#include "support/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

// Builds the expected reason with std::strerror in the local 8-bit encoding, so the expectations
// follow this platform's wording of each errno.
QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A 4 by 4 red image; the link test checks the saved JPEG for exactly this size.
Picture redPicture() {
    QImage picture(4, 4, QImage::Format_RGB888);
    picture.fill(Qt::red);
    return PictureOfImage(picture);
}

TEST(SaveAsJPG, DescriptionNamesTheStatusTheFileAndTheReason) {
    struct Case {
        SaveResult result;
        QString expected;
    };
    const QString file = QStringLiteral("/out/x.jpg");
    // The number after "GDI+ Error:" follows the status: CannotWrite gives 7, OutOfMemory 3,
    // GenericError 1. With errno 0 a given text takes the reason's place, and with neither the
    // description ends after the file name, with no trailing "\r\n".
    const Case cases[] = {
        {SaveResult::failure(JpegStatus::CannotWrite, SaveFault::Folder, ENOSPC),
         QStringLiteral("Cannot save the image. GDI+ Error:7\r\n/out/x.jpg\r\n") + systemText(ENOSPC)},
        {SaveResult::failure(JpegStatus::CannotWrite, SaveFault::NotAFile, 0, "Not a regular file: a socket"),
         QStringLiteral("Cannot save the image. GDI+ Error:7\r\n/out/x.jpg\r\nNot a regular file: a socket")},
        {SaveResult::failure(JpegStatus::OutOfMemory, SaveFault::Memory, ENOMEM),
         QStringLiteral("Cannot save the image. GDI+ Error:3\r\n/out/x.jpg\r\n") + systemText(ENOMEM)},
        {SaveResult::failure(JpegStatus::GenericError, SaveFault::System, 0),
         QStringLiteral("Cannot save the image. GDI+ Error:1\r\n/out/x.jpg")},
    };
    // Each description is compared whole, so separators and order count as much as the words.
    for (const Case& c : cases) EXPECT_EQ(SaveFailureDescription(c.result, file), c.expected);
}

// Through the real writer: code 5, the text above, and the result kept for
// the run, which treats a folder's fault once for all its files.
TEST(SaveAsJPG, FailureCarriesCodeFiveTheTextAndTheResult) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fifo = folder.filePath(QStringLiteral("pipe.jpg"));
    // A named pipe at a .jpg name: the folder exists and is writable, yet the name is not a
    // regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The folders "no/such" are never made, so the failure is ENOENT and lies with the folder.
    const QString missing = folder.filePath(QStringLiteral("no/such/x.jpg"));
    const QString plain = folder.filePath(QStringLiteral("x.jpg"));

    struct Case {
        Picture picture;
        QString fileName;
        QString description;
        bool folderAtFault;
    };
    // Only the missing folder marks the folder at fault; the pipe and the empty Picture are faults
    // of the one file.
    const Case cases[] = {
        {redPicture(), missing,
         QStringLiteral("Cannot save the image. GDI+ Error:7\r\n") + missing + QStringLiteral("\r\n") +
             systemText(ENOENT),
         true},
        {redPicture(), fifo,
         QStringLiteral("Cannot save the image. GDI+ Error:7\r\n") + fifo +
             QStringLiteral("\r\nNot a regular file: a named pipe (FIFO)"),
         false},
        {Picture(), plain,
         QStringLiteral("Cannot save the image. GDI+ Error:2\r\n") + plain + QStringLiteral("\r\nNo picture to save"),
         false},
    };
    for (const Case& c : cases) {
        try {
            SaveJPG(c.picture, c.fileName, 75);
            // Reached only when SaveJPG returned instead of throwing.
            ADD_FAILURE() << "no failure for " << qPrintable(c.fileName);
        } catch (const SaveFailure& failure) {
            // Every case expects code 5, whatever status its description carries.
            EXPECT_EQ(failure.code(), FailureCode::InvalidProcedureCall);
            EXPECT_EQ(failure.description(), c.description);
            EXPECT_EQ(failure.fileName(), c.fileName);
            EXPECT_EQ(failure.result().folderAtFault(), c.folderAtFault) << qPrintable(c.fileName);
        }
    }
    // After the failures, a real picture saved in the same folder succeeds and leaves the file.
    EXPECT_NO_THROW(SaveJPG(redPicture(), plain, 75));
    EXPECT_TRUE(QFile::exists(plain));
}

// A link planted at the output name, pointing out of the output folder: the
// JPEG replaces the link and the file it pointed at keeps its bytes.
TEST(SaveAsJPG, PlantedLinkAtTheOutputNameIsReplacedNotFollowed) {
    QTemporaryDir out;
    // A second folder, so that the planted link points outside the output folder.
    QTemporaryDir victim;
    ASSERT_TRUE(out.isValid() && victim.isValid());
    const QString victimFile = victim.filePath(QStringLiteral("victim.dat"));
    {
        QFile file(victimFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not to be overwritten");
    }
    const QString output = out.filePath(QStringLiteral("v.jpg"));
    // QFile::link makes output a symbolic link whose target is victimFile.
    ASSERT_TRUE(QFile::link(victimFile, output));
    SaveJPG(redPicture(), output, 75);
    EXPECT_FALSE(QFileInfo(output).isSymLink());
    // The name now holds a readable 4 by 4 image, the JPEG that replaced the link.
    EXPECT_EQ(QImage(output).size(), QSize(4, 4));
    QFile file(victimFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The link's target still holds its first bytes, so the save did not write through the link.
    EXPECT_EQ(file.readAll(), QByteArray("not to be overwritten"));
}

}  // namespace
