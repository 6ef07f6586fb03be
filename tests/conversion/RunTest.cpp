// The conversion run behind "Start Converting", end to end on real GIFs,
// driven through a surface without a window: its three boxes, the progress it shows, where the JPEG files
// go and what they hold, the options read for every row, rows added or removed
// while it lets events through, a second click, an output that would replace
// its own source, a failed save, closing the window in the middle, and the
// pictures decoded ahead on a second thread.
#include "ConverterFixtures.h"
#include "conversion/ConversionRun.h"
#include "conversion/OutputNaming.h"
#include "conversion/PictureLoading.h"
#include "fakes/FakeConversionSurface.h"
#include "fakes/FakePlatform.h"
#include "picture/PictureDecoder.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <functional>
#include <vector>

using namespace fixtures;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Runs a callback whenever the window lets its events through: a posted event
// that posts the next one. On a row that loads directly, the run yields once
// (step 118), so the n-th call is row n's.
class YieldSpy : public QObject {
public:
    explicit YieldSpy(std::function<void(int)> onYield) : m_onYield(std::move(onYield)) { post(); }

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        post();
        m_onYield(++m_count);
        return true;
    }

private:
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    std::function<void(int)> m_onYield;
    int m_count = 0;
};

struct Shown {
    int value;
    QString caption;
    bool operator==(const Shown&) const = default;
};

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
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

    static QString doneWithFailures(const QStringList& paths) {
        QString list;
        for (const QString& path : paths) list += kCrLf + path;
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
    EXPECT_EQ(values, (std::vector<int>{50, 67})) << "row 2 of what are now three rows";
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
    EXPECT_EQ(yields, 2) << "the second clicks converted nothing themselves";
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
        EXPECT_EQ(boxTexts(),
                  QStringList({QStringLiteral("error: ") +
                                   ApplicationErrorMessage(
                                       QStringLiteral("Cannot save the image over its own source file: ") + output,
                                       QLatin1String(Tag::StartConverting), c.step),
                               QStringLiteral("Done.")}))
            << c.what;
        EXPECT_EQ(ReadFile(in(QStringLiteral("photo.jpg"))), before) << c.what;
        const QString next = surface.toChosenFolder ? out(QStringLiteral("next.jpg")) : in(QStringLiteral("next.jpg"));
        EXPECT_TRUE(QFile::exists(next)) << "the run goes on: " << c.what;
    }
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
    EXPECT_EQ(texts[1], QStringLiteral("Done.")) << "a failed save is not a failed load";
    EXPECT_EQ(FolderEntries(out(QString())), QStringList{QStringLiteral("r2.jpg")});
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

// A picture of 64 KiB and more is decoded on a second thread while the row
// before it is saved. The only moments the rows can change in between are
// the boxes of that save: here a failed one, since row 1's output name is
// taken by a folder.
class DecodeAheadTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        addGif(QStringLiteral("giflib/porsche.gif"), QStringLiteral("r1.gif"));
        ASSERT_TRUE(QDir(out(QString())).mkdir(QStringLiteral("r1.jpg")));
        CopyFile(TestGif(QStringLiteral("wuffs/harvesters.gif")), in(QStringLiteral("big.gif")));
        CopyFile(TestGif(QStringLiteral("pillow/chi.gif")), in(QStringLiteral("other.gif")));
        ASSERT_GE(QFileInfo(in(QStringLiteral("big.gif"))).size(), 64 * 1024);
        ASSERT_GE(QFileInfo(in(QStringLiteral("other.gif"))).size(), 64 * 1024);
        surface.rows.append(in(QStringLiteral("big.gif")));
        saveToChosenFolder(out(QString()));
    }

    QSize writtenSize(const QString& name) const { return TryDecodePictureFile(out(name)).picture.size(); }
};

TEST_F(DecodeAheadTest, PictureDecodedAheadIsDroppedWhenTheRowHoldsAnotherPath) {
    platform.onMessage = [&](const MessageBoxRequest&) {
        if (surface.rows.size() == 2) surface.rows[1] = in(QStringLiteral("other.gif"));
    };
    PushButton2_Click(surface);
    EXPECT_EQ(writtenSize(QStringLiteral("other.jpg")), QSize(320, 240)) << "the row's own picture";
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("big.jpg"))));
    ASSERT_EQ(boxTexts().size(), 2);
    EXPECT_EQ(boxTexts().constLast(), QStringLiteral("Done."));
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
    EXPECT_EQ(boxTexts().constLast(), QStringLiteral("Done."));
}

TEST_F(DecodeAheadTest, RowRemovedMeanwhileLeavesNothingBehind) {
    platform.onMessage = [&](const MessageBoxRequest&) { surface.rows.removeLast(); };
    PushButton2_Click(surface);
    EXPECT_EQ(FolderEntries(out(QString())), QStringList{QStringLiteral("r1.jpg")}) << "only the blocking folder";
    EXPECT_EQ(boxTexts().constLast(), QStringLiteral("Done."));
}

}  // namespace
