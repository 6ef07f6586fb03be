/*
 * Builds the main window and wires its buttons to the adding, scanning and conversion handlers.
 * The constructor lays out fixed-size controls through Twips, connects the output options and
 * hover feedback, installs drop handling and the list's behaviour, and routes every click except
 * sample loading through RunHandler. Form_Load then runs the start-up steps in order: skin, title
 * and icon, custom hand pointer, sample recording, list column, saved output options, and removal
 * of stale temporary folders. The other methods read the controls for the conversion run and send
 * command-line paths down the same route a drop takes.
 */
#include "app/Form1.h"

#include "adding/AddFiles.h"
#include "adding/DragAndDrop.h"
#include "adding/FolderPicker.h"
#include "adding/FolderScan.h"
#include "app/ApplicationTitle.h"
#include "conversion/FallbackConverter.h"
#include "conversion/ProgressDisplay.h"
#include "conversion/TemporaryFolders.h"
#include "conversion/window/ConversionRun.h"
#include "extras/SampleFiles.h"
#include "platform/Platform.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "support/PathHelpers.h"
#include "support/Settings.h"
#include "window/CursorFile.h"
#include "window/FileListBehaviour.h"
#include "window/FileListView.h"
#include "window/HoverFeedback.h"
#include "window/ListWindow.h"
#include "window/OutputOptions.h"
#include "window/ProgressBarWithText.h"
#include "window/Twips.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QUrl>

namespace {

inline constexpr char kMakerSite[] = "https://quorvane.example/ombrelle/";
inline constexpr char kListTooltip[] =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of window to reveal "
    "full names.";

// Creates the control as a child of container, so Qt deletes it with its parent, and sets its
// object name and geometry.
template <class Control>
Control* place(QWidget* container, const char* name, QRect twipsRect) {
    auto* control = new Control(container);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(twipsRect);
    return control;
}

// Every push button gets the same bold 11.25-point Arial font.
QPushButton* button(QWidget* container, const char* name, const QString& caption, QRect rect) {
    auto* pushButton = place<QPushButton>(container, name, rect);
    pushButton->setText(caption);
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(11.25);
    font.setBold(true);
    pushButton->setFont(font);
    return pushButton;
}

// Frames draw their caption on the border line; they and their option buttons
// fill with the given colour (white, or button face under a skin).
void styleFrame(QGroupBox* frame, const QColor& fill) {
    // The fill colour replaces each %1, so the frame, the background behind its caption and its
    // option buttons all match. The top margin leaves room for the caption drawn across the
    // border.
    frame->setStyleSheet(
        QStringLiteral("QGroupBox { background-color: %1; border: 1px solid #a0a0a0; border-radius: 2px;"
                       " margin-top: 7px; }"
                       "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px;"
                       " padding: 0px 2px; background-color: %1; }"
                       "QRadioButton { background-color: %1; }")
            .arg(fill.name()));
}

// ProgressBar1 as the conversion's progress display.
class ProgressBarDisplay final : public ProgressDisplay {
public:
    // Only a reference to the bar is kept, so the bar must outlive this display. Form1 creates the
    // display after buildControls and owns it in m_progress.
    explicit ProgressBarDisplay(ProgressBarWithText& bar) : m_bar(bar) {}
    int value() const override { return m_bar.value(); }
    void setValue(int value) override { m_bar.setProgressValue(value); }
    QString caption() const override { return m_bar.caption(); }
    void setCaption(const QString& caption) override { m_bar.setCaption(caption); }

private:
    ProgressBarWithText& m_bar;
};

// autoFillBackground is needed for Qt to paint the Window palette colour behind a child widget.
void makeWhite(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

Form1::Form1(Platform& platform, const QString& programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_platform(platform),
      m_programFolder(programFolder),
      m_pointer(*this) {
    setObjectName(QStringLiteral("Form1"));
    // With WA_QuitOnClose set, closing this window counts toward quitting the application once no
    // other such window is open.
    setAttribute(Qt::WA_QuitOnClose);
    buildControls();
    // This must come after buildControls, since ProgressBar1 is only created there.
    m_progress = std::make_unique<ProgressBarDisplay>(*ProgressBar1);
    ConnectOutputOptions(outputOptionControls(), m_platform, this);

    auto* hover = new HoverFeedback(m_pointer, this);
    for (QWidget* button : {PushButton1, PushButton2, PushButton3, PushButton4, PushButton6, PushButton7})
        hover->addButton(button);
    for (QWidget* area : std::initializer_list<QWidget*>{this, Frame1, Frame2, Frame3, Option1, Option2, Text1})
        hover->addArea(area);

    InstallDropHandling(listWindow());
    new FileListBehaviour(listWindow());
    connect(PushButton1, &QPushButton::clicked, this,
            [this] { RunHandler(m_platform, this, [&] { PushButton1_Click(listWindow()); }); });
    connect(PushButton6, &QPushButton::clicked, this,
            [this] { RunHandler(m_platform, this, [&] { PushButton6_Click(listWindow()); }); });
    connect(PushButton3, &QPushButton::clicked, this,
            [this] { RunHandler(m_platform, this, [&] { PushButton3_Click(listWindow()); }); });
    connect(PushButton4, &QPushButton::clicked, this,
            [this] { RunHandler(m_platform, this, [&] { PushButton4_Click(m_platform, this, *Text1); }); });
    connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(listWindow()); });
    connect(PushButton2, &QPushButton::clicked, this,
            [this] { RunHandler(m_platform, this, [&] { PushButton2_Click(*this); }); });
}

Form1::~Form1() = default;

void Form1::buildControls() {
    // setFixedSize, together with the fixed-size dialog hint in the window flags, keeps the window
    // from being resized.
    setFixedSize(Twips::toPixels(8040), Twips::toPixels(7620));
    makeWhite(this);

    ListView1 = place<FileListView>(this, "ListView1", Twips::rect(120, 120, 7800, 2535));
    ListView1->setToolTip(QLatin1String(kListTooltip));
    QFont listFont(QStringLiteral("Arial"));
    listFont.setPointSize(9);
    listFont.setBold(true);
    ListView1->setFont(listFont);

    PushButton1 = button(this, "PushButton1", QStringLiteral("Add GIF File(s)"), Twips::rect(120, 2750, 3840, 405));
    PushButton3 = button(this, "PushButton3", QStringLiteral("Add All GIF File(s) In Folder"),
                         Twips::rect(4080, 2750, 3840, 405));
    PushButton6 = button(this, "PushButton6", QStringLiteral("Clear List"), Twips::rect(120, 3260, 3840, 405));
    PushButton7 =
        button(this, "PushButton7", QStringLiteral("Load Sample/Example Files"), Twips::rect(4080, 3260, 3840, 405));

    Frame1 = place<QGroupBox>(this, "Frame1", Twips::rect(120, 3720, 7800, 855));
    Frame1->setTitle(QStringLiteral("JPG Image Quality"));
    Slider1 = place<QSlider>(Frame1, "Slider1", Twips::rect(120, 225, 7560, 495));
    Slider1->setOrientation(Qt::Horizontal);
    // Quality runs from 1 to 100 and starts at 85. RestoreOutputOptions in Form_Load works on this
    // slider and may replace that value.
    Slider1->setRange(1, 100);
    Slider1->setSingleStep(1);
    Slider1->setPageStep(5);
    Slider1->setTickPosition(QSlider::TicksBelow);
    Slider1->setTickInterval(5);
    Slider1->setValue(85);

    Frame2 = place<QGroupBox>(this, "Frame2", Twips::rect(120, 4635, 7800, 1815));
    Frame2->setTitle(QStringLiteral("Save Option"));
    Option1 = place<QRadioButton>(Frame2, "Option1", Twips::rect(240, 300, 3615, 255));
    Option1->setText(QStringLiteral("Save results to this folder:"));
    // Frame3 is a child of Frame2 and holds Text1 and PushButton4, whose rects are measured from
    // Frame3 rather than from the window.
    Frame3 = place<QGroupBox>(Frame2, "Frame3", Twips::rect(480, 510, 6840, 810));
    Text1 = place<QLineEdit>(Frame3, "Text1", Twips::rect(240, 300, 5670, 345));
    PushButton4 = button(Frame3, "PushButton4", QStringLiteral("..."), Twips::rect(6000, 300, 600, 345));
    Option2 = place<QRadioButton>(Frame2, "Option2", Twips::rect(240, 1410, 3615, 255));
    Option2->setText(QStringLiteral("Save results in folder of original file"));
    // Option1 starts checked, so saving to the chosen folder is the default until saved options
    // are restored.
    Option1->setChecked(true);

    PushButton2 = button(this, "PushButton2", QStringLiteral("Start Converting"), Twips::rect(120, 6570, 7800, 405));
    ProgressBar1 = place<ProgressBarWithText>(this, "ProgressBar1", Twips::rect(120, 7090, 7800, 405));
    ProgressBar1->setCaption(QStringLiteral("Progress Bar"));

    // The frames and option buttons are painted white as well. ApplySkin later repaints these same
    // widgets with the button colour.
    for (QWidget* white : {static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame2), static_cast<QWidget*>(Frame3),
                           static_cast<QWidget*>(Option1), static_cast<QWidget*>(Option2)})
        makeWhite(white);
    for (QGroupBox* frame : {Frame1, Frame2, Frame3}) styleFrame(frame, Qt::white);
}

QString Form1::programFile(const QString& name) const {
    // Joins with one separator: the folder "/opt/app" and the name "HAND-M.CUR" give
    // "/opt/app/HAND-M.CUR".
    return m_programFolder + kSeparator + name;
}

ListWindow Form1::listWindow() {
    // A new ListWindow is built from the current members on every call. Handlers get a value, not
    // a stored object.
    return ListWindow{m_platform, this, m_applicationTitle, m_programFolder, *ListView1, m_pointer};
}

OutputOptionControls Form1::outputOptionControls() const {
    return OutputOptionControls{Slider1, Option1, Option2, Text1, Frame3};
}

int Form1::FileRowCount() const {
    return ListView1->FileRowCount();
}

QString Form1::FileRowText(int position) const {
    return ListView1->FileRowText(position);
}

bool Form1::saveToChosenFolder() const {
    return Option1->isChecked();
}

bool Form1::saveInFolderOfOriginal() const {
    return Option2->isChecked();
}

QString Form1::chosenFolder() const {
    return Text1->text();
}

int Form1::quality() const {
    return Slider1->value();
}

ProgressDisplay& Form1::progress() {
    return *m_progress;
}

void Form1::setBusyPointer(bool busy) {
    m_pointer.set(busy ? WindowPointer::State::Wait : WindowPointer::State::Normal);
}

QString Form1::converterPath() const {
    return programFile(QLatin1String(kConverterName));
}

void Form1::Form_Load() {
    Steps steps(m_platform, this, Tag::FormLoad);
    steps.run(100, [&] { ApplySkin(); });
    steps.run(102, [&] {
        setWindowTitle(QLatin1String(kProductName));
        setWindowIcon(QIcon(QStringLiteral(":/icons/ombrelle.png")));
        SetApplicationTitle();
    });
    bool hasHandCursor = true;  // a failing test still goes on with loading it
    steps.run(104, [&] { hasHandCursor = FileExists(programFile(QStringLiteral("HAND-M.CUR"))); });
    if (hasHandCursor) {
        steps.run(106, [&] {
            // When the cursor file does not load, LoadCursorFile gives no value and the pointer
            // keeps its default image.
            if (const auto hand = LoadCursorFile(programFile(QStringLiteral("HAND-M.CUR"))))
                m_pointer.setCustomImage(*hand);
        });
    }
    steps.run(108, [&] { OpenMakerSiteAtRandom(); });

    // The sample files are recorded while nothing has been recorded yet; a
    // failing read goes on with recording them.
    for (const int step : {110, 130}) {
        // The setting is read again at step 130, so recording a second time happens only while the
        // snapshot is still empty.
        bool nothingRecorded = true;
        steps.run(step,
                  [&] { nothingRecorded = ReadSetting(QLatin1String(SettingKey::Snapshot), QString()).isEmpty(); });
        if (nothingRecorded) steps.run(step, [&] { RecordSampleFiles(m_programFolder); });
    }

    // The column is added before its width is set at step 134, since that width applies to this
    // column.
    steps.run(132, [&] { ListView1->addColumn(QStringLiteral("GIF File(s)")); });
    steps.run(134, [&] { ListView1->setColumnWidthInTwips(7000); });
    RestoreOutputOptions(outputOptionControls(), m_platform, steps);  // steps 136 to 148

    // The private folders that runs killed before they could clean up left in
    // TEMP; those of a living run are held by its lock and stay.
    ignoringFailures([&] { RemoveStaleTempFolders(m_platform.tempFolder()); });
}

void Form1::listStartPaths(const QStringList& paths) {
    // Paths from the command line take the same route as a drop: files are listed as given,
    // folders are walked and scanned, and failures go to RunHandler.
    RunHandler(m_platform, this, [&] { ListView1_OLEDragDrop(listWindow(), paths); });
}

void Form1::moveToScreenCentre() {
    // With no primary screen, the window stays where it is.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame, title bar included, is centred in the screen's available area, which leaves out
    // task bars and docks.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void Form1::ApplySkin() {
    const QString skinFile = programFile(QStringLiteral("x/o.cjs"));
    const QFileInfo skin(skinFile);
    // A missing or hidden skin file leaves the white look set up by buildControls.
    if (!skin.isFile() || skin.isHidden()) return;

    for (QWidget* widget :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame2),
          static_cast<QWidget*>(Frame3), static_cast<QWidget*>(Option1), static_cast<QWidget*>(Option2)}) {
        QPalette palette = widget->palette();
        // Each widget's Window colour becomes its own Button colour, the button-face fill the
        // styleFrame comment mentions.
        palette.setColor(QPalette::Window, palette.color(QPalette::Button));
        widget->setPalette(palette);
    }
    for (QGroupBox* frame : {Frame1, Frame2, Frame3}) styleFrame(frame, palette().color(QPalette::Button));
    QFile file(skinFile);
    // The file was found by isFile, but opening can still fail. That becomes a Failure for
    // Form_Load's step 100, after the palettes have already been changed.
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(FailureCode::PathFileAccessError, QStringLiteral("Path/File access error"));
    // The whole file is read as UTF-8 and set as this window's stylesheet, which also applies to
    // its child widgets.
    setStyleSheet(QString::fromUtf8(file.readAll()));
}

void Form1::SetApplicationTitle() {
    // kProductName holds no blank, so the title comes out equal to the product name.
    m_applicationTitle = ApplicationTitleFrom(QLatin1String(kProductName));
}

void Form1::OpenMakerSiteAtRandom() {
    if (m_platform.randomNumber(1, 100) == 7) m_platform.openUrl(QUrl(QLatin1String(kMakerSite)));
}

void Form1::closeEvent(QCloseEvent* event) {
    // Form_Unload: every setting is already on disk; nothing is saved or asked.
    event->accept();
    Events::requestClose();
}
