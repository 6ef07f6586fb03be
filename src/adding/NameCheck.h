// The list's rows are text a person reads. A file whose name is not valid
// UTF-8 cannot be shown as itself, and a name decoded with a replacement
// character may name another file (the bytes "bad\xff.gif" and the name
// "bad\u{FFFD}.gif" look the same). Such a file is never added as another
// one, nor dropped without a word: it is refused by name, each byte that is
// not UTF-8 written as \xNN, in one box when the adding ends.
#pragma once

#include <QString>
#include <QStringList>

struct ListWindow;

class RefusedNames {
public:
    // Appends path as a row, or refuses it when its name carries bytes that are not UTF-8.
    void append(const ListWindow& window, const QString& path);
    // A path given by a dialog, whose names were decoded with U+FFFD for bytes that
    // are not UTF-8: added when it names exactly one file, refused by name otherwise.
    void appendChosen(const ListWindow& window, const QString& path);
    // The box naming every refused file, if any.
    void tell(const ListWindow& window) const;

    const QStringList& names() const { return m_names; }

private:
    QStringList m_names;
};

// The text of the box for the refused names.
QString RefusedNamesMessage(const QStringList& names);
