// The words both front ends show for a row that wrote nothing: the save
// step's failure in the window's error box (the described text and status,
// then the file and the system's reason), the "Done." box's entries and the
// batch's lines, every name shown as ShownPath shows it.
#include "conversion/FailureWords.h"
#include "conversion/RowConversion.h"
#include "conversion/RunOutputs.h"
#include "files/NativePath.h"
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

// Builds a save form that differs from the default only in its JPEG quality. Every SaveRow call
// here passes 75.
SaveForm atQuality(int quality) {
    SaveForm form;
    form.jpeg.quality = quality;
    return form;
}

// The system's reason as the expected texts carry it: strerror's text for the error number, read
// in the local 8-bit encoding.
QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A 4×4 picture filled red, so a save has something to write. The planted-link test reads these
// same 4×4 back from the written JPEG.
Picture redPicture() {
    QImage picture(4, 4, QImage::Format_RGB888);
    picture.fill(Qt::red);
    return PictureOfImage(picture);
}

TEST(FailureWords, SaveDescriptionNamesTheStatusTheFileAndTheReason) {
    struct Case {
        SaveResult result;
        QString expected;
    };
    const QString file = QStringLiteral("/out/x.jpg");
    // When an error number is given, the system's reason follows the file on its own line. With 0
    // and a text, the text takes that place. With neither, the description ends at the file name
    // with no trailing line break.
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
    for (const Case& c : cases) EXPECT_EQ(SaveFailureDescription(c.result, file), c.expected);
}

// What the window's save step throws for a row that SaveRow could not write:
// code 5 and the text above for a failed write, 75 for a refused one.
TEST(FailureWords, SaveStepFailureOfTheRowsSave) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A named pipe at the output name. The save is expected to fail with the pipe's kind as its
    // reason, and the folder is not at fault.
    const QString fifo = folder.filePath(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The "no/such" folders are never made, so the write fails with ENOENT and the folder is
    // reported at fault.
    const QString missing = folder.filePath(QStringLiteral("no/such/x.jpg"));
    const QString plain = folder.filePath(QStringLiteral("x.jpg"));
    // The source is written so the file exists on disk. The last case names it as the output too,
    // which SaveRow refuses with PathFileAccessError instead of writing.
    const QString source = folder.filePath(QStringLiteral("x.gif"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("GIF89a");
    }

    struct Case {
        Picture picture;
        QString output;
        int code;
        QString description;
        bool folderAtFault;
    };
    // Picture() in the third case holds no image, so its save fails with "No picture to save" even
    // though the folder exists. Only the missing folder has folderAtFault true.
    const Case cases[] = {
        {redPicture(), missing, FailureCode::InvalidProcedureCall,
         QStringLiteral("Cannot save the image. GDI+ Error:7\r\n") + missing + QStringLiteral("\r\n") +
             systemText(ENOENT),
         true},
        {redPicture(), fifo, FailureCode::InvalidProcedureCall,
         QStringLiteral("Cannot save the image. GDI+ Error:7\r\n") + fifo +
             QStringLiteral("\r\nNot a regular file: a named pipe (FIFO)"),
         false},
        {Picture(), plain, FailureCode::InvalidProcedureCall,
         QStringLiteral("Cannot save the image. GDI+ Error:2\r\n") + plain + QStringLiteral("\r\nNo picture to save"),
         false},
        {redPicture(), source, FailureCode::PathFileAccessError,
         QStringLiteral("Cannot save the image over its own source file: ") + source, false},
    };
    for (const Case& c : cases) {
        // A fresh RunOutputs and RowWork for each case, so each case starts from empty run state.
        RunOutputs outputs;
        RowWork row;
        row.picture = c.picture;
        const std::optional<RowFailure> failure = SaveRow(outputs, row, source, c.output, atQuality(75));
        ASSERT_TRUE(failure.has_value()) << "no failure for " << qPrintable(c.output);
        // SaveStepFailure turns the row's failure into what the window's save step throws. Its
        // code and text are checked apart from the save result's own fault flag.
        const Failure shown = SaveStepFailure(*failure);
        EXPECT_EQ(shown.code(), c.code) << qPrintable(c.output);
        EXPECT_EQ(shown.description(), c.description);
        EXPECT_EQ(failure->save.folderAtFault(), c.folderAtFault) << qPrintable(c.output);
    }
    // With the same source and quality, a plain name in the existing folder is written. So the
    // failures above come from the output names and the empty picture.
    RunOutputs outputs;
    RowWork row;
    row.picture = redPicture();
    EXPECT_FALSE(SaveRow(outputs, row, source, plain, atQuality(75)).has_value());
    EXPECT_TRUE(QFile::exists(plain));
}

// A name that is not UTF-8 reads the same, escaped, in every front end's words.
TEST(FailureWords, NamesAreShownEscapedEverywhere) {
    // The lone byte 0xE9 is not valid UTF-8, so ShownPath shows it as the four characters \xe9.
    const QString output = PathFromNative(QByteArray("/out/caf\xe9.jpg"));
    const QString shown = QStringLiteral("/out/caf\\xe9.jpg");
    ASSERT_EQ(ShownPath(output), shown);
    // The six fields are a RowFault, the output, an error number and three more. In listed the
    // fifth carries the other source's name; in write the sixth carries the save result.
    const RowFailure refused{RowFault::OwnSource, output, 0, {}, {}, {}};
    EXPECT_EQ(SaveStepFailure(refused).description(),
              QStringLiteral("Cannot save the image over its own source file: ") + shown);
    EXPECT_EQ(BatchFailureReason(refused), shown + QStringLiteral(": it would replace its own source"));
    const RowFailure listed{RowFault::ListedSource, QStringLiteral("/out/a.jpg"), 0, {}, output, {}};
    EXPECT_EQ(DescribeRowFailure(listed), QStringLiteral("it would replace %1, a source of this run").arg(shown));
    // FailedFileEntry puts the reason in parentheses for the "Done." box, while SourceFailureLine
    // puts it after a colon for the batch's lines.
    EXPECT_EQ(FailedFileEntry(output, QStringLiteral("why")), shown + QStringLiteral(" (why)"));
    EXPECT_EQ(SourceFailureLine(output, QStringLiteral("why")), shown + QStringLiteral(": why"));
    const RowFailure write{RowFault::Write,
                           output,
                           ENOSPC,
                           {},
                           {},
                           SaveResult::failure(JpegStatus::CannotWrite, SaveFault::Folder, ENOSPC)};
    // The batch's reason for a failed write starts with a lowercase "cannot write", unlike the
    // window's text.
    EXPECT_EQ(BatchFailureReason(write),
              QStringLiteral("cannot write ") + shown + QStringLiteral(": ") + systemText(ENOSPC));
}

// A link planted at the output name, pointing out of the output folder: the
// JPEG replaces the link and the file it pointed at keeps its bytes.
TEST(FailureWords, PlantedLinkAtTheOutputNameIsReplacedNotFollowed) {
    // Two separate temporary folders, so the link's target lies outside the output folder.
    QTemporaryDir out;
    QTemporaryDir victim;
    ASSERT_TRUE(out.isValid() && victim.isValid());
    const QString victimFile = victim.filePath(QStringLiteral("victim.dat"));
    {
        QFile file(victimFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not to be overwritten");
    }
    const QString output = out.filePath(QStringLiteral("v.jpg"));
    // QFile::link(target, linkName) makes the output name a symbolic link to victimFile.
    ASSERT_TRUE(QFile::link(victimFile, output));
    RunOutputs outputs;
    RowWork row;
    row.picture = redPicture();
    // v.gif is never created, yet the save succeeds, so the source need not exist for SaveRow to
    // write.
    EXPECT_FALSE(SaveRow(outputs, row, out.filePath(QStringLiteral("v.gif")), output, atQuality(75)).has_value());
    // After the save the name is a regular file that decodes as the 4×4 picture.
    EXPECT_FALSE(QFileInfo(output).isSymLink());
    EXPECT_EQ(QImage(output).size(), QSize(4, 4));
    // The victim still holds its original bytes, so the write did not go through the link.
    QFile file(victimFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("not to be overwritten"));
}

}  // namespace
