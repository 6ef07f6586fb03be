#include "app/ApplicationTitle.h"

namespace {

// The text before its last blank; the text itself when it has none.
QString withoutLastWord(const QString& text) {
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.left(blank);
}

}  // namespace

QString ApplicationTitleFrom(const QString& productName) {
    QString title = withoutLastWord(productName);
    while (title.size() > 40) {
        const QString shorter = withoutLastWord(title);
        if (shorter == title) break;
        title = shorter;
    }
    return title;
}
