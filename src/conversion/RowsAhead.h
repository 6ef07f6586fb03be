// The run's side of the conversion engine. At every row's turn the run names
// the rows from its own on, read anew from the list (rows may have been added,
// removed or moved while the window handled events), hands the engine the
// slider's quality, and takes its row's work. Which rows are named changes
// only what is prepared, never what is written: a row's work is used only when
// it still fits the row (ConversionEngine::take).
#pragma once

#include "conversion/ConversionEngine.h"

#include <QStringList>

class ConversionSurface;

class RowsAhead {
public:
    // lastRow: the last position the run converts (its end index).
    RowsAhead(ConversionSurface& surface, int lastRow);

    // Row `row`'s turn; sourcePath is the text the run read for it. While the
    // row's worker is still at it, the window's events are let through (as at
    // the row's yield, step 118); a close unwinds with ApplicationClosing.
    PreparedRow take(int row, const QString& sourcePath);
    void rowSaved(const QString& sourcePath, bool preparedJpeg);
    // The row is done and its picture and JPEG let go.
    void endRow();

private:
    void plan(int row, const QString& sourcePath);

    ConversionSurface& m_surface;
    const int m_lastRow;
    EngineObserver* const m_observer;
    ConversionEngine m_engine;
    QStringList m_planned;  // what the engine's plan holds
};
