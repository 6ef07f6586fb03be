// SaveJPG turns the writer's status into the failure the run's error box shows.
#include "conversion/SaveAsJPG.h"
#include "support/Failure.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString failureOf(const QImage& picture, const QString& fileName, int quality) {
    try {
        SaveJPG(picture, fileName, quality);
    } catch (const Failure& failure) {
        return QString::number(failure.code()) + QLatin1Char('|') + failure.description();
    }
    return QStringLiteral("no failure");
}

TEST(SaveAsJPG, FailureCarriesCodeFiveAndTheStatus) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(4, 4, QImage::Format_RGB888);
    picture.fill(Qt::red);
    EXPECT_EQ(failureOf(picture, folder.filePath(QStringLiteral("no/such/x.jpg")), 75),
              QStringLiteral("5|Cannot save the image. GDI+ Error:7"));
    EXPECT_EQ(failureOf(QImage(), folder.filePath(QStringLiteral("x.jpg")), 75),
              QStringLiteral("5|Cannot save the image. GDI+ Error:2"));
    EXPECT_EQ(failureOf(picture, folder.filePath(QStringLiteral("x.jpg")), 75), QStringLiteral("no failure"));
}

}  // namespace
