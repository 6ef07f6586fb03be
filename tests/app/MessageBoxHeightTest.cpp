// The real platform's message boxes on a small screen: whatever the count of
// lines and their length, a box is never taller than the screen's available
// part, and Return ends it with its default answer.
#include "platform/qt/QtPlatform.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

namespace {

QString linesOf(int count, int length) {
    QString text = QStringLiteral("Done.");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("\r\n/some/folder/picture %1.gif (").arg(i) + QString(length, QLatin1Char('x')) + u')';
    return text;
}

struct BoxCase {
    std::string name;
    int lines;
    int length;
    bool fitsA1366x768Screen;
};

class MessageBoxHeight : public testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxHeight, BoxFitsTheScreenOrScrolls) {
    const BoxCase& c = GetParam();
    const QString text = linesOf(c.lines, c.length).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QFont font = QApplication::font("QMessageBox");
    EXPECT_EQ(FitsPlainMessageBox(text, font, QRect(0, 0, 1366, 768)), c.fitsA1366x768Screen);
    EXPECT_FALSE(FitsPlainMessageBox(text, font, QRect(0, 0, 300, 150))) << "a tiny screen fits nothing";

    // The real box, on the offscreen screen: its height, then Return.
    QtPlatform platform;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    int height = -1;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        shown = true;
        height = box->frameGeometry().height();
        QTest::keyClick(box, Qt::Key_Return);
    });
    const MessageAnswer answer = platform.showMessage(
        nullptr, MessageBoxRequest{QStringLiteral("Ombrelle"), text, MessageIcon::None, MessageButtons::Ok});
    ASSERT_TRUE(shown);
    EXPECT_EQ(answer, MessageAnswer::Ok);
    EXPECT_LE(height, available.height());
}

INSTANTIATE_TEST_SUITE_P(Texts, MessageBoxHeight,
                         testing::Values(BoxCase{"FewShortLines", 3, 10, true},
                                         BoxCase{"NineteenLongReasons", 19, 400, false},
                                         BoxCase{"ThousandsOfLines", 5000, 10, false},
                                         BoxCase{"OneEndlessLine", 1, 200'000, false}),
                         [](const testing::TestParamInfo<BoxCase>& param) { return param.param.name; });

}  // namespace
