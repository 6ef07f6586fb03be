// What the engine is told of the rows to come, the same for both front ends:
// at each row's turn the front end names the rows from that one on as they
// stand then (the window reads its list anew, since rows may have been added,
// removed or moved while it let events through; the batch moves on by one
// source), and the engine hears only what changed, mostly one row more at the
// end. Which rows are named changes only what is prepared, never what is
// written: a row's work is used only when it still fits the row
// (ConversionEngine::take).
#pragma once

#include "conversion/ConversionEngine.h"
#include "conversion/RowWork.h"

#include <QString>
#include <QStringList>

#include <functional>

class RowPlan {
public:
    explicit RowPlan(ConversionEngine& engine) : m_engine(engine) {}

    // How many rows the front end names at each turn, at most.
    static int lead() { return kPlannedRows; }
    // rows: the paths from the row whose turn comes next on, at most lead() of them.
    void plan(QStringList rows);
    // That row's turn: its work as the engine prepared it (ConversionEngine::take);
    // the plan moves on past it.
    RowWork take(const QString& path, const std::function<void()>& whileWaiting = {});

private:
    ConversionEngine& m_engine;
    QStringList m_planned;  // what the engine's plan holds
};
