// What a person sees of a name: every byte that is not UTF-8 and every
// control character escaped, so that no name can forge a line or move the
// cursor of a terminal; everything else as it is.
#include "files/NativePath.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownPath, EscapesEveryControlCharacterAndByteThatIsNotText) {
    const struct {
        QByteArray name;  // the bytes of the name
        const char* shown;
    } cases[] = {
        {"plain/name.gif", "plain/name.gif"},
        {"caf\xc3\xa9.gif", "caf\xc3\xa9.gif"},  // UTF-8 stays
        {"bad\xff.gif", "bad\\xff.gif"},
        {"two\nlines.gif", "two\\nlines.gif"},
        {"tab\there\rback.gif", "tab\\there\\rback.gif"},
        {"up\x1b[1A\x1b[2Kover.gif", "up\\x1b[1A\\x1b[2Kover.gif"},
        {QByteArray("nul\0.gif", 8), "nul\\x00.gif"},
        {"bell\x07 del\x7f.gif", "bell\\x07 del\\x7f.gif"},
        {"c1\xc2\x9b"
         "2J.gif",
         "c1\\x9b2J.gif"},  // the one-character CSI of C1
        {"back\\slash.gif", "back\\slash.gif"},
    };
    for (const auto& c : cases) {
        const QString path = PathFromNative(c.name);
        EXPECT_EQ(ShownPath(path).toUtf8(), QByteArray(c.shown)) << c.shown;
        EXPECT_EQ(NativePath(path), c.name) << "the bytes themselves are kept: " << c.shown;
    }
}

}  // namespace
