// "Add GIF File(s)" and "Clear List": what the dialog is asked, how each form of
// its answer becomes rows, the name buffer's limit, and the busy test.
#include "adding/AddFiles.h"
#include "app/Form1.h"
#include "fakes/FakePlatform.h"
#include "fakes/WindowFixture.h"
#include "support/Failure.h"
#include "window/FileListView.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class AddFilesTest : public StartedWindowTest {
protected:
    void SetUp() override { startWindow(); }

    // Queues one answer for the fake platform's open-files dialog. Each click takes exactly one
    // answer from the front, and an empty queue answers like a cancel.
    void choose(const QString& folder, const QStringList& names) {
        platform.openFilesAnswers.push_back(OpenFilesResult{folder, names});
    }
};

// The filter names "*.gif" twice, and the patterns keep both copies. namesMustExist is false, so
// the dialog also lets the user type names of files that do not exist, which is what the
// typed-names case below relies on.
TEST_F(AddFilesTest, TheDialogIsAskedForSeveralGifFilesWithNoProposedName) {
    QTest::mouseClick(form->PushButton1, Qt::LeftButton);
    QTest::mouseClick(form->PushButton1, Qt::LeftButton);  // every use sets the dialog up anew
    ASSERT_EQ(platform.openFilesRequests.size(), 2);
    for (const OpenFilesRequest& request : platform.openFilesRequests) {
        EXPECT_EQ(request.title, QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"));
        EXPECT_EQ(request.filter, QStringLiteral("GIF Files (*.gif;*.gif)"));
        EXPECT_EQ(request.patterns, (QStringList{"*.gif", "*.gif"}));
        EXPECT_EQ(request.proposedName, QString());
        EXPECT_TRUE(request.multipleFiles);
        EXPECT_FALSE(request.namesMustExist);
    }
}

// An empty folder with no names is how a cancel is written. The listed rows are put in place
// before the click, so each case starts from its own list.
struct AnswerCase {
    const char* name;
    QStringList listed;  // rows before the click
    QString folder;
    QStringList names;
    QStringList expected;
};

// A single name is joined to the folder exactly as given, so "/home/u//Pics" keeps its doubled
// separator. Several names are cleaned: doubled separators go, and "..", "." and "sub/.." are
// resolved. Duplicates are never merged.
TEST_F(AddFilesTest, EachFormOfTheAnswerBecomesRows) {
    const AnswerCase cases[] = {
        {"cancel", {"/old.gif"}, QString(), {}, {"/old.gif"}},
        {"one file", {}, "/home/u/Pics", {"a.gif"}, {"/home/u/Pics/a.gif"}},
        {"one file keeps its path as given", {}, "/home/u//Pics", {"a.gif"}, {"/home/u//Pics/a.gif"}},
        {"one file in the root", {}, "/", {"a.gif"}, {"/a.gif"}},
        {"three files in the dialog's order",
         {},
         "/home/u/Pics",
         {"c.gif", "a.gif", "b.gif"},
         {"/home/u/Pics/c.gif", "/home/u/Pics/a.gif", "/home/u/Pics/b.gif"}},
        {"two files in the root get single separators", {}, "/", {"a.gif", "b.gif"}, {"/a.gif", "/b.gif"}},
        {"several files lose doubled separators",
         {},
         "/home//u/Pics",
         {"a.gif", "b.gif"},
         {"/home/u/Pics/a.gif", "/home/u/Pics/b.gif"}},
        {"typed names of files that do not exist",
         {},
         "/no/such/folder",
         {"typed.gif", "any name.txt"},
         {"/no/such/folder/typed.gif", "/no/such/folder/any name.txt"}},
        {"names typed relative to the dialog's folder lead out of it",
         {},
         "/a/b",
         {"../../b/src/pic.gif", "./c.gif", "sub/../d.gif"},
         {"/b/src/pic.gif", "/a/b/c.gif", "/a/b/d.gif"}},
        {"names given absolute stay as given", {}, "/a/b", {"/x/y.gif", "z.gif"}, {"/x/y.gif", "/a/b/z.gif"}},
        {"a listed file is added again", {"/p/a.gif"}, "/p", {"a.gif"}, {"/p/a.gif", "/p/a.gif"}},
        {"rows are appended after the listed ones",
         {"/p/z.gif"},
         "/q",
         {"a.gif", "a.gif"},
         {"/p/z.gif", "/q/a.gif", "/q/a.gif"}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing and refilling the list keeps rows from an earlier case out of the comparison.
        list->ClearFileRows();
        for (const QString& row : c.listed) list->AppendFileRow(row);
        choose(c.folder, c.names);
        PushButton1_Click(form->listWindow());
        EXPECT_EQ(rows(), c.expected);
        // The answer is consumed by this one click, so none is left over for the next case.
        EXPECT_TRUE(platform.openFilesAnswers.empty());
    }
    EXPECT_TRUE(platform.messages.isEmpty());  // not even for the cancel
}

// The names are generated rather than listed, so a case only needs their count and their common
// length.
struct BufferCase {
    const char* name;
    QString folder;
    int names;
    int nameLength;  // each name, ".gif" included
    bool fits;
};

// The answer as the dialog's text is the folder and each name after a NUL; with
// its terminator it must fit 30000 characters.
int textLength(const BufferCase& c) {
    // For one name the text is folder, "/" and name. For example, "/p" (2) + 1 + 29996 gives
    // 29999, plus the terminator makes 30000. For several names, each name follows a NUL:
    // "/pics/abcde" (11) + 2499 × 12 gives 29999.
    if (c.names == 1) return static_cast<int>(c.folder.size()) + 1 + c.nameLength;
    return static_cast<int>(c.folder.size()) + c.names * (1 + c.nameLength);
}

TEST_F(AddFilesTest, AChoiceTooLongForTheNameBufferShowsTheTooManyFilesBoxAndAddsNothing) {
    // 2499 names of 11 characters, each after a NUL, take 29988 characters.
    const BufferCase cases[] = {
        {"well within", "/pics", 100, 11, true},
        {"the terminator fills the buffer", "/pics/abcde", 2499, 11, true},  // 29999 and the terminator
        {"one character too many", "/pics/abcdef", 2499, 11, false},         // 30000 and the terminator
        {"far too many", "/pics", 5000, 11, false},
        {"one long typed name that fits", "/p", 1, 29996, true},  // "/p/" + name = 29999
        {"one long typed name too many", "/p", 1, 29997, false},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        list->ClearFileRows();
        list->AppendFileRow(QStringLiteral("/listed.gif"));
        platform.messages.clear();
        // Checks the table against the limit first, so a row whose fits flag disagrees with its
        // own lengths fails here and not in the click.
        ASSERT_EQ(textLength(c) + 1 <= kFileNameBufferSize, c.fits);

        QStringList names;
        for (int i = 0; i < c.names; ++i) {
            // The index is zero-padded to nameLength − 4 digits, so with ".gif" every name has
            // exactly nameLength characters and all names differ. For example, with length 11, i =
            // 7 gives "0000007.gif".
            const QString number = QString::number(i).rightJustified(c.nameLength - 4, QLatin1Char('0'));
            names << number + QStringLiteral(".gif");
        }
        choose(c.folder, names);
        PushButton1_Click(form->listWindow());

        if (c.fits) {
            EXPECT_EQ(list->FileRowCount(), 1 + c.names);
            // Rows count from 1 and row 1 is the listed file, so row 2 is the first added name.
            EXPECT_EQ(list->FileRowText(2), c.folder + QLatin1Char('/') + names.constFirst());
            EXPECT_TRUE(platform.messages.isEmpty());
            continue;
        }
        // A choice that does not fit adds none of its names, and the listed row stays.
        EXPECT_EQ(rows(), QStringList{"/listed.gif"});
        ASSERT_EQ(platform.messages.size(), 1);
        const MessageBoxRequest& box = platform.messages.constFirst().request;
        // The box text breaks its lines with "\r\r".
        EXPECT_EQ(box.text, QStringLiteral("You've selected too many files to add.\r\r"
                                           "Please try adding via the \"Add All\" button."));
        EXPECT_EQ(box.title, form->applicationTitle());
        EXPECT_FALSE(box.title.isEmpty());
        EXPECT_EQ(box.icon, MessageIcon::None);
        EXPECT_EQ(box.buttons, MessageButtons::Ok);
    }
}

// The several-names form is folder and names joined by NULs, with none of the cleaning the rows
// get. An empty result stands for a cancel.
TEST_F(AddFilesTest, TheDialogTextHasThreeForms) {
    EXPECT_EQ(DialogFileName(OpenFilesResult{}, kFileNameBufferSize), QString());
    EXPECT_EQ(DialogFileName(OpenFilesResult{"/a", {"x.gif"}}, kFileNameBufferSize), QStringLiteral("/a/x.gif"));
    EXPECT_EQ(DialogFileName(OpenFilesResult{"/a", {"x.gif", "y.gif"}}, kFileNameBufferSize),
              QStringLiteral("/a") + QChar(u'\0') + QStringLiteral("x.gif") + QChar(u'\0') + QStringLiteral("y.gif"));
    try {
        // The buffer size is passed in, so a small value shows the failure without building
        // thousands of names. The failure carries the code 20476.
        DialogFileName(OpenFilesResult{"/a", {"x.gif"}}, 8);  // "/a/x.gif" and its terminator need 9
        ADD_FAILURE() << "no failure for a text that does not fit";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), 20476);
    }
}

TEST_F(AddFilesTest, ClearListEmptiesTheListUnlessBusy) {
    struct Case {
        const char* name;
        QStringList listed;
        bool busy;
        QStringList expected;
    };
    const Case cases[] = {
        {"idle", {"/a.gif", "/b.gif", "/a.gif"}, false, {}},
        {"empty list", {}, false, {}},
        {"busy", {"/a.gif", "/b.gif"}, true, {"/a.gif", "/b.gif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->ClearFileRows();
        for (const QString& row : c.listed) list->AppendFileRow(row);
        // Busy is nothing but the pointer's wait state, so setting the pointer is enough to make
        // "Clear List" refuse.
        form->pointer().set(c.busy ? WindowPointer::State::Wait : WindowPointer::State::Normal);
        QTest::mouseClick(form->PushButton6, Qt::LeftButton);
        EXPECT_EQ(rows(), c.expected);
        EXPECT_EQ(form->pointer().busy(), c.busy);  // the busy state is left as it was
        // Going back to Normal from Wait also gives covered child controls their own pointers
        // back, so the next case starts idle.
        form->pointer().set(WindowPointer::State::Normal);
    }
    EXPECT_TRUE(platform.messages.isEmpty());
}

}  // namespace
