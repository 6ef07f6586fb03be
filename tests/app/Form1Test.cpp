// The main window: its make-up, the start-up sequence and the shutdown.
#include "app/ApplicationTitle.h"
#include "app/Form1.h"
#include "app/StartPaths.h"
#include "fakes/FakePlatform.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "window/FileListView.h"
#include "window/ProgressBarWithText.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QImageWriter>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

namespace {

// Each test gets its own empty temporary program folder and fake platform, so cursor and skin
// files written by one test never reach another.
class Form1Test : public ::testing::Test {
protected:
    QTemporaryDir programFolder;
    FakePlatform platform;

    // The desktop path is set to a Desktop folder inside the program folder, but nothing here
    // creates that folder.
    void SetUp() override { platform.desktop = programFolder.path() + QStringLiteral("/Desktop"); }

    // Makes any missing parent folders first, so a nested name such as x/o.cjs can be written. An
    // ASSERT failure here returns only from this helper, and the calling test then goes on.
    void writeProgramFile(const QString& name, const QByteArray& bytes) {
        const QString path = programFolder.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

// A 32 × 32 cursor file with its hot spot at (hotX, hotY): an .ico with type 2.
QByteArray cursorFile(int hotX, int hotY) {
    // Qt writes an ordinary icon, and the header is then patched into a cursor. Offset 2 is the
    // image type (2 for a cursor). Offsets 10 and 12 fall in the first directory entry, 4 and 6
    // bytes past the 6-byte header, where a cursor keeps its hot spot x and y. For cursorFile(5,
    // 2) those fields read 5 and 2.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int i = 0; i < 32; ++i) image.setPixelColor(i, i, Qt::black);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    QByteArray bytes = buffer.data();
    auto* data = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<quint16>(2, data + 2);
    qToLittleEndian<quint16>(static_cast<quint16>(hotX), data + 10);
    qToLittleEndian<quint16>(static_cast<quint16>(hotY), data + 12);
    return bytes;
}

// What the user sees of the layout: every control in its frame, whole inside
// it and inside the window, no control over another (frames aside), each
// caption readable in full, and the controls from the list down to the bar in
// the order they are used.
TEST_F(Form1Test, ControlsAreWholeApartAndInTheirFrames) {
    // The layout is checked right after construction, without Form_Load, so it shows the window as
    // built, before any skin or start-up changes.
    Form1 form(platform, programFolder.path());
    struct Control {
        const char* name;
        const char* container;
        QString caption;
    };
    const Control controls[] = {
        {"ListView1", "Form1", {}},
        {"PushButton1", "Form1", QStringLiteral("Add GIF File(s)")},
        {"PushButton3", "Form1", QStringLiteral("Add All GIF File(s) In Folder")},
        {"PushButton6", "Form1", QStringLiteral("Clear List")},
        {"PushButton7", "Form1", QStringLiteral("Load Sample/Example Files")},
        {"Frame1", "Form1", QStringLiteral("JPG Image Quality")},
        {"Slider1", "Frame1", {}},
        {"Frame2", "Form1", QStringLiteral("Save Option")},
        {"Option1", "Frame2", QStringLiteral("Save results to this folder:")},
        {"Frame3", "Frame2", QString()},
        {"Text1", "Frame3", QString()},
        {"PushButton4", "Frame3", QStringLiteral("...")},
        {"Option2", "Frame2", QStringLiteral("Save results in folder of original file")},
        {"PushButton2", "Form1", QStringLiteral("Start Converting")},
        {"ProgressBar1", "Form1", QStringLiteral("Progress Bar")},
    };
    // Frames are left out of this list because they enclose their own controls, so each later
    // control is compared only with earlier non-frame controls.
    std::vector<std::pair<QWidget*, QRect>> placed;  // controls other than frames, in the window's coordinates
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* widget = form.findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(widget, nullptr);
        QWidget* container = widget->parentWidget();
        EXPECT_EQ(container->objectName(), QLatin1String(c.container));
        // Both rectangles are in the container's coordinates, so this checks that the control lies
        // wholly inside its direct parent.
        EXPECT_TRUE(container->rect().contains(widget->geometry())) << "cut off by its frame";
        // Controls nested two or three deep (Text1 sits in Frame3, which sits in Frame2) are
        // mapped into window coordinates before the window bounds and overlap checks.
        const QRect inWindow(widget->mapTo(&form, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(form.rect().contains(inWindow)) << "outside the window";
        EXPECT_TRUE(widget->isVisibleTo(&form));
        if (!qobject_cast<QGroupBox*>(widget)) {
            for (const auto& [other, otherInWindow] : placed)
                EXPECT_FALSE(inWindow.intersects(otherInWindow)) << "over " << other->objectName().toStdString();
            placed.emplace_back(widget, inWindow);
        }

        // The metrics use each control's own font, since the buttons use a bold 11.25-point Arial
        // that differs from the default.
        const QFontMetrics metrics(widget->font());
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), c.caption);
            // A radio button's caption stands beside its indicator; a push button's fills it.
            const int needed =
                qobject_cast<QRadioButton*>(widget) ? button->sizeHint().width() : metrics.horizontalAdvance(c.caption);
            EXPECT_LE(needed, button->width()) << "caption cut";
        }
        if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
            EXPECT_EQ(frame->title(), c.caption);
            EXPECT_LE(metrics.horizontalAdvance(c.caption), frame->width()) << "title cut";
        }
        if (auto* bar = qobject_cast<ProgressBarWithText*>(widget)) {
            EXPECT_EQ(bar->text(), c.caption);
            EXPECT_LE(metrics.horizontalAdvance(c.caption), bar->width()) << "text cut";
        }
    }
    const QWidget* const fromTopDown[] = {form.ListView1, form.PushButton1, form.PushButton6, form.Frame1,
                                          form.Frame2,    form.PushButton2, form.ProgressBar1};
    // QRect::bottom() is top + height − 1, so a control may start on the last pixel row of the one
    // above it and still pass.
    for (std::size_t i = 1; i < std::size(fromTopDown); ++i)
        EXPECT_GE(fromTopDown[i]->y(), fromTopDown[i - 1]->geometry().bottom())
            << fromTopDown[i]->objectName().toStdString();
    EXPECT_LT(form.Option1->y(), form.Frame3->y()) << "the folder box belongs to the first option";
    EXPECT_LT(form.Frame3->y(), form.Option2->y());
    // Equal minimum and maximum sizes mean the window cannot be resized, which fits the missing
    // maximize button.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);

    EXPECT_EQ(form.PushButton1->font().family(), QStringLiteral("Arial"));
    EXPECT_TRUE(form.PushButton1->font().bold());
    EXPECT_DOUBLE_EQ(form.PushButton1->font().pointSizeF(), 11.25);
    EXPECT_EQ(form.ListView1->font().pointSize(), 9);
    EXPECT_TRUE(form.ListView1->font().bold());
    EXPECT_EQ(
        form.ListView1->toolTip(),
        QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
                       "window to reveal full names."));

    EXPECT_EQ(form.Slider1->minimum(), 1);
    EXPECT_EQ(form.Slider1->maximum(), 100);
    EXPECT_EQ(form.Slider1->singleStep(), 1);
    EXPECT_EQ(form.Slider1->pageStep(), 5);
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    // The white backgrounds hold only without a skin; the skin test below checks that they turn to
    // the button colour.
    for (QWidget* white :
         {static_cast<QWidget*>(&form), static_cast<QWidget*>(form.Frame2), static_cast<QWidget*>(form.Option1)})
        EXPECT_EQ(white->palette().color(QPalette::Window), QColor(Qt::white)) << white->objectName().toStdString();
}

TEST_F(Form1Test, StartUpSetsTitlesIconColumnAndLooksNoFurther) {
    // The draw is 42, not 7, so start-up opens no page, and the empty openedUrls check below
    // depends on this.
    platform.randomAnswers = {42};
    Form1 form(platform, programFolder.path());
    EXPECT_EQ(form.ListView1->columnCount(), 0);  // no column before start-up
    form.Form_Load();

    EXPECT_EQ(form.windowTitle(), QStringLiteral("Ombrelle"));
    EXPECT_EQ(form.applicationTitle(), QStringLiteral("Ombrelle"));
    EXPECT_FALSE(form.windowIcon().isNull());
    ASSERT_EQ(form.ListView1->columnCount(), 1);
    EXPECT_EQ(form.ListView1->columnHeader(), QStringLiteral("GIF File(s)"));
    // Worked example: at 1440 twips per inch and 96 pixels per inch, one pixel is 15 twips, and
    // 7000 / 15 = 466.67, rounded to 467.
    EXPECT_EQ(form.ListView1->columnWidth(0), 467);  // 7000 twips
    EXPECT_FALSE(form.ListView1->isHeaderHidden());
    EXPECT_FALSE(form.pointer().hasCustomImage());  // no HAND-M.CUR: the arrow stands in
    EXPECT_TRUE(platform.openedUrls.isEmpty());
    EXPECT_EQ(form.ProgressBar1->text(), QStringLiteral("Progress Bar"));
    // Only a box titled "Application Error" fails this check; other messages from start-up are
    // allowed.
    const bool errorBox = std::any_of(platform.messages.cbegin(), platform.messages.cend(), [](const auto& shown) {
        return shown.request.title == QStringLiteral("Application Error");
    });
    EXPECT_FALSE(errorBox);
}

TEST_F(Form1Test, TheMakerSiteOpensOnlyOnSeven) {
    // A fresh FakePlatform for each draw keeps the random requests and opened URLs of one draw
    // apart from the next. The draws cover both ends of the range and the values on each side of
    // 7.
    for (const int drawn : {1, 6, 7, 8, 100}) {
        FakePlatform local;
        local.randomAnswers = {drawn};
        Form1 form(local, programFolder.path());
        form.Form_Load();
        ASSERT_FALSE(local.randomRequests.isEmpty());
        // The first random request must ask for the range 1 to 100, whichever value the fake then
        // answers.
        EXPECT_EQ(local.randomRequests.constFirst(), std::make_pair(1, 100));
        EXPECT_EQ(local.openedUrls.size(), drawn == 7 ? 1 : 0) << drawn;
        if (drawn == 7) {
            EXPECT_EQ(local.openedUrls.constFirst().scheme(), QStringLiteral("https"));
        }
    }
}

TEST_F(Form1Test, TheHandPointerComesFromItsFileWithItsHotSpot) {
    // The hot spot written into the header, (5, 2), must come out unchanged once the custom
    // pointer is shown.
    writeProgramFile(QStringLiteral("HAND-M.CUR"), cursorFile(5, 2));
    Form1 form(platform, programFolder.path());
    form.Form_Load();
    ASSERT_TRUE(form.pointer().hasCustomImage());
    // The custom image only becomes the window cursor after the pointer is set to Custom, so the
    // cursor is read after this call.
    form.pointer().set(WindowPointer::State::Custom);
    EXPECT_EQ(form.cursor().hotSpot(), QPoint(5, 2));
    EXPECT_EQ(form.cursor().pixmap().size(), QSize(32, 32));
}

TEST_F(Form1Test, AnUnreadablePointerFileLeavesTheArrowWithoutABox) {
    // A file that is not a cursor is ignored silently: the pointer stays the arrow and no message
    // box is shown.
    writeProgramFile(QStringLiteral("HAND-M.CUR"), "not a cursor");
    Form1 form(platform, programFolder.path());
    form.Form_Load();
    EXPECT_FALSE(form.pointer().hasCustomImage());
    EXPECT_TRUE(platform.messages.isEmpty());
}

TEST_F(Form1Test, TheSkinTurnsTheWhiteToButtonFaceAndStylesTheWindow) {
    // The skin file lives in the program folder at x/o.cjs. Its presence turns the window and
    // option backgrounds from white to the button colour, and its text ends up in the window's
    // style sheet.
    writeProgramFile(QStringLiteral("x/o.cjs"), "QPushButton { color: rgb(1, 2, 3); }");
    Form1 form(platform, programFolder.path());
    form.Form_Load();
    EXPECT_NE(form.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    EXPECT_EQ(form.Option1->palette().color(QPalette::Window), form.Option1->palette().color(QPalette::Button));
    EXPECT_TRUE(form.styleSheet().contains(QStringLiteral("rgb(1, 2, 3)")));
}

TEST(ApplicationTitle, ShortensByWholeWords) {
    struct Case {
        QString productName;
        QString title;
    };
    const Case cases[] = {
        {QStringLiteral("Ombrelle"), QStringLiteral("Ombrelle")},
        {QStringLiteral("Ombrelle GIF Converter Deluxe"), QStringLiteral("Ombrelle GIF Converter")},
        // Three words, 30 characters: the first two words.
        {QStringLiteral("Quorvane Ombrelle ConverterPro"), QStringLiteral("Quorvane Ombrelle")},
        // Eight words, 60 characters: words go from the end until at most 40 are left.
        {QStringLiteral("Alpha Bravo Charlie Delta Echoes Foxtrot Golfing HotelRoomss"),
         QStringLiteral("Alpha Bravo Charlie Delta Echoes Foxtrot")},
        // Exactly 40 characters after the one obligatory removal: kept.
        {QStringLiteral("abcdefghij abcdefghij abcdefghij abcdefg tail"),
         QStringLiteral("abcdefghij abcdefghij abcdefghij abcdefg")},
        // 41 characters after it: one more word goes.
        {QStringLiteral("abcdefghij abcdefghij abcdefghij abcdefgh tail"),
         QStringLiteral("abcdefghij abcdefghij abcdefghij")},
    };
    // Worked example for the eight-word case: removing the last word leaves 48 characters, still
    // over 40, so "Golfing" goes too and exactly 40 remain.
    for (const Case& c : cases) EXPECT_EQ(ApplicationTitleFrom(c.productName), c.title) << c.productName.toStdString();
    // These two lines check the character counts that the case comments rely on, so an edit to a
    // product name cannot quietly change what is being tested.
    EXPECT_EQ(QStringLiteral("Quorvane Ombrelle ConverterPro").size(), 30);
    EXPECT_EQ(QStringLiteral("Alpha Bravo Charlie Delta Echoes Foxtrot Golfing HotelRoomss").size(), 60);
}

TEST_F(Form1Test, ClosingTheWindowUnwindsAnOperationWaitingForEvents) {
    Form1 form(platform, programFolder.path());
    form.Form_Load();
    form.show();
    int yields = 0;
    bool finished = false;
    // The timer is queued before the handler starts, so it can only fire inside one of the
    // handler's event yields.
    QTimer::singleShot(0, &form, [&] { form.close(); });
    RunHandler(platform, &form, [&] {
        // The bound of 100000 keeps the test finite if closing does not unwind the handler. The
        // yields check below expects the unwind within the first few rounds.
        while (yields < 100000) {
            ++yields;
            Events::letEventsThrough();
        }
        finished = true;
    });
    // The handler never reaches its last step, so RunHandler has to end it early once the window
    // is closing.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(Events::closing());
    EXPECT_LT(yields, 100);
    EXPECT_FALSE(form.isVisible());
    // Events::closing is reached through the class name and stays set after this test, so it is
    // reset here. EXPECT failures above do not stop the test, so this line still runs.
    Events::resetClosing();
}

TEST(StartPaths, RelativePathsAreMadeAbsoluteAndCleaned) {
    // Worked example: with base /home/u/pics, "./x/../c.gif" becomes /home/u/pics/c.gif and "../d"
    // becomes /home/u/d. The empty entry produces no path at all.
    EXPECT_EQ(StartPathsFrom({QStringLiteral("/abs/a.gif"), QStringLiteral("b.gif"), QStringLiteral("./x/../c.gif"),
                              QStringLiteral("../d"), QString()},
                             QStringLiteral("/home/u/pics")),
              QStringList({QStringLiteral("/abs/a.gif"), QStringLiteral("/home/u/pics/b.gif"),
                           QStringLiteral("/home/u/pics/c.gif"), QStringLiteral("/home/u/d")}));
}

// "ombrelle FILE_OR_FOLDER...": files are listed as given, folders as a drop
// lists them (every file of the tree but hidden ones), in the order given.
TEST_F(Form1Test, PathsGivenAtStartAreListedAsADropListsThem) {
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QDir root(files.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("tree/sub")));
    // The files are left empty, without a GIF signature. The expected rows show that a listed
    // folder keeps notes.txt, leaves out the dot-file, and puts sub/b.GIF after the files of tree
    // itself.
    for (const char* name : {"one.gif", "tree/a.gif", "tree/notes.txt", "tree/.hidden.gif", "tree/sub/b.GIF"}) {
        QFile file(root.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Form1 form(platform, programFolder.path());
    form.Form_Load();
    // Messages from start-up are cleared, so the empty-messages check at the end covers only the
    // listing. The missing file is then listed as given, with no box.
    platform.messages.clear();
    form.listStartPaths({root.filePath(QStringLiteral("one.gif")), root.filePath(QStringLiteral("tree")),
                         root.filePath(QStringLiteral("missing.gif"))});
    QStringList rows;
    // Row positions start at 1, as in the helpers used by the other list tests.
    for (int i = 1; i <= form.FileRowCount(); ++i) rows << form.FileRowText(i);
    EXPECT_EQ(rows, QStringList({root.filePath(QStringLiteral("one.gif")), root.filePath(QStringLiteral("tree/a.gif")),
                                 root.filePath(QStringLiteral("tree/notes.txt")),
                                 root.filePath(QStringLiteral("tree/sub/b.GIF")),
                                 root.filePath(QStringLiteral("missing.gif"))}));
    EXPECT_TRUE(platform.messages.isEmpty());
}

}  // namespace
