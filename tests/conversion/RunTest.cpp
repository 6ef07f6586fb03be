// The conversion run behind "Start Converting", end to end on real GIFs,
// driven through a surface without a window: its three boxes, the progress it shows, where the JPEG files
// go and what they hold, the options read for every row, rows added or removed
// while it lets events through, a second click, an output that would replace
// its own source, a failed save, closing the window in the middle, and the
// rows prepared ahead by the engine's workers: when their work may stand for a
// row, the same bytes as a run on one thread, a close while they are busy, and
// the memory they may hold.
#include "ConverterFixtures.h"
#include "EngineRecorder.h"
#include "conversion/ConversionEngine.h"
#include "conversion/FallbackConverter.h"
#include "conversion/OutputNaming.h"
#include "conversion/window/ConversionRun.h"
#include "fakes/FakeConversionSurface.h"
#include "fakes/FakePlatform.h"
#include "main/ChildProcesses.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

using namespace fixtures;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Runs a callback whenever the window lets its events through: a posted event
// that posts the next one. On a row that loads directly, the run yields once
// (step 118), so the n-th call is row n's.
// Hears the run's yields in order: a row's own (step 118) and the converter's
// waits. The yields while the run waits for a busy worker come as often as the
// worker takes time, so they are heard only by a spy that asks for them.
class YieldSpy : public QObject {
public:
    enum class Waits { Unheard, Heard };
    explicit YieldSpy(std::function<void(int)> onYield, Waits waits = Waits::Unheard)
        : m_onYield(std::move(onYield)), m_waits(waits) {
        post();
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        post();
        if (Events::insideWait() && m_waits == Waits::Unheard) return true;
        m_onYield(++m_count);
        return true;
    }

private:
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    std::function<void(int)> m_onYield;
    const Waits m_waits;
    int m_count = 0;
};

struct Shown {
    int value;
    QString caption;
    bool operator==(const Shown&) const = default;
};

class RunTest : public ::testing::Test {
protected:
    // False for the fixtures whose runs start no converter (ThreadSanitizer runs them).
    virtual bool mayStartTheConverter() const { return true; }

    void SetUp() override {
        // The runs of the engine's workers (the fixtures below) start no
        // converter unless a test says so; the window's own runs may.
        if (mayStartTheConverter()) SKIP_WHERE_CHILDREN_CONFUSE_TSAN();
        ASSERT_TRUE(temp.isValid() && programFolder.isValid() && files.isValid());
        platform.temp = temp.path();
        platform.realSleep = true;  // the converter ends within the first polls
        surface.converter = programFolder.filePath(QLatin1String(kConverterName));
        ASSERT_TRUE(QFile::link(BuiltConverter(), surface.converter));
        ASSERT_TRUE(QDir(files.path()).mkpath(QStringLiteral("in")));
        ASSERT_TRUE(QDir(files.path()).mkpath(QStringLiteral("out")));
    }
    void TearDown() override { Events::resetClosing(); }

    QString in(const QString& name) const { return files.filePath(QStringLiteral("in/") + name); }
    QString out(const QString& name) const { return files.filePath(QStringLiteral("out/") + name); }

    // Copies a public test GIF into the source folder under the given name and lists it.
    QString addGif(const QString& testGif, const QString& name) {
        CopyFile(TestGif(testGif), in(name));
        surface.rows.append(in(name));
        return in(name);
    }
    QString addBytes(const QByteArray& bytes, const QString& name) {
        WriteFile(in(name), bytes);
        surface.rows.append(in(name));
        return in(name);
    }

    void saveToChosenFolder(const QString& folder) {
        surface.toChosenFolder = true;
        surface.folder = folder;
    }
    void saveBesideTheSources() { surface.toChosenFolder = false; }

    // A click on "Start Converting", as the window runs it.
    void clickStart() {
        RunHandler(platform, nullptr, [&] { PushButton2_Click(surface); });
    }

    // The boxes the run showed, as texts; each must be a plain OK box with the application title.
    QStringList boxTexts() const {
        QStringList texts;
        for (const FakePlatform::ShownMessage& shown : platform.messages) {
            if (shown.request.title == QLatin1String(kApplicationErrorTitle)) {
                texts << QStringLiteral("error: ") + shown.request.text;
                continue;
            }
            EXPECT_EQ(shown.request.title, surface.applicationTitle());
            EXPECT_EQ(shown.request.icon, MessageIcon::None);
            EXPECT_EQ(shown.request.buttons, MessageButtons::Ok);
            texts << shown.request.text;
        }
        return texts;
    }

    // The final box for sources nothing reads: each is listed with its reason.
    static QString doneWithFailures(const QStringList& paths) {
        QString list;
        for (const QString& path : paths)
            list += kCrLf + path +
                    QStringLiteral(
                        " (not a picture, and the fallback converter cannot read it either: not a picture "
                        "format the converter reads)");
        return QStringLiteral("Done.") + kCrLf + kCrLf + QStringLiteral("These files:") + kCrLf + list + kCrLf + kCrLf +
               QStringLiteral("could not be loaded.") + kCrLf + kCrLf +
               QStringLiteral("Check if they are actually GIF Files.");
    }

    QTemporaryDir temp;
    QTemporaryDir programFolder;
    QTemporaryDir files;
    FakePlatform platform;
    FakeConversionSurface surface{platform};
};

TEST_F(RunTest, EmptyListShowsOnlyNoFilesAdded) {
    saveToChosenFolder(out(QString()));
    surface.bar.setValue(7);
    surface.bar.setCaption(QStringLiteral("as it was"));
    PushButton2_Click(surface);
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("No files added.")});
    EXPECT_EQ(surface.bar.value(), 7);
    EXPECT_EQ(surface.bar.caption(), QStringLiteral("as it was"));
    EXPECT_FALSE(surface.conversionBusy);
    EXPECT_FALSE(surface.busy);
}

TEST_F(RunTest, MissingOutputFolderShowsOnlyItsBox) {
    WriteFile(files.filePath(QStringLiteral("a file")), "x");
    const QStringList folders = {QString(), files.filePath(QStringLiteral("no such folder")),
                                 files.filePath(QStringLiteral("a file"))};
    addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("porsche.gif"));
    for (const QString& folder : folders) {
        platform.messages.clear();
        saveToChosenFolder(folder);
        PushButton2_Click(surface);
        EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Folder does not exist. Please select another folder.")})
            << folder.toStdString();
        EXPECT_FALSE(surface.conversionBusy);
        EXPECT_EQ(FolderEntries(in(QString())), QStringList{QStringLiteral("porsche.gif")});
        EXPECT_EQ(FolderEntries(out(QString())), QStringList());
        EXPECT_EQ(surface.bar.caption(), QStringLiteral("Progress Bar"));
    }
}

TEST_F(RunTest, ConvertsEveryRowShowsProgressAndNamesTheFailures) {
    struct Row {
        QString source;
        QSize size;  // empty: fails to load
    };
    const std::vector<Row> rows = {
        {addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("porsche.gif")), QSize(320, 200)},
        {addGif(QStringLiteral("giflib/treescap-interlaced.gif"), QStringLiteral("tree.gif")), QSize(40, 40)},
        {addBytes(QByteArray(500, 'g'), QStringLiteral("garbage.gif")), QSize()},
        {addBytes(TinyTiff(9, 4, Qt::darkGreen), QStringLiteral("really a tiff.gif")), QSize(9, 4)},
    };
    QByteArray sourceBytes;
    for (const Row& row : rows) sourceBytes += ReadFile(row.source);
    saveToChosenFolder(out(QString()));

    std::vector<Shown> shown;
    std::vector<bool> busy;
    YieldSpy spy([&](int) {
        const Shown now{surface.bar.value(), surface.bar.caption()};
        if (shown.empty() || !(shown.back() == now)) shown.push_back(now);
        busy.push_back(surface.busy && surface.conversionBusy);
    });
    clickStart();

    EXPECT_EQ(shown, (std::vector<Shown>{{25, QStringLiteral("Processing: porsche.gif")},
                                         {50, QStringLiteral("Processing: tree.gif")},
                                         {75, QStringLiteral("Processing: garbage.gif")},
                                         {100, QStringLiteral("Processing: really a tiff.gif")}}));
    EXPECT_TRUE(std::all_of(busy.begin(), busy.end(), [](bool b) { return b; })) << "the wait pointer is the busy flag";
    EXPECT_EQ(boxTexts(), QStringList{doneWithFailures({rows[2].source})});
    for (const Row& row : rows) {
        const QString output = out(StripExtension(GetFileNameOfPath(row.source)) + QStringLiteral(".jpg"));
        if (row.size.isEmpty()) {
            EXPECT_FALSE(QFile::exists(output)) << output.toStdString();
            continue;
        }
        EXPECT_TRUE(ReadFile(output).startsWith("\xff\xd8\xff")) << output.toStdString();
        EXPECT_EQ(TryDecodePictureFile(output).picture.size(), row.size) << output.toStdString();
    }
    QByteArray after;
    for (const Row& row : rows) after += ReadFile(row.source);
    EXPECT_EQ(after, sourceBytes) << "the sources are untouched";
    EXPECT_EQ(surface.bar.value(), 0);
    EXPECT_EQ(surface.bar.caption(), QStringLiteral("Progress Bar"));
    EXPECT_FALSE(surface.busy);
    EXPECT_FALSE(surface.conversionBusy);
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
}

TEST_F(RunTest, EveryRowFailingListsThemAllAndWritesNothing) {
    const QString a = addBytes("first", QStringLiteral("a.gif"));
    const QString b = addBytes("second", QStringLiteral("b.gif"));
    saveBesideTheSources();
    PushButton2_Click(surface);
    EXPECT_EQ(boxTexts(), QStringList{doneWithFailures({a, b})});
    EXPECT_EQ(FolderEntries(in(QString())), QStringList({QStringLiteral("a.gif"), QStringLiteral("b.gif")}));
}

// A name with a new line or an escape sequence in it cannot forge a line of
// the "Done." box: the box shows it escaped.
TEST_F(RunTest, NamesInTheBoxesShowTheirControlCharactersEscaped) {
    const QString forged = addBytes("not a picture", QStringLiteral("two\nlines\x1b[2K.gif"));
    saveBesideTheSources();
    PushButton2_Click(surface);
    const QString shown = in(QStringLiteral("two\\nlines\\x1b[2K.gif"));
    EXPECT_EQ(boxTexts(), QStringList{doneWithFailures({shown})});
    EXPECT_TRUE(QFile::exists(forged));
}

TEST_F(RunTest, OutputNamesFollowTheSourceAndTheChosenFolder) {
    const QString porsche = QStringLiteral("giflib/porsche.gif");
    addGif(porsche, QStringLiteral("a.b.GIF"));
    addGif(porsche, QStringLiteral("noext"));
    addGif(porsche, QStringLiteral(".hidden.gif"));
    surface.folder = files.filePath(QStringLiteral("nothing here"));  // not looked at
    saveBesideTheSources();
    PushButton2_Click(surface);
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(FolderEntries(in(QString())),
              QStringList({QStringLiteral(".hidden.gif"), QStringLiteral(".hidden.jpg"), QStringLiteral("a.b.GIF"),
                           QStringLiteral("a.b.jpg"), QStringLiteral("noext"), QStringLiteral("noext.jpg")}));

    platform.messages.clear();
    saveToChosenFolder(out(QString()) + QStringLiteral("/"));  // a trailing separator gives no double one
    PushButton2_Click(surface);
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(FolderEntries(out(QString())),
              QStringList({QStringLiteral(".hidden.jpg"), QStringLiteral("a.b.jpg"), QStringLiteral("noext.jpg")}));
}

TEST(OutputPathTest, FolderBaseNameAndJpgWithDoubledSeparatorsCollapsed) {
    const std::vector<std::pair<std::pair<QString, QString>, QString>> cases = {
        {{QStringLiteral("/pics/"), QStringLiteral("cat")}, QStringLiteral("/pics/cat.jpg")},
        {{QStringLiteral("/out"), QStringLiteral("cat")}, QStringLiteral("/out/cat.jpg")},
        {{QStringLiteral("/out/"), QStringLiteral("a.b")}, QStringLiteral("/out/a.b.jpg")},
        {{QStringLiteral("/out//deep//"), QStringLiteral("x")},
         QStringLiteral("/out/deep//x.jpg")},  // three become two
        {{QStringLiteral("//server/share/"), QStringLiteral("cat")}, QStringLiteral("//server/share/cat.jpg")},
        {{QStringLiteral("out/"), QStringLiteral("noext")}, QStringLiteral("out/noext.jpg")},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(OutputPath(given.first, given.second), expected) << given.first.toStdString();
}

TEST_F(RunTest, OptionsAreReadAnewForEveryRow) {
    for (const QString& name : {QStringLiteral("r1.gif"), QStringLiteral("r2.gif"), QStringLiteral("r3.gif")})
        addGif(QStringLiteral("giflib/porsche.gif"), name);
    ASSERT_TRUE(QDir(files.path()).mkdir(QStringLiteral("out2")));
    saveToChosenFolder(out(QString()));
    surface.slider = 90;
    YieldSpy spy([&](int row) {
        if (row == 2) {  // row 2 beside its source, at a low quality
            surface.toChosenFolder = false;
            surface.slider = 5;
        } else if (row == 3) {  // row 3 into another folder, at a high quality
            surface.toChosenFolder = true;
            surface.folder = files.filePath(QStringLiteral("out2"));
            surface.slider = 95;
        }
    });
    PushButton2_Click(surface);
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_TRUE(QFile::exists(out(QStringLiteral("r1.jpg"))));
    EXPECT_TRUE(QFile::exists(in(QStringLiteral("r2.jpg"))));
    EXPECT_TRUE(QFile::exists(files.filePath(QStringLiteral("out2/r3.jpg"))));
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("r2.jpg"))));
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("r3.jpg"))));
    const qint64 low = QFileInfo(in(QStringLiteral("r2.jpg"))).size();
    const qint64 mid = QFileInfo(out(QStringLiteral("r1.jpg"))).size();
    const qint64 high = QFileInfo(files.filePath(QStringLiteral("out2/r3.jpg"))).size();
    EXPECT_LT(low, mid);
    EXPECT_LT(mid, high);
}

TEST_F(RunTest, RowsAddedDuringTheRunWaitForTheNextRun) {
    addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("r1.gif"));
    addGif(QStringLiteral("giflib/treescap.gif"), QStringLiteral("r2.gif"));
    CopyFile(TestGif(QStringLiteral("giflib/x-trans.gif")), in(QStringLiteral("late.gif")));
    saveToChosenFolder(out(QString()));
    std::vector<int> values;
    YieldSpy spy([&](int row) {
        values.push_back(surface.bar.value());
        if (row == 1) surface.rows.append(in(QStringLiteral("late.gif")));
    });
    PushButton2_Click(surface);
    EXPECT_EQ(values, (std::vector<int>{50, 67, 67})) << "row 2 of what are now three rows, then the flush's yield";
    EXPECT_EQ(FolderEntries(out(QString())), QStringList({QStringLiteral("r1.jpg"), QStringLiteral("r2.jpg")}));
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
}

TEST_F(RunTest, PositionsBeyondAShrunkenListAreSkipped) {
    for (const QString& name : {QStringLiteral("r1.gif"), QStringLiteral("r2.gif"), QStringLiteral("r3.gif")})
        addGif(QStringLiteral("giflib/porsche.gif"), name);
    saveToChosenFolder(out(QString()));
    YieldSpy spy([&](int row) {
        if (row == 1) surface.rows.clear();
    });
    PushButton2_Click(surface);
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")}) << "no failure for the rows that went";
    EXPECT_EQ(FolderEntries(out(QString())), QStringList{QStringLiteral("r1.jpg")});
}

TEST_F(RunTest, SecondClickDuringARunDoesNothing) {
    addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("r1.gif"));
    addGif(QStringLiteral("giflib/treescap.gif"), QStringLiteral("r2.gif"));
    saveToChosenFolder(out(QString()));
    int yields = 0;
    YieldSpy spy([&](int) {
        ++yields;
        clickStart();
    });
    clickStart();
    EXPECT_EQ(yields, 3) << "the second clicks converted nothing themselves (a yield a row, one after the flush)";
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_FALSE(surface.conversionBusy);
}

TEST_F(RunTest, OutputThatWouldReplaceItsOwnSourceIsNotWritten) {
    // Two rows: a JPEG whose output would be itself, and a GIF that converts.
    QImage photo(24, 16, QImage::Format_RGB888);
    photo.fill(QColor(200, 100, 50));
    struct Case {
        const char* what;
        std::function<void(const QString&)> arrange;  // gets the source path
        int step;
    };
    const std::vector<Case> cases = {
        {"the same path", [&](const QString&) { saveBesideTheSources(); }, 132},
        {"a hard link in the chosen folder",
         [&](const QString& source) {
             saveToChosenFolder(out(QString()));
             ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                              QFile::encodeName(out(QStringLiteral("photo.jpg"))).constData()),
                       0);
         },
         128},
        {"a symbolic link in the chosen folder",
         [&](const QString& source) {
             saveToChosenFolder(out(QString()));
             ASSERT_TRUE(QFile::link(source, out(QStringLiteral("photo.jpg"))));
         },
         128},
    };
    for (const Case& c : cases) {
        surface.rows.clear();
        platform.messages.clear();
        QFile::remove(out(QStringLiteral("photo.jpg")));
        QFile::remove(out(QStringLiteral("next.jpg")));
        QFile::remove(in(QStringLiteral("next.jpg")));
        ASSERT_TRUE(photo.save(in(QStringLiteral("photo.jpg")), "JPG"));
        const QByteArray before = ReadFile(in(QStringLiteral("photo.jpg")));
        surface.rows.append(in(QStringLiteral("photo.jpg")));
        addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("next.gif"));
        c.arrange(in(QStringLiteral("photo.jpg")));

        PushButton2_Click(surface);
        const QString output =
            OutputPath(surface.toChosenFolder ? out(QString()) : in(QString()), QStringLiteral("photo"));
        EXPECT_EQ(
            boxTexts(),
            QStringList({QStringLiteral("error: ") +
                             ApplicationErrorMessage(
                                 QStringLiteral("Cannot save the image over its own source file: ") + output,
                                 QLatin1String(Tag::StartConverting), c.step),
                         QStringLiteral("Done.") + kCrLf + kCrLf + QStringLiteral("These files were not written:") +
                             kCrLf + output + QStringLiteral(" (it would replace its own source)")}))
            << c.what;
        EXPECT_EQ(ReadFile(in(QStringLiteral("photo.jpg"))), before) << c.what;
        const QString next = surface.toChosenFolder ? out(QStringLiteral("next.jpg")) : in(QStringLiteral("next.jpg"));
        EXPECT_TRUE(QFile::exists(next)) << "the run goes on: " << c.what;
    }
}

// No result of a run replaces another result of the same run: the second row
// whose output was already written fails, naming the first source, and the
// first result stays. The same file listed twice is no collision.
TEST_F(RunTest, SecondResultForTheSameOutputIsRefusedAndTheFirstStays) {
    ASSERT_TRUE(QDir(in(QString())).mkpath(QStringLiteral("a")) && QDir(in(QString())).mkpath(QStringLiteral("b")));
    const QString red = addBytes(OnePng(Qt::red), QStringLiteral("a/x.gif"));
    const QString blue = addBytes(OnePng(Qt::blue), QStringLiteral("b/x.gif"));
    saveToChosenFolder(out(QString()));
    PushButton2_Click(surface);
    const QString output = out(QStringLiteral("x.jpg"));
    const QString reason = QStringLiteral("x.jpg was already written in this run from ") + red;
    EXPECT_EQ(
        boxTexts(),
        QStringList({QStringLiteral("error: ") +
                         ApplicationErrorMessage(QStringLiteral("Cannot save the image: ") + output + kCrLf + reason,
                                                 QLatin1String(Tag::StartConverting), 128),
                     QStringLiteral("Done.") + kCrLf + kCrLf + QStringLiteral("These files were not written:") + kCrLf +
                         output + QStringLiteral(" (") + reason + QLatin1Char(')')}));
    EXPECT_GT(MiddleColourOf(output).red(), 200) << "the first result stays";
    EXPECT_LT(MiddleColourOf(output).blue(), 60);

    // y.gif and y.GIF in one folder name the same y.jpg beside them.
    surface.rows.clear();
    platform.messages.clear();
    const QString lower = addBytes(OnePng(Qt::red), QStringLiteral("y.gif"));
    addBytes(OnePng(Qt::blue), QStringLiteral("y.GIF"));
    saveBesideTheSources();
    PushButton2_Click(surface);
    ASSERT_EQ(platform.messages.size(), 2);
    EXPECT_TRUE(boxTexts().constLast().endsWith(QStringLiteral("y.jpg was already written in this run from ") + lower +
                                                QLatin1Char(')')))
        << boxTexts().constLast().toStdString();
    EXPECT_GT(MiddleColourOf(in(QStringLiteral("y.jpg"))).red(), 200);

    // The same file twice writes its output twice, as any row does.
    surface.rows = QStringList{blue, blue};
    platform.messages.clear();
    saveToChosenFolder(out(QStringLiteral("again")));
    ASSERT_TRUE(QDir(out(QString())).mkdir(QStringLiteral("again")));
    PushButton2_Click(surface);
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_GT(MiddleColourOf(out(QStringLiteral("again/x.jpg"))).blue(), 200);
}

// Folders holding the same names, converted into one folder: the run asks
// once, about the first name refused, counts the others in that box, goes on
// without another box and lists every file not written in "Done.".
TEST_F(RunTest, ManyCollisionsShowOneBoxAndListEveryFile) {
    constexpr int kFolders = 12;
    const QStringList names{QStringLiteral("a.gif"), QStringLiteral("b.gif"), QStringLiteral("c.gif")};
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString sub = QStringLiteral("f%1").arg(folder);
        ASSERT_TRUE(QDir(in(QString())).mkpath(sub));
        for (const QString& name : names) addBytes(OnePng(Qt::red), sub + u'/' + name);
    }
    saveToChosenFolder(out(QString()));
    PushButton2_Click(surface);
    const QStringList texts = boxTexts();
    ASSERT_EQ(texts.size(), 2) << "one box for every collision, then Done.";
    const int refused = (kFolders - 1) * static_cast<int>(names.size());
    const QString first = out(QStringLiteral("a.jpg"));
    EXPECT_EQ(texts[0], QStringLiteral("error: ") +
                            ApplicationErrorMessage(QStringLiteral("Cannot save the image: ") + first + kCrLf +
                                                        QStringLiteral("a.jpg was already written in this run from ") +
                                                        in(QStringLiteral("f0/a.gif")) + kCrLf +
                                                        QStringLiteral("and %1 more").arg(refused - 1),
                                                    QLatin1String(Tag::StartConverting), 128));
    EXPECT_TRUE(
        texts[1].startsWith(QStringLiteral("Done.") + kCrLf + kCrLf + QStringLiteral("These files were not written:")));
    EXPECT_EQ(texts[1].count(QStringLiteral("was already written in this run")), refused);
    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")})
        EXPECT_TRUE(QFile::exists(out(name))) << "the first of each name is written";
}

// No result replaces a source listed in the same run, even one whose own row
// comes later: a GIF whose output would be a photograph in the list fails,
// naming it, and the photograph stays whole.
TEST_F(RunTest, ResultIsNeverWrittenOverAnotherListedSource) {
    QImage photo(24, 16, QImage::Format_RGB888);
    photo.fill(QColor(200, 100, 50));
    ASSERT_TRUE(photo.save(in(QStringLiteral("small.jpg")), "JPG"));
    const QByteArray before = ReadFile(in(QStringLiteral("small.jpg")));
    addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("small.gif"));
    surface.rows.append(in(QStringLiteral("small.jpg")));
    saveBesideTheSources();
    PushButton2_Click(surface);
    const QString output = in(QStringLiteral("small.jpg"));
    const QString reason = QStringLiteral("it would replace ") + output + QStringLiteral(", a source of this run");
    const QStringList texts = boxTexts();
    ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(texts[0], QStringLiteral("error: ") +
                            ApplicationErrorMessage(QStringLiteral("Cannot save the image: ") + output + kCrLf +
                                                        reason + kCrLf + QStringLiteral("and 1 more"),
                                                    QLatin1String(Tag::StartConverting), 132));
    EXPECT_EQ(texts[1], QStringLiteral("Done.") + kCrLf + kCrLf + QStringLiteral("These files were not written:") +
                            kCrLf + output + QStringLiteral(" (") + reason + QLatin1Char(')') + kCrLf + output +
                            QStringLiteral(" (it would replace its own source)"));
    EXPECT_EQ(ReadFile(in(QStringLiteral("small.jpg"))), before);
}

TEST_F(RunTest, FailedSaveIsReportedAtItsStepAndTheRunGoesOn) {
    addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("r1.gif"));
    addGif(QStringLiteral("giflib/treescap.gif"), QStringLiteral("r2.gif"));
    saveToChosenFolder(out(QString()));
    YieldSpy spy([&](int row) {
        // The folder goes after the check of step 106 and comes back for row 2.
        if (row == 1) QDir(out(QString())).removeRecursively();
        if (row == 2) QDir(files.path()).mkdir(QStringLiteral("out"));
    });
    PushButton2_Click(surface);
    const QStringList texts = boxTexts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("error: Cannot save the image. GDI+ Error:")))
        << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains(QLatin1String(Tag::StartConverting) + QStringLiteral("at line 128")));
    EXPECT_TRUE(texts[0].contains(kCrLf + out(QStringLiteral("r1.jpg")) + kCrLf)) << "the box names the file";
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Done.") + kCrLf + kCrLf +
                                    QStringLiteral("These files were not written:") + kCrLf +
                                    out(QStringLiteral("r1.jpg")) + QStringLiteral(" (")))
        << "a failed save is not a failed load, and is listed apart: " << texts[1].toStdString();
    EXPECT_EQ(FolderEntries(out(QString())), QStringList{QStringLiteral("r2.jpg")});
}

// An output folder that goes during a run fails every later save for one
// cause: one box for it, and the final box lists every file not written.
TEST_F(RunTest, AMissingOutputFolderIsBoxedOnceAndEveryFileListed) {
    QStringList outputs;
    for (const QString& name :
         {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"), QStringLiteral("r4")}) {
        addGif(QStringLiteral("giflib/porsche.gif"), name + QStringLiteral(".gif"));
        outputs << out(name + QStringLiteral(".jpg"));
    }
    saveToChosenFolder(out(QString()));
    YieldSpy spy([&](int row) {
        if (row == 1) QDir(out(QString())).removeRecursively();
    });
    PushButton2_Click(surface);
    const QStringList texts = boxTexts();
    ASSERT_EQ(texts.size(), 2) << texts.join(QStringLiteral("\n---\n")).toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("error: Cannot save the image. GDI+ Error:7") + kCrLf + outputs[0] +
                                    kCrLf + QStringLiteral("No such file or directory")))
        << texts[0].toStdString();
    QString listed;
    for (const QString& output : outputs) listed += kCrLf + output + QStringLiteral(" (No such file or directory)");
    EXPECT_EQ(texts[1],
              QStringLiteral("Done.") + kCrLf + kCrLf + QStringLiteral("These files were not written:") + listed);
    EXPECT_FALSE(QDir(out(QString())).exists()) << "nothing made the folder again";
}

// A close asked for while the final flush runs ends the run there: no box is
// left behind a closed window, and everything written stays.
TEST_F(RunTest, ClosingTheWindowDuringTheFlushEndsTheRunWithoutABox) {
    addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("r1.gif"));
    saveToChosenFolder(out(QString()));
    YieldSpy spy([&](int row) {
        if (row == 2) Events::requestClose();  // the yield after the flush sees the close that came during it
    });
    clickStart();
    EXPECT_TRUE(platform.messages.isEmpty()) << boxTexts().join(u'|').toStdString();
    EXPECT_EQ(FolderEntries(out(QString())), QStringList{QStringLiteral("r1.jpg")});
    Events::resetClosing();
}

TEST_F(RunTest, ClosingTheWindowDuringARunEndsIt) {
    for (const QString& name : {QStringLiteral("r1.gif"), QStringLiteral("r2.gif"), QStringLiteral("r3.gif")})
        addGif(QStringLiteral("giflib/porsche.gif"), name);
    saveToChosenFolder(out(QString()));
    YieldSpy spy([&](int row) {
        if (row == 2) Events::requestClose();
    });
    clickStart();
    EXPECT_TRUE(Events::closing());
    EXPECT_EQ(FolderEntries(out(QString())), QStringList{QStringLiteral("r1.jpg")});
    EXPECT_TRUE(platform.messages.isEmpty()) << "no Done. box behind a closed window";
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
}

// The engine's workers prepare rows ahead of their turn. The only moments the
// rows can change in between are the run's yields and its boxes: here the box
// of a failed save, since row 1's output name is taken by a folder.
class DecodeAheadTest : public RunTest {
protected:
    bool mayStartTheConverter() const override { return false; }
    void SetUp() override {
        RunTest::SetUp();
        addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("r1.gif"));
        ASSERT_TRUE(QDir(out(QString())).mkdir(QStringLiteral("r1.jpg")));
        CopyFile(TestGif(QStringLiteral("wuffs/harvesters.gif")), in(QStringLiteral("big.gif")));
        CopyFile(TestGif(QStringLiteral("pillow/chi.gif")), in(QStringLiteral("other.gif")));
        surface.rows.append(in(QStringLiteral("big.gif")));
        saveToChosenFolder(out(QString()));
        surface.engine.threads = 2;
        surface.engine.observer = &recorder;
    }

    // Row 1's output name is a folder, which its save leaves alone.
    QString doneWithRowOneNotWritten() const {
        return QStringLiteral("Done.") + kCrLf + kCrLf + QStringLiteral("These files were not written:") + kCrLf +
               out(QStringLiteral("r1.jpg")) + QStringLiteral(" (Is a directory)");
    }

    QSize writtenSize(const QString& name) const { return TryDecodePictureFile(out(name)).picture.size(); }

    EngineRecorder recorder;
};

TEST_F(DecodeAheadTest, PictureDecodedAheadIsDroppedWhenTheRowHoldsAnotherPath) {
    platform.onMessage = [&](const MessageBoxRequest&) {
        ASSERT_TRUE(recorder.waitUntilPrepared({in(QStringLiteral("big.gif"))}));
        if (surface.rows.size() == 2) surface.rows[1] = in(QStringLiteral("other.gif"));
    };
    PushButton2_Click(surface);
    EXPECT_EQ(writtenSize(QStringLiteral("other.jpg")), QSize(320, 240)) << "the row's own picture";
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("big.jpg"))));
    EXPECT_FALSE(recorder.hadTurn(in(QStringLiteral("big.gif"))));
    ASSERT_EQ(boxTexts().size(), 2);
    EXPECT_EQ(boxTexts().constLast(), doneWithRowOneNotWritten());
}

TEST_F(DecodeAheadTest, RowsOfLargePicturesEachGetTheirOwnPicture) {
    surface.rows.append(in(QStringLiteral("other.gif")));
    surface.rows.append(in(QStringLiteral("big.gif")));
    ASSERT_TRUE(QFile::copy(in(QStringLiteral("other.gif")), in(QStringLiteral("again.gif"))));
    surface.rows.append(in(QStringLiteral("again.gif")));
    PushButton2_Click(surface);
    EXPECT_EQ(writtenSize(QStringLiteral("big.jpg")), QSize(1165, 859));
    EXPECT_EQ(writtenSize(QStringLiteral("other.jpg")), QSize(320, 240));
    EXPECT_EQ(writtenSize(QStringLiteral("again.jpg")), QSize(320, 240));
    EXPECT_EQ(boxTexts().constLast(), doneWithRowOneNotWritten());
    EXPECT_EQ(recorder.taken().size(), 5u);
}

TEST_F(DecodeAheadTest, RowRemovedMeanwhileLeavesNothingBehind) {
    platform.onMessage = [&](const MessageBoxRequest&) { surface.rows.removeLast(); };
    PushButton2_Click(surface);
    EXPECT_EQ(FolderEntries(out(QString())), QStringList{QStringLiteral("r1.jpg")}) << "only the blocking folder";
    EXPECT_EQ(boxTexts().constLast(), doneWithRowOneNotWritten());
}

// The JPEG a one-thread run writes for the file as it is now, at quality.
QByteArray JpegOf(const QString& source, int quality) {
    const PictureResult decoded = TryDecodePictureFile(source);
    if (decoded.picture.isNull()) return {};
    return EncodeJpeg(decoded.picture, quality).bytes;
}

// Sets a file's modification time, in whole seconds.
void SetModified(const QString& path, qint64 seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

qint64 ModifiedSeconds(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_mtim.tv_sec;
}

// Rewrites a file in place as cp -p does: the same inode and size, new bytes,
// and the access and modification times it had, to the nanosecond. Only the
// change time tells it apart; it moves on at the clock's next tick at the latest.
void RewriteKeepingTimes(const QString& path, const QByteArray& bytes) {
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(nativePath.constData(), &before), 0);
    ASSERT_EQ(before.st_size, bytes.size());
    WriteFile(path, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat after {};
    do {
        ASSERT_EQ(::utimensat(AT_FDCWD, nativePath.constData(), times, 0), 0);
        ASSERT_EQ(::stat(nativePath.constData(), &after), 0);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A row's prepared work is used only while the row holds the very path the
// worker read, the file is still the one it read (device, inode, size,
// modification and change time), the slider holds the quality it encoded at, and the
// decode succeeded. Each case lets the workers prepare rows 2 to 4 and then,
// while row 1 lets events through, breaks one of these.
class PreparedWorkTest : public RunTest {
protected:
    bool mayStartTheConverter() const override { return false; }
    void SetUp() override {
        RunTest::SetUp();
        saveToChosenFolder(out(QString()));
        surface.engine.threads = 2;
        surface.engine.observer = &recorder;
    }

    EngineRecorder recorder;
};

TEST_F(PreparedWorkTest, UsedOnlyWhileItStillFitsTheRow) {
    // A second palette for porsche.gif: the same size, other colours.
    QByteArray recoloured = ReadFile(TestGif(QStringLiteral("giflib/porsche.gif")));
    ASSERT_GT(recoloured.size(), 100);
    for (int i = 13; i < 13 + 30; ++i) recoloured[i] = static_cast<char>(255 - static_cast<uchar>(recoloured[i]));

    struct Case {
        const char* what;
        std::function<void(const QString& subject)> breakIt;  // subject: row 3's source
        PreparedUse use;                                      // what row 3's turn makes of its work
        int quality;                                          // of every output
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](const QString&) {}, PreparedUse::Used, 85},
        {"rewritten with other content",
         [&](const QString& subject) { CopyFile(TestGif(QStringLiteral("giflib/treescap.gif")), subject); },
         PreparedUse::FileChanged, 85},
        {"same size, other colours, a later time",
         [&](const QString& subject) {
             const qint64 before = ModifiedSeconds(subject);
             WriteFile(subject, recoloured);
             SetModified(subject, before + 2);
         },
         PreparedUse::FileChanged, 85},
        {"replaced by another file of the same size and time",
         [&](const QString& subject) {
             const qint64 before = ModifiedSeconds(subject);
             const QString replacement = subject + QStringLiteral(".new");
             WriteFile(replacement, recoloured);
             SetModified(replacement, before);
             ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(subject).constData()), 0);
         },
         PreparedUse::FileChanged, 85},
        {"rewritten in place at the same size, its times set back (cp -p)",
         [&](const QString& subject) { RewriteKeepingTimes(subject, recoloured); }, PreparedUse::FileChanged, 85},
        {"the slider moved", [&](const QString&) { surface.slider = 30; }, PreparedUse::Used, 30},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QStringLiteral("case%1").arg(++number);
        ASSERT_TRUE(QDir(files.path()).mkpath(QStringLiteral("in/") + folder));
        ASSERT_TRUE(QDir(files.path()).mkpath(QStringLiteral("out/") + folder));
        saveToChosenFolder(out(folder));
        surface.slider = 85;
        surface.rows.clear();
        platform.messages.clear();
        const QString first =
            addGif(QStringLiteral("giflib/treescap-interlaced.gif"), folder + QStringLiteral("/1.gif"));
        const QString second = addGif(QStringLiteral("pillow/chi.gif"), folder + QStringLiteral("/2.gif"));
        const QString subject = addGif(QStringLiteral("giflib/porsche.gif"), folder + QStringLiteral("/3.gif"));
        const QString fourth = addGif(QStringLiteral("giflib/x-trans.gif"), folder + QStringLiteral("/4.gif"));
        YieldSpy spy([&](int row) {
            if (row != 1) return;
            ASSERT_TRUE(recorder.waitUntilPrepared({second, subject, fourth}));
            c.breakIt(subject);
        });
        PushButton2_Click(surface);

        EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
        EXPECT_EQ(recorder.useOf(subject), c.use);
        for (const QString& source : {first, second, subject, fourth}) {
            const QString output =
                out(folder + QLatin1Char('/') + StripExtension(GetFileNameOfPath(source)) + QStringLiteral(".jpg"));
            EXPECT_EQ(ReadFile(output), JpegOf(source, c.quality)) << output.toStdString();
        }
    }
}

TEST_F(PreparedWorkTest, RowNamingAnotherFileGetsThatFilesPicture) {
    const QString first = addGif(QStringLiteral("giflib/treescap-interlaced.gif"), QStringLiteral("1.gif"));
    const QString second = addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("2.gif"));
    const QString third = addGif(QStringLiteral("pillow/chi.gif"), QStringLiteral("3.gif"));
    const QString fourth = addGif(QStringLiteral("giflib/welcome2.gif"), QStringLiteral("4.gif"));
    const QString other = in(QStringLiteral("other.gif"));
    CopyFile(TestGif(QStringLiteral("giflib/x-trans.gif")), other);
    YieldSpy spy([&](int row) {
        if (row != 1) return;
        ASSERT_TRUE(recorder.waitUntilPrepared({second, third, fourth}));
        surface.rows[1] = other;                      // row 2 names another file
        std::swap(surface.rows[2], surface.rows[3]);  // rows 3 and 4 trade places
    });
    PushButton2_Click(surface);
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_FALSE(recorder.hadTurn(second)) << "its work was dropped";
    EXPECT_EQ(recorder.useOf(third), PreparedUse::Used) << "a moved row keeps its work";
    EXPECT_EQ(recorder.useOf(fourth), PreparedUse::Used) << "a moved row keeps its work";
    EXPECT_EQ(FolderEntries(out(QString())), QStringList({QStringLiteral("1.jpg"), QStringLiteral("3.jpg"),
                                                          QStringLiteral("4.jpg"), QStringLiteral("other.jpg")}));
    for (const QString& source : {first, third, fourth, other}) {
        EXPECT_EQ(ReadFile(out(StripExtension(GetFileNameOfPath(source)) + QStringLiteral(".jpg"))), JpegOf(source, 85))
            << source.toStdString();
    }
}

// Counts the opens of files through inotify. Opens that overlap in time may
// be told as one (the kernel merges an event with the same unread one before
// it), so a count is never more than the opens there were.
class OpenCounter {
public:
    OpenCounter() : m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenCounter() { ::close(m_inotify); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    void watch(const QString& path) {
        const int watch = ::inotify_add_watch(m_inotify, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE);
        ASSERT_GE(watch, 0) << path.toStdString();
        m_paths[watch] = path;
    }
    // The opens of each watched file since the last call.
    QHash<QString, int> opens() {
        QHash<QString, int> counts;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                if (event.mask & IN_OPEN) ++counts[m_paths.value(event.wd)];
                at += static_cast<ssize_t>(sizeof event) + event.len;
            }
        }
        return counts;
    }

private:
    const int m_inotify;
    QHash<int, QString> m_paths;
};

// The worker's verdict on a file that gives no picture stands at the row's
// turn: a damaged GIF is opened and decoded once, by its worker; a content the
// picture core does not recognise goes to the converter without the core
// reading it again.
TEST_F(PreparedWorkTest, FileWithoutAPictureIsReadOnceByItsWorker) {
    SKIP_WHERE_CHILDREN_CONFUSE_TSAN();
    const QString first = addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("1.gif"));
    const QString tiff = addBytes(TinyTiff(9, 4, Qt::darkGreen), QStringLiteral("really a tiff.gif"));
    const QString garbage = addBytes(QByteArray(500, 'g'), QStringLiteral("garbage.gif"));
    const QByteArray whole = ReadFile(TestGif(QStringLiteral("giflib/porsche.gif")));
    const QString cut = addBytes(whole.left(whole.size() / 2), QStringLiteral("cut.gif"));
    OpenCounter counter;
    for (const QString& path : {tiff, garbage, cut}) counter.watch(path);
    QStringList captionsWhileConverting;
    platform.onSleep = [&] { captionsWhileConverting << surface.bar.caption(); };
    YieldSpy spy([&](int row) {
        if (row == 1) {
            ASSERT_TRUE(recorder.waitUntilPrepared({tiff, garbage, cut}));
        }
    });
    PushButton2_Click(surface);
    for (const QString& path : {first, tiff, garbage, cut})
        EXPECT_EQ(recorder.useOf(path), PreparedUse::Used) << path.toStdString();
    const QHash<QString, int> opens = counter.opens();
    EXPECT_EQ(opens.value(cut), 1) << "opened and decoded by its worker alone";
    EXPECT_EQ(opens.value(tiff), 2) << "its worker's open, and the converter's";
    EXPECT_EQ(opens.value(garbage), 2) << "its worker's open, and the converter's";
    EXPECT_EQ(TryDecodePictureFile(out(QStringLiteral("really a tiff.jpg"))).picture.size(), QSize(9, 4))
        << "the converter read it at its turn";
    EXPECT_FALSE(captionsWhileConverting.isEmpty());
    for (const QString& caption : captionsWhileConverting) {
        EXPECT_TRUE(caption.startsWith(QStringLiteral("Processing: really a tiff.gif")) ||
                    caption.startsWith(QStringLiteral("Processing: garbage.gif")))
            << "the converter's wait shows its own row: " << caption.toStdString();
    }
    EXPECT_EQ(boxTexts().size(), 1);
    EXPECT_TRUE(boxTexts().value(0).contains(cut + QStringLiteral(" (truncated GIF")))
        << boxTexts().value(0).toStdString();
    EXPECT_TRUE(boxTexts().value(0).contains(garbage + QStringLiteral(" (not a picture")))
        << boxTexts().value(0).toStdString();
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
}

// Every picture written by a run with workers is byte for byte the file a run
// on one thread writes, whatever the row holds: GIFs of every kind, other
// formats, files only the converter reads, files nothing reads, a path listed
// twice, and a quality changed in the middle of the run.
TEST_F(PreparedWorkTest, OutputIsByteIdenticalToAOneThreadRun) {
    const QStringList gifs = {
        QStringLiteral("giflib/porsche.gif"),
        QStringLiteral("giflib/treescap-interlaced.gif"),
        QStringLiteral("giflib/x-trans.gif"),
        QStringLiteral("giflib/welcome2.gif"),
        QStringLiteral("giflib/fire.gif"),
        QStringLiteral("wuffs/harvesters.gif"),
        QStringLiteral("pillow/chi.gif"),
        QStringLiteral("pillow/animated_hopper.gif"),
        QStringLiteral("pillow/no_palette_with_transparency.gif"),
        QStringLiteral("pillow/test_extents.gif"),
        QStringLiteral("image-rs-gif/samples/interlaced.gif"),
        QStringLiteral("image-rs-gif/samples/beacon.gif"),
        QStringLiteral("libgd/gif-conformance/invalid/truncated_lzw.gif"),
        QStringLiteral("libgd/gif-conformance/invalid/bad_magic.gif"),
        QStringLiteral("libgd/gif-conformance/valid/small_frame_big_canvas.gif"),
    };
    int number = 0;
    for (const QString& gif : gifs) addGif(gif, QStringLiteral("g%1.gif").arg(++number, 2, 10, QLatin1Char('0')));
    addBytes(TinyTiff(9, 4, Qt::darkGreen), QStringLiteral("tiff.gif"));
    addBytes(GradientPng(300, 200), QStringLiteral("png.gif"));
    addBytes(QByteArray(700, 'x'), QStringLiteral("nothing.gif"));
    QImage photo(640, 480, QImage::Format_RGB888);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixelColor(x, y, QColor((x * 7) % 256, (y * 3) % 256, (x ^ y) % 256));
    ASSERT_TRUE(photo.save(in(QStringLiteral("photo.jpeg")), "JPG"));
    surface.rows.append(in(QStringLiteral("photo.jpeg")));
    surface.rows.append(surface.rows[2]);  // listed twice
#if defined(__SANITIZE_THREAD__)
    // No child process under ThreadSanitizer (see tests/CMakeLists.txt): the
    // rows that would start the converter are left out.
    surface.rows.removeIf([](const QString& row) { return TryDecodePictureFile(row).picture.isNull(); });
#endif
    const QStringList rows = surface.rows;

    const auto runInto = [&](const QString& folder, int threads) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(QDir(files.path()).mkpath(QStringLiteral("out/") + folder));
        saveToChosenFolder(out(folder));
        surface.rows = rows;
        surface.slider = 85;
        surface.engine.threads = threads;
        platform.messages.clear();
        YieldSpy spy([&](int row) {
            if (row == 8) surface.slider = 40;
        });
        PushButton2_Click(surface);
        ASSERT_TRUE(boxTexts().constLast().startsWith(QStringLiteral("Done.")));
    };
    runInto(QStringLiteral("one"), 0);
    const QStringList oneThreadBoxes = boxTexts();
    const QStringList written = FolderEntries(out(QStringLiteral("one")));
    ASSERT_GE(written.size(), 14);
    for (const int threads : {2, 4}) {
        const QString folder = QStringLiteral("threads%1").arg(threads);
        runInto(folder, threads);
        EXPECT_EQ(boxTexts(), oneThreadBoxes);
        EXPECT_EQ(FolderEntries(out(folder)), written);
        for (const QString& name : written) {
            EXPECT_EQ(ReadFile(out(folder + QLatin1Char('/') + name)), ReadFile(out(QStringLiteral("one/") + name)))
                << threads << " threads: " << name.toStdString();
        }
    }
    EXPECT_FALSE(recorder.savedPrepared().isEmpty()) << "the workers' JPEGs were written";
}

// Closing the window ends the run at its next yield; the workers start nothing
// more, the ones at work stop at the next step, and nothing of theirs is written.
TEST_F(PreparedWorkTest, ClosingTheWindowWithWorkersBusyStopsThem) {
    QStringList sources;
    for (int i = 1; i <= 8; ++i)
        sources << addGif(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("r%1.gif").arg(i));
    // The workers that reach rows 3 and 4 are held there until the window has closed.
    recorder.closeGate({sources[2], sources[3]});
    YieldSpy spy([&](int row) {
        if (row != 2) return;
        ASSERT_TRUE(recorder.waitUntilHeld(2)) << "both workers are busy";
        Events::requestClose();
        recorder.openGate();
    });
    clickStart();
    const std::vector<EngineRecorder::Start> starts = recorder.starts();
    const QStringList finished = recorder.finished();

    EXPECT_TRUE(Events::closing());
    EXPECT_TRUE(platform.messages.isEmpty()) << "no Done. box behind a closed window";
    EXPECT_EQ(FolderEntries(out(QString())), QStringList{QStringLiteral("r1.jpg")});
    QStringList started;
    for (const EngineRecorder::Start& start : starts) {
        started << GetFileNameOfPath(start.path);
        EXPECT_FALSE(start.closing) << "started after the close: " << start.path.toStdString();
    }
    EXPECT_TRUE(started.contains(QStringLiteral("r3.gif")) && started.contains(QStringLiteral("r4.gif")));
    for (const QString& later : {QStringLiteral("r5.gif"), QStringLiteral("r6.gif"), QStringLiteral("r7.gif")})
        EXPECT_FALSE(started.contains(later)) << later.toStdString();
    EXPECT_EQ(finished.size(), starts.size()) << "every worker was done before the run's handler returned";
    EXPECT_TRUE(recorder.workersHaveEnded()) << "no worker is left to start anything later";
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
    EXPECT_EQ(FolderEntries(in(QString())).size(), 8) << "nothing written beside the sources";
}

// While the run waits for the worker of a big row, the window handles its
// events as at a row's yield; a close among them ends the run at once, and
// neither that row nor any later one is written.
TEST_F(PreparedWorkTest, ClosingTheWindowWhileTheRunWaitsForAWorkerEndsTheRun) {
    QStringList sources;
    for (int i = 1; i <= 4; ++i)
        sources << addGif(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("r%1.gif").arg(i));
    // Row 2's worker is held until the close has been handled: the run can
    // only see it through the events it lets through while it waits.
    recorder.closeGate({sources[1]});
    bool closedDuringTheWait = false;
    recorder.onRunWaits = [&](const QString& path) {
        if (path != sources[1]) return;
        QTimer::singleShot(0, [&] {
            closedDuringTheWait = Events::insideWait() && recorder.waitUntilHeld(1);
            Events::requestClose();
            recorder.openGate();
        });
    };
    clickStart();

    EXPECT_TRUE(closedDuringTheWait) << "the close came through while the run waited for row 2's worker";
    EXPECT_TRUE(Events::closing());
    EXPECT_TRUE(platform.messages.isEmpty()) << "no Done. box behind a closed window";
    EXPECT_EQ(FolderEntries(out(QString())), QStringList{QStringLiteral("r1.jpg")});
    EXPECT_FALSE(recorder.hadTurn(sources[1])) << "the row it waited for was not taken";
    EXPECT_TRUE(recorder.workersHaveEnded());
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
}

// The slider moves while the run waits for row 2's worker, after that worker
// made its JPEG: the JPEG of the quality the slider left is not written. Every
// result is of the quality the slider held at its row's save.
TEST_F(PreparedWorkTest, SliderMovedWhileTheRunWaitsWritesTheNewQuality) {
    QStringList sources;
    for (int i = 1; i <= 4; ++i)
        sources << addGif(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("r%1.gif").arg(i));
    surface.slider = 85;
    recorder.closeGate({sources[1]});
    bool movedDuringTheWait = false;
    recorder.onRunWaits = [&](const QString& path) {
        if (path != sources[1]) return;
        QTimer::singleShot(0, [&] {
            recorder.openGate();
            movedDuringTheWait = Events::insideWait() && recorder.waitUntilPrepared({sources[1]});
            surface.slider = 40;
        });
    };
    clickStart();

    EXPECT_TRUE(movedDuringTheWait) << "the slider moved while the run waited, after row 2's JPEG was made";
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(recorder.useOf(sources[1]), PreparedUse::OtherQuality);
    EXPECT_EQ(ReadFile(out(QStringLiteral("r1.jpg"))), JpegOf(sources[0], 85));
    for (int i = 2; i <= 4; ++i) {
        const QString name = QStringLiteral("r%1.jpg").arg(i);
        EXPECT_EQ(ReadFile(out(name)), JpegOf(sources[i - 1], 40)) << name.toStdString();
    }
}

// The work in flight stays within the budget: a row starts only when its share
// fits beside what is held, or alone. Pictures larger than the whole budget
// are still prepared, one at a time, and nothing is held beside them.
TEST_F(PreparedWorkTest, MemoryBudgetHoldsWithPicturesLargerThanIt) {
    QStringList sources;
    sources << addBytes(BlankGif(1500, 1000), QStringLiteral("blank1.gif"));
    sources << addGif(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("big1.gif"));
    sources << addGif(QStringLiteral("giflib/treescap-interlaced.gif"), QStringLiteral("small1.gif"));
    sources << addGif(QStringLiteral("giflib/x-trans.gif"), QStringLiteral("small2.gif"));
    sources << addBytes(BlankGif(1500, 1000), QStringLiteral("blank2.gif"));
    sources << addGif(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("big2.gif"));
    sources << addGif(QStringLiteral("giflib/treescap-interlaced.gif"), QStringLiteral("small3.gif"));
    const qint64 small = std::max(PreparationBytesOfFile(sources[2]), PreparationBytesOfFile(sources[3]));
    ASSERT_GT(PreparationBytesOfFile(sources[1]), 4'000'000) << "by its pixels, not its file";
    ASSERT_LT(PreparationBytesOfFile(sources[0]), 1'000'000) << "a 1 x 1 frame shown on white, not its screen";

    for (const qint64 budget : {qint64(1), 3 * small, qint64(4'000'000)}) {
        SCOPED_TRACE(budget);
        EngineRecorder budgetRecorder;
        surface.engine.observer = &budgetRecorder;
        surface.engine.memoryBudget = budget;
        platform.messages.clear();
        PushButton2_Click(surface);
        EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Done.")});
        for (const EngineRecorder::Start& start : budgetRecorder.starts()) {
            if (start.inFlight == 0) continue;
            EXPECT_LE(start.inFlight + start.charge, budget) << "a worker's row: " << start.path.toStdString();
        }
        if (budget == 1) {
            // Every row is larger than the budget: never two of them held at once.
            for (const auto& starts : {budgetRecorder.starts(), budgetRecorder.runStarts()}) {
                for (const EngineRecorder::Start& start : starts)
                    EXPECT_EQ(start.inFlight, 0) << start.path.toStdString();
            }
        }
        int used = 0;
        for (const QString& source : sources) {
            EXPECT_EQ(ReadFile(out(StripExtension(GetFileNameOfPath(source)) + QStringLiteral(".jpg"))),
                      JpegOf(source, 85))
                << source.toStdString();
            used += budgetRecorder.useOf(source) == PreparedUse::Used;
        }
        EXPECT_GE(used, 1) << "always at least one row ahead";
    }
}

}  // namespace
