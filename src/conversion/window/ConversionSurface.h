// What the conversion run and the picture loader use of the window, and
// nothing more: the rows by position, the output options and the quality as
// they stand at the moment they are read, the progress display, the busy
// pointer, message boxes through the platform layer, the fallback converter's
// place and the settings of the engine that prepares rows ahead. The window
// implements it; tests and benches implement it without a window.
#pragma once

#include "conversion/EngineSettings.h"

#include <QString>

class Platform;
class ProgressDisplay;
class QWidget;

class ConversionSurface {
public:
    virtual ~ConversionSurface() = default;

    // The file list: 1-based positions, as the rows stand now.
    virtual int FileRowCount() const = 0;
    virtual QString FileRowText(int position) const = 0;

    // "Save results to this folder:" (Option1) and "Save results in folder of
    // original file" (Option2), the folder box (Text1) and the quality (Slider1).
    virtual bool saveToChosenFolder() const = 0;
    virtual bool saveInFolderOfOriginal() const = 0;
    virtual QString chosenFolder() const = 0;
    virtual int quality() const = 0;

    virtual ProgressDisplay& progress() = 0;
    // The wait pointer, which is also the window's busy flag.
    virtual void setBusyPointer(bool busy) = 0;

    virtual Platform& platform() const = 0;
    // The owner of the boxes the run shows, and the title of its plain boxes.
    virtual QWidget* boxOwner() = 0;
    virtual const QString& applicationTitle() const = 0;

    // The fallback converter, which stands beside the program.
    virtual QString converterPath() const = 0;

    // How the run's engine prepares the coming rows; the window takes the defaults.
    virtual EngineSettings engineSettings() const { return EngineSettings{}; }

    // True while a run works, so that a second click does not start another.
    bool conversionBusy = false;
};
