#include "platform/qt/QtPlatform.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyle>
#include <QThread>
#include <QTime>

#include <limits>

namespace {

QMessageBox::Icon toQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Critical:
            return QMessageBox::Critical;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// The texts carry CR LF and lone CR as their line breaks; a label breaks on LF.
QString withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The names in the open-file dialog's name box, made absolute: one name as it
// stands, or several, each between double quotes.
QStringList typedPaths(const QString& text, const QDir& folder) {
    QStringList names;
    if (!text.contains(QLatin1Char('"'))) {
        if (!text.isEmpty()) names << text;
    } else {
        const QStringList tokens = text.split(QLatin1Char('"'));
        for (qsizetype i = 1; i < tokens.size(); i += 2) {
            if (!tokens.at(i).isEmpty()) names << tokens.at(i);
        }
    }
    QStringList paths;
    for (QString name : names) {
        if (name == QLatin1String("~") || name.startsWith(QLatin1String("~/"))) name.replace(0, 1, QDir::homePath());
        paths << QDir::cleanPath(folder.absoluteFilePath(name));
    }
    return paths;
}

// What a message box adds around its text (title bar, margins, icon, buttons),
// at most, in pixels.
inline constexpr int kBoxChrome = 200;

QStyle::StandardPixmap toStandardPixmap(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QStyle::SP_MessageBoxInformation;
        case MessageIcon::Question:
            return QStyle::SP_MessageBoxQuestion;
        case MessageIcon::Warning:
            return QStyle::SP_MessageBoxWarning;
        case MessageIcon::Critical:
            return QStyle::SP_MessageBoxCritical;
        case MessageIcon::None:
            break;
    }
    return QStyle::SP_CustomBase;
}

MessageAnswer showScrollingMessage(QWidget* owner, const MessageBoxRequest& request, const QString& text) {
    QDialog box(owner);
    box.setWindowTitle(request.title);
    box.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    if (request.icon != MessageIcon::None) {
        auto* icon = new QLabel(&box);
        const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        icon->setPixmap(box.style()->standardIcon(toStandardPixmap(request.icon), nullptr, &box).pixmap(size, size));
        icon->setAlignment(Qt::AlignTop);
        row->addWidget(icon);
    }
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea(&box);
    scroll->setWidget(label);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    row->addWidget(scroll);
    const QDialogButtonBox::StandardButtons buttons = request.buttons == MessageButtons::YesNo
                                                          ? QDialogButtonBox::Yes | QDialogButtonBox::No
                                                          : QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok);
    auto* buttonBox = new QDialogButtonBox(buttons, &box);
    layout->addWidget(buttonBox);
    // Return answers as a plain box's default button does.
    if (QPushButton* first =
            buttonBox->button(request.buttons == MessageButtons::YesNo ? QDialogButtonBox::Yes : QDialogButtonBox::Ok))
        first->setDefault(true);
    MessageAnswer answer = request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    QObject::connect(buttonBox, &QDialogButtonBox::clicked, &box, [&](QAbstractButton* button) {
        const QDialogButtonBox::StandardButton pressed = buttonBox->standardButton(button);
        answer = pressed == QDialogButtonBox::Yes  ? MessageAnswer::Yes
                 : pressed == QDialogButtonBox::No ? MessageAnswer::No
                                                   : MessageAnswer::Ok;
        box.accept();
    });
    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        int widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = qMax(widest, label->fontMetrics().horizontalAdvance(line));
        box.resize(qMin(widest + 80, available.width() * 9 / 10), available.height() * 2 / 3);
        box.setMaximumSize(available.size());
    }
    box.exec();
    return answer;
}

QRect availableGeometryFor(QWidget* owner) {
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

QtPlatform::QtPlatform() : m_random(static_cast<unsigned>(QTime::currentTime().msecsSinceStartOfDay())) {}

bool FitsPlainMessageBox(const QString& text, const QFont& font, const QRect& available) {
    if (available.isEmpty()) return true;
    // A message box wraps its text at no more than half the screen's width.
    const int wrapWidth = qMax(200, available.width() / 2);
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, wrapWidth, std::numeric_limits<int>::max() / 2),
                                                         Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    return needed.height() + kBoxChrome <= available.height();
}

MessageAnswer QtPlatform::showMessage(QWidget* owner, const MessageBoxRequest& request) {
    const QString text = withLineFeeds(request.text);
    // A text that would push the buttons off the screen (the "Done." box of a
    // run in which many files failed, or a few with long reasons) scrolls.
    if (!FitsPlainMessageBox(text, QApplication::font("QMessageBox"), availableGeometryFor(owner)))
        return showScrollingMessage(owner, request, text);
    QMessageBox box(toQtIcon(request.icon), request.title, text, QMessageBox::NoButton, owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    if (request.buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int pressed = box.exec();
    if (pressed == QMessageBox::Yes) return MessageAnswer::Yes;
    if (pressed == QMessageBox::No) return MessageAnswer::No;
    return MessageAnswer::Ok;
}

OpenFilesResult QtPlatform::chooseFilesToOpen(QWidget* owner, const OpenFilesRequest& request) {
    QFileDialog dialog(owner, request.title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's mode for several files insists that they exist; the mode for any
    // name takes typed names of new files, and its views are then opened up to
    // several selected files.
    if (request.namesMustExist)
        dialog.setFileMode(request.multipleFiles ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    else
        dialog.setFileMode(QFileDialog::AnyFile);
    if (request.multipleFiles) {
        for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
            if (view->objectName() == QLatin1String("listView") || view->objectName() == QLatin1String("treeView"))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    // The filter shows exactly as given, but Qt would read "*.gif;*.gif" as a
    // single pattern; the dialog's file model gets the patterns one by one,
    // matched without regard to case.
    dialog.setNameFilter(request.filter);
    if (auto* files = dialog.findChild<QFileSystemModel*>()) {
        files->setFilter(files->filter() & ~QDir::CaseSensitive);
        files->setNameFilters(request.patterns);
    }
    dialog.selectFile(request.proposedName);
    // The name box holds the whole choice, however many files: cut at its usual
    // 32767 characters it would hand back part of a long selection.
    auto* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameBox) nameBox->setMaxLength(std::numeric_limits<int>::max());
    if (dialog.exec() != QDialog::Accepted) return {};

    // The name box holds what was clicked or typed; Qt's own answer would
    // prefer the files it highlighted while the user typed other names. Only
    // an empty name box leaves the answer to the highlighted files.
    QStringList chosen;
    QStringList paths = nameBox ? typedPaths(nameBox->text(), dialog.directory()) : QStringList();
    if (paths.isEmpty()) paths = dialog.selectedFiles();
    for (const QString& path : paths) {
        if (!QFileInfo(path).isDir()) chosen << path;
    }
    OpenFilesResult result;
    if (chosen.size() == 1) {
        const QFileInfo file(chosen.constFirst());
        result.folder = file.absolutePath();
        result.names << file.fileName();
        return result;
    }
    // Several names stand relative to the folder the dialog shows (a name typed
    // with a folder of its own keeps the way there).
    const QDir folder = dialog.directory();
    result.folder = folder.absolutePath();
    for (const QString& path : chosen) result.names << folder.relativeFilePath(path);
    return result;
}

QString QtPlatform::chooseFolder(QWidget* owner, const QString& title, const QString& initialFolder) {
    QFileDialog dialog(owner, title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    // The starting folder is shown selected inside its parent, as a tree of
    // folders would show it; a folder that is not there selects nothing.
    const QFileInfo initial(QDir::cleanPath(initialFolder));
    if (!initialFolder.isEmpty() && initial.isDir()) {
        dialog.setDirectory(initial.absolutePath());
        dialog.selectFile(initial.fileName());
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    const QFileInfo folder(chosen.constFirst());
    return folder.isDir() ? QDir::cleanPath(folder.absoluteFilePath()) : QString();
}

bool QtPlatform::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

QPoint QtPlatform::pointerScreenPosition() {
    return QCursor::pos();
}

int QtPlatform::randomNumber(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(m_random);
}

QString QtPlatform::tempFolder() {
    return TempFolderFromEnvironment();
}

QString QtPlatform::desktopFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

void QtPlatform::sleepMilliseconds(int milliseconds) {
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}
