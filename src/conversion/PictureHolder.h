// The picture holder (Creator): a hidden widget of the main window that holds
// the picture being converted, from its load until its row is done (the run
// then empties it, so that its memory serves the rows prepared ahead). It holds its
// own copy of the decoded picture (QImage copies on write, so nobody else can
// change it), and the picture outlives the file it came from.
#pragma once

#include <QImage>
#include <QWidget>

class PictureHolder : public QWidget {
    Q_OBJECT
public:
    explicit PictureHolder(QWidget* parent = nullptr) : QWidget(parent) {}

    void setPicture(QImage picture) { m_picture = std::move(picture); }
    void clear() { m_picture = QImage(); }

    // True when the holder holds a picture (the empty picture has no handle).
    bool hasPicture() const { return !m_picture.isNull(); }
    const QImage& picture() const { return m_picture; }

private:
    QImage m_picture;
};
