/*
 * Keeps m_held equal to the sum of every account's bytes, the turn's included, by applying each
 * change's difference.
 */
#include "conversion/MemoryLedger.h"

void MemoryLedger::charge(Account& account, qint64 bytes) {
    account.m_bytes += bytes;
    m_held += bytes;
}

void MemoryLedger::settle(Account& account, qint64 heldBytes) {
    m_held += heldBytes - account.m_bytes;
    account.m_bytes = heldBytes;
}

void MemoryLedger::release(Account& account) {
    settle(account, 0);
}

bool MemoryLedger::fits(const Account& account, qint64 more) const {
    // When the account holds everything held, others is 0 and any size fits, even one over budget.
    const qint64 others = m_held - account.m_bytes;
    return others == 0 || m_held + more <= m_budget;
}

void MemoryLedger::takeIntoTurn(Account& account) {
    release(m_turn);
    m_turn.m_bytes = account.m_bytes;
    account.m_bytes = 0;
}
