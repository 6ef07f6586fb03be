// The sample files: recording them on the first start, "Load Sample/Example
// Files" with its question, and the scrambling of the stored record.
#include "extras/SampleFiles.h"

#include "adding/FileListing.h"
#include "app/Form1.h"
#include "fakes/FakePlatform.h"
#include "fakes/WindowFixture.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "support/Settings.h"
#include "window/FileListView.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Unscrambling the stored Snapshot with this key must give back the plain path list, so every
// check of the record relies on it being the key the program scrambles with.
const QString kKey = QStringLiteral("quillfen");

// Builds a string from raw UTF-16 codes, so an expected scrambled text can be written as numbers,
// e.g. codes({178, 182}) gives two characters with those codes.
QString codes(std::initializer_list<char16_t> list) {
    QString text;
    for (const char16_t code : list) text.append(QChar(code));
    return text;
}

// Opens the same user-scope native store the program writes to, so a test can clear it or ask
// whether a key exists at all, which ReadSetting with a default cannot tell.
QSettings store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quorvane", "Ombrelle");
}

// Creates or truncates the file and writes a short header; the tests here only need the file to
// exist.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("GIF89a");
}

// A program folder of its own (with blanks and non-Latin letters, as an
// installed one may have) and a settings store with nothing recorded.
class SampleFiles : public ::testing::Test {
protected:
    // Clearing the store makes Form_Load behave as a first start, and resetting the closing flag
    // keeps a window closed in an earlier test from stopping loading in this one.
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_programFolder = m_root.path() + QStringLiteral("/Program Ωμβρέλλα 傘");
        ASSERT_TRUE(QDir().mkpath(m_programFolder));
        store().clear();
        Events::resetClosing();
    }
    // Resets the flag again so a test that closes its window leaves nothing behind for the next.
    void TearDown() override { Events::resetClosing(); }

    // The Samples folder sits directly in the program folder; sample() joins with '/', so the
    // expected paths match the recorded ones character for character.
    QString samplesFolder() const { return m_programFolder + QStringLiteral("/Samples"); }
    QString sample(const QString& name) const { return samplesFolder() + QLatin1Char('/') + name; }

    // mkpath also succeeds when the folder already exists, so this may be called again after a
    // folder was removed.
    void makeSamples(const QStringList& names) {
        ASSERT_TRUE(QDir().mkpath(samplesFolder()));
        for (const QString& name : names) touch(sample(name));
    }

    // The stored record as the program reads it back.
    static QString recordedList() { return UnscrambleText(ReadSetting(QStringLiteral("Snapshot"), QString()), kKey); }

    // Row texts in list order, compared directly with the recorded paths.
    static QStringList rows(const FileListView& list) { return RowTexts(list); }

    // The Yes/No questions the fake was asked, leaving out anything the start-up showed.
    static QList<FakePlatform::ShownMessage> questions(const FakePlatform& platform) {
        // Only Yes/No boxes count, so an OK box shown during start-up is not taken for a question.
        QList<FakePlatform::ShownMessage> asked;
        for (const auto& shown : platform.messages)
            if (shown.request.buttons == MessageButtons::YesNo) asked << shown;
        return asked;
    }

    // Removed with the fixture, so each test's program folder and samples disappear afterwards.
    QTemporaryDir m_root;
    QString m_programFolder;
};

TEST_F(SampleFiles, FirstStartRecordsTheFullPathsInListingOrder) {
    // Hidden files and names without an extension count; folders do not.
    makeSamples({QStringLiteral("c.gif"), QStringLiteral("a.gif"), QStringLiteral("b.gif"),
                 QStringLiteral(".hidden.gif"), QStringLiteral("notes")});
    // A folder whose name matches the pattern must still be left out of the record.
    ASSERT_TRUE(QDir(samplesFolder()).mkdir(QStringLiteral("folder.gif")));
    FakePlatform platform;
    Form1 form(platform, m_programFolder);
    form.Form_Load();

    // The raw stored value, before unscrambling: it must exist and must not show the folder name
    // in plain text.
    const QString stored = ReadSetting(QStringLiteral("Snapshot"), QString());
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(QStringLiteral("Samples")));  // kept scrambled

    QStringList expected;
    // The expected order comes from ListMatchingFiles with "*.*", so the record must follow that
    // listing exactly, whatever order the file system itself returns.
    for (const QString& name : ListMatchingFiles(samplesFolder(), QStringLiteral("*.*"))) expected << sample(name);
    EXPECT_EQ(recordedList(), expected.join(QLatin1Char('|')));

    // Sorted apart from the order check to prove the set: the hidden file and the extension-less
    // "notes" are in, "folder.gif" is out.
    QStringList paths = recordedList().split(QLatin1Char('|'));
    paths.sort();
    EXPECT_EQ(paths,
              QStringList({sample(".hidden.gif"), sample("a.gif"), sample("b.gif"), sample("c.gif"), sample("notes")}));
}

TEST_F(SampleFiles, ALaterStartKeepsTheFirstRecord) {
    makeSamples({QStringLiteral("a.gif")});
    {
        FakePlatform platform;
        Form1 form(platform, m_programFolder);
        form.Form_Load();
    }
    // Kept raw so the later start can be compared with it exactly, scrambling included.
    const QString first = ReadSetting(QStringLiteral("Snapshot"), QString());
    ASSERT_EQ(UnscrambleText(first, kKey), sample("a.gif"));

    // A file added after the first record must not appear: the second Form_Load leaves the stored
    // value untouched.
    touch(sample("added-later.gif"));
    FakePlatform platform;
    Form1 form(platform, m_programFolder);
    form.Form_Load();
    EXPECT_EQ(ReadSetting(QStringLiteral("Snapshot"), QString()), first);
}

TEST_F(SampleFiles, WithoutSamplesAnEmptyRecordIsWrittenAndTheNextStartTriesAgain) {
    {
        FakePlatform platform;
        Form1 form(platform, m_programFolder);  // no Samples folder at all
        form.Form_Load();
    }
    // The key exists although the folder is missing.
    EXPECT_TRUE(store().contains(QStringLiteral("Snapshot")));
    // The default "absent" is not returned, so the stored value is an empty string rather than a
    // missing key.
    EXPECT_EQ(ReadSetting(QStringLiteral("Snapshot"), QStringLiteral("absent")), QString());

    // Because the record is empty, this start records again and now finds x.gif.
    makeSamples({QStringLiteral("x.gif")});
    FakePlatform platform;
    Form1 form(platform, m_programFolder);
    form.Form_Load();
    EXPECT_EQ(recordedList(), sample("x.gif"));
}

TEST_F(SampleFiles, PressingTwiceAddsEachSampleOnceAndAsksBothTimes) {
    makeSamples({QStringLiteral("a.gif"), QStringLiteral("b.gif"), QStringLiteral("c.gif")});
    FakePlatform platform;
    Form1 form(platform, m_programFolder);
    form.Form_Load();
    // Dropping what start-up showed leaves only the boxes the button shows.
    platform.messages.clear();
    // Splitting the record on '|' gives the rows expected, in recorded order.
    const QStringList recorded = recordedList().split(QLatin1Char('|'));

    QTest::mouseClick(form.PushButton7, Qt::LeftButton);
    EXPECT_EQ(rows(*form.ListView1), recorded);
    // On the second press every path is already listed, so no row is added, yet the question is
    // still asked.
    QTest::mouseClick(form.PushButton7, Qt::LeftButton);
    EXPECT_EQ(rows(*form.ListView1), recorded);

    const auto asked = questions(platform);
    ASSERT_EQ(asked.size(), 2);
    for (const auto& shown : asked) {
        EXPECT_EQ(shown.request.text, QStringLiteral("Would you like this software to open the folder where these "
                                                     "sample files are stored (so that you can view them before "
                                                     "working with them)?"));
        EXPECT_EQ(shown.request.title, form.applicationTitle());
        EXPECT_FALSE(shown.request.title.isEmpty());
        EXPECT_EQ(shown.request.icon, MessageIcon::None);
    }
    // The two questions are the only boxes: a press adds rows without any other message.
    EXPECT_EQ(platform.messages.size(), 2) << "no other box than the question";
}

TEST_F(SampleFiles, ADeletedSampleIsSkippedSilently) {
    makeSamples({QStringLiteral("a.gif"), QStringLiteral("b.gif"), QStringLiteral("c.gif")});
    FakePlatform platform;
    Form1 form(platform, m_programFolder);
    form.Form_Load();
    QStringList expected = recordedList().split(QLatin1Char('|'));
    // The file is removed after it was recorded, so the record still names it but loading finds it
    // gone.
    ASSERT_TRUE(QFile::remove(sample("b.gif")));
    expected.removeOne(sample("b.gif"));

    platform.messages.clear();
    QTest::mouseClick(form.PushButton7, Qt::LeftButton);
    EXPECT_EQ(rows(*form.ListView1), expected);
    // The only box is the question: the missing file causes no error message.
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_EQ(platform.messages.constFirst().request.buttons, MessageButtons::YesNo);
}

TEST_F(SampleFiles, RowsAreComparedExactlyWithLetterCase) {
    makeSamples({QStringLiteral("a.gif")});
    FakePlatform platform;
    Form1 form(platform, m_programFolder);
    form.Form_Load();
    // Differs from the real sample only in letter case; the path does not exist, and AppendFileRow
    // adds it as a row anyway.
    const QString otherCase = m_programFolder + QStringLiteral("/samples/A.GIF");
    form.ListView1->AppendFileRow(otherCase);

    // The match is exact: no case folding and no trimming, so the trailing blank also fails.
    EXPECT_TRUE(IsPathInFileList(*form.ListView1, otherCase));
    EXPECT_FALSE(IsPathInFileList(*form.ListView1, sample("a.gif")));
    EXPECT_FALSE(IsPathInFileList(*form.ListView1, sample("a.gif") + QLatin1Char(' ')));
    // Called directly rather than through the button: the other-case row does not count as the
    // sample, so the real path is appended after it.
    LoadSampleFiles(form.listWindow());
    EXPECT_EQ(rows(*form.ListView1), QStringList({otherCase, sample("a.gif")}));
}

TEST_F(SampleFiles, IsPathInFileListLooksAtEveryRow) {
    FileListView list;
    // An empty list matches nothing, not even an empty path.
    EXPECT_FALSE(IsPathInFileList(list, QString()));
    list.AppendFileRow(QStringLiteral("/p/one.gif"));
    list.AppendFileRow(QStringLiteral("/p/two.gif"));
    // A duplicate row and a last row check that the search neither trips over repeats nor stops
    // before the end.
    list.AppendFileRow(QStringLiteral("/p/one.gif"));
    list.AppendFileRow(QStringLiteral("/p/last.gif"));
    EXPECT_TRUE(IsPathInFileList(list, QStringLiteral("/p/one.gif")));
    EXPECT_TRUE(IsPathInFileList(list, QStringLiteral("/p/last.gif")));
    // A prefix of a row is not a match.
    EXPECT_FALSE(IsPathInFileList(list, QStringLiteral("/p/one")));
    EXPECT_FALSE(IsPathInFileList(list, QString()));
}

TEST_F(SampleFiles, WithNothingRecordedLoadingAddsNoRowsButStillAsks) {
    makeSamples({QStringLiteral("a.gif")});
    FakePlatform platform;
    Form1 form(platform, m_programFolder);  // no start-up: Snapshot stays absent
    // Without Form_Load nothing has been recorded.
    ASSERT_FALSE(store().contains(QStringLiteral("Snapshot")));

    QTest::mouseClick(form.PushButton7, Qt::LeftButton);
    // With no record there are no paths to add, even though a.gif exists.
    EXPECT_EQ(form.ListView1->FileRowCount(), 0);
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_EQ(platform.messages.constFirst().request.buttons, MessageButtons::YesNo);
    EXPECT_FALSE(store().contains(QStringLiteral("Snapshot"))) << "loading never records";
}

TEST_F(SampleFiles, YesOpensTheSamplesFolderAndNoLeavesItClosed) {
    struct Case {
        MessageAnswer answer;
        bool withSamples;
        bool opens;
    };
    const Case cases[] = {
        {MessageAnswer::Yes, true, true},
        {MessageAnswer::Yes, false, true},  // even when no row was added
        {MessageAnswer::No, true, false},
        {MessageAnswer::No, false, false},
    };
    for (const Case& c : cases) {
        // The trace names the case, since one test body runs all four.
        SCOPED_TRACE(testing::Message() << "answer " << int(c.answer) << ", samples " << c.withSamples);
        // Each case starts from an empty store and no Samples folder, so its record holds only
        // this case's samples.
        store().clear();
        QDir(samplesFolder()).removeRecursively();
        if (c.withSamples) makeSamples({QStringLiteral("a.gif")});
        FakePlatform platform;
        Form1 form(platform, m_programFolder);
        form.Form_Load();
        platform.messages.clear();
        // The fake gives this answer to the question instead of its default No.
        platform.messageAnswers = {c.answer};

        QTest::mouseClick(form.PushButton7, Qt::LeftButton);
        EXPECT_EQ(form.ListView1->FileRowCount(), c.withSamples ? 1 : 0);
        EXPECT_EQ(platform.messages.size(), 1);
        if (c.opens) {
            ASSERT_EQ(platform.openedUrls.size(), 1);
            const QUrl url = platform.openedUrls.constFirst();
            EXPECT_TRUE(url.isLocalFile());
            // The opened URL is the Samples folder with a trailing slash, even when no row was
            // added.
            EXPECT_EQ(url.toLocalFile(), samplesFolder() + QLatin1Char('/'));
        } else {
            EXPECT_TRUE(platform.openedUrls.isEmpty());
        }
    }
}

TEST_F(SampleFiles, ClosingTheWindowWhileLoadingStopsBeforeTheQuestion) {
    makeSamples({QStringLiteral("a.gif")});
    FakePlatform platform;
    Form1 form(platform, m_programFolder);
    form.Form_Load();
    platform.messages.clear();

    // Delivered at the first point where loading lets events through.
    QMetaObject::invokeMethod(
        &form, [&form] { form.close(); }, Qt::QueuedConnection);
    // The queued close runs the first time loading processes events, and loading then stops: no
    // question, no opened URL, no row.
    QTest::mouseClick(form.PushButton7, Qt::LeftButton);
    EXPECT_TRUE(Events::closing());
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_TRUE(platform.openedUrls.isEmpty());
    EXPECT_EQ(form.ListView1->FileRowCount(), 0);
}

// Codes worked out by hand: "d" is 100, "q" 113, "u" 117, "i" 105, "l" 108,
// "f" 102, "e" 101, "n" 110, "A" 65.
TEST(ScrambleText, ShiftsEachCodeByTheKeyAndWrapsPast255) {
    struct Case {
        QString plain;
        QString key;
        QString scrambled;
    };
    // Worked: 97 + 100 = 197; 200 + 100 = 300 wraps to 45; 156 + 100 = 256 wraps to 1, so results
    // stay within 1 to 255; 255 + 255 = 510 gives 255. In the nine-letter case 65 + 113 = 178, and
    // the ninth character uses "q" again, giving 178: the key repeats.
    const Case cases[] = {
        {QString(QChar(97)), QStringLiteral("d"), QString(QChar(197))},
        {QString(QChar(200)), QStringLiteral("d"), QString(QChar(45))},   // 200 + 100 - 255
        {QString(QChar(155)), QStringLiteral("d"), QString(QChar(255))},  // 255 itself stays
        {QString(QChar(156)), QStringLiteral("d"), QString(QChar(1))},    // never 0
        {QString(QChar(255)), QString(QChar(255)), QString(QChar(255))},
        {QString(QChar(1)), QString(QChar(255)), QString(QChar(1))},
        {QStringLiteral("AAAAAAAAA"), QStringLiteral("quillfen"), codes({178, 182, 170, 173, 173, 167, 166, 175, 178})},
        {QString(), QStringLiteral("quillfen"), QString()},
    };
    // Each case is checked both ways, so unscrambling is the exact inverse on these values.
    for (const Case& c : cases) {
        EXPECT_EQ(ScrambleText(c.plain, c.key), c.scrambled) << c.plain.toStdString();
        EXPECT_EQ(UnscrambleText(c.scrambled, c.key), c.plain) << c.plain.toStdString();
    }
}

TEST(ScrambleText, PassesOtherCharactersThroughWhileTheKeyAdvances) {
    const QString key = QStringLiteral("dex");  // 100, 101, 120
    struct Case {
        QString plain;
        QString scrambled;
    };
    const QString han(QChar(0x5098));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8C\x82");  // one character, two UTF-16 units
    const QString nul(QChar(0));
    // Codes 0 and above 255 pass through unchanged but still use up a key character: after the Han
    // character the last "a" gets "x", 97 + 120 = 217. The two-unit emoji uses one key character
    // only, so the following "a" gets "e", 97 + 101 = 198.
    const Case cases[] = {
        {QStringLiteral("a") + han + QStringLiteral("a"), QString(QChar(197)) + han + QString(QChar(217))},
        {emoji + QStringLiteral("a"), emoji + QString(QChar(198))},
        {nul + QStringLiteral("aa"), nul + QString(QChar(198)) + QString(QChar(217))},
        {QString(QChar(256)), QString(QChar(256))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScrambleText(c.plain, key), c.scrambled) << c.plain.toStdString();
        EXPECT_EQ(UnscrambleText(c.scrambled, key), c.plain) << c.plain.toStdString();
    }
}

TEST(ScrambleText, EveryTextRoundTripsAlsoThroughTheSettingsStore) {
    const QString texts[] = {
        QStringLiteral("/usr/lib/ombrelle/Samples/a.gif|/usr/lib/ombrelle/Samples/b.gif"),
        QString::fromUtf8("/home/ανδρέας/Картинки/写真/zoë café.gif"),
        QString::fromUtf8("/opt/🌂 umbrellas/\xC3\xBF\xC2\x80 high Latin-1.gif"),
        QString::fromUtf8("control\x01\x09\x0a\x0d\x1f\x7f characters"),
        QString(QChar(0xD800)) + QStringLiteral("lone surrogate"),
        QStringLiteral("False"),
    };
    for (const QString& text : texts) {
        const QString scrambled = ScrambleText(text, kKey);
        // Each text has a character with a code from 1 to 255, so scrambling changes it, while the
        // length stays the same.
        EXPECT_NE(scrambled, text);
        EXPECT_EQ(scrambled.size(), text.size());
        EXPECT_EQ(UnscrambleText(scrambled, kKey), text) << text.toStdString();

        // The scrambled text must also survive the settings store unchanged, control codes and the
        // lone surrogate included.
        WriteSetting(QStringLiteral("Snapshot"), scrambled);
        EXPECT_EQ(UnscrambleText(ReadSetting(QStringLiteral("Snapshot"), QString()), kKey), text) << text.toStdString();
    }
}

TEST(ScrambleText, AKeyWithoutUsableCharactersIsRefused) {
    // None of these keys has a character with a code from 1 to 255.
    for (const QString& key : {QString(), QString(QChar(0)), QString(QChar(0x3042))}) {
        try {
            ScrambleText(QStringLiteral("a"), key);
            ADD_FAILURE() << "no failure for key " << key.toStdString();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code(), FailureCode::InvalidProcedureCall);
        }
    }
    // Empty text with an empty key gives empty text without a failure.
    EXPECT_EQ(UnscrambleText(QString(), QString()), QString());
}

TEST(ScrambleText, LetsTheWindowProcessEventsOncePerCharacter) {
    // An event that posts itself again each time it is delivered counts the
    // yields: Qt delivers events posted during delivery on the next yield only.
    class Counter : public QObject {
    public:
        int delivered = 0;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User) return QObject::event(e);
            ++delivered;
            // Posting again during delivery means each yield delivers exactly one event, so
            // delivered counts yields.
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            return true;
        }
    } counter;
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    ScrambleText(QStringLiteral("twelve chars"), kKey);
    // Twelve characters give twelve yields; the seven after them bring the total to 19.
    EXPECT_EQ(counter.delivered, 12);
    UnscrambleText(QStringLiteral("seven.."), kKey);
    EXPECT_EQ(counter.delivered, 19);
    // Drops the event still pending, so none is left for counter once it is gone.
    QCoreApplication::removePostedEvents(&counter);
}

}  // namespace
