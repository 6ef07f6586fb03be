#include "conversion/RowsAhead.h"

#include "conversion/ConversionSurface.h"
#include "conversion/EngineObserver.h"
#include "support/Events.h"

#include <algorithm>

namespace {

// The run's engine stops when the window closes.
EngineSettings stoppingOnClose(EngineSettings settings) {
    settings.stop = &Events::closeRequest();
    return settings;
}

}  // namespace

RowsAhead::RowsAhead(ConversionSurface& surface, int lastRow)
    : m_surface(surface),
      m_lastRow(lastRow),
      m_observer(surface.engineSettings().observer),
      m_engine(stoppingOnClose(surface.engineSettings())) {
    if (m_engine.threads() == 0) return;
    m_engine.setQuality(m_surface.quality());
    const int last = std::min({m_lastRow, m_surface.FileRowCount(), kPlannedRows});
    for (int position = 1; position <= last; ++position) m_planned << m_surface.FileRowText(position);
    m_engine.plan(m_planned);
}

void RowsAhead::plan(int row, const QString& sourcePath) {
    const int last = std::min({m_lastRow, m_surface.FileRowCount(), row + kPlannedRows - 1});
    QStringList now;
    now.reserve(std::max(1, last - row + 1));
    now << sourcePath;
    for (int position = row + 1; position <= last; ++position) now << m_surface.FileRowText(position);

    // Mostly the list stands as it did, and one more row comes into view.
    if (now.size() == m_planned.size() + 1 && std::equal(m_planned.begin(), m_planned.end(), now.begin())) {
        m_engine.planAlso(now.constLast());
    } else if (now != m_planned) {
        m_engine.plan(now);
    }
    m_planned = std::move(now);
}

PreparedRow RowsAhead::take(int row, const QString& sourcePath) {
    if (m_engine.threads() > 0) {
        m_engine.setQuality(m_surface.quality());
        plan(row, sourcePath);
        m_planned.removeFirst();
    }
    // A big row may keep its worker for seconds: meanwhile the window handles
    // its events as at the row's own yield, and a close ends the run at once.
    // The slider may move meanwhile: a JPEG of the quality it left is not used.
    PreparedRow prepared = m_engine.take(sourcePath, [this] {
        Events::letEventsThroughWhileWaiting();
        m_engine.setQuality(m_surface.quality());
    });
    if (Events::closing()) throw ApplicationClosing{};
    return prepared;
}

void RowsAhead::rowSaved(const QString& sourcePath, bool preparedJpeg) {
    if (m_observer) m_observer->rowSaved(sourcePath, preparedJpeg);
}

void RowsAhead::endRow() {
    m_engine.endTurn();
}
