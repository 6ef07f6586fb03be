#include "conversion/RowPlan.h"

#include <algorithm>

void RowPlan::plan(QStringList rows) {
    if (m_engine.threads() == 0) return;
    // Mostly the rows stand as they did, and one more comes into view.
    if (rows.size() == m_planned.size() + 1 && std::equal(m_planned.begin(), m_planned.end(), rows.begin())) {
        m_engine.planAlso(rows.constLast());
    } else if (rows != m_planned) {
        m_engine.plan(rows);
    }
    m_planned = std::move(rows);
}

RowWork RowPlan::take(const QString& path, const std::function<void()>& whileWaiting) {
    m_planned.removeOne(path);  // as the engine's plan loses it
    return m_engine.take(path, whileWaiting);
}
