// What the conversion engine's work sets aside against its memory budget: an
// account for each row a worker prepares, and one for the run's own row (its
// turn), from take() until endTurn(). A row starts when what it will add fits
// beside everything else set aside, or when nothing else is set aside at all,
// so one row larger than the budget is prepared alone.
//
// Not thread-safe: the engine calls it under its own lock.
#pragma once

#include <QtGlobal>

class MemoryLedger {
public:
    // The bytes one row holds against the budget.
    class Account {
    public:
        qint64 bytes() const { return m_bytes; }

    private:
        friend class MemoryLedger;
        qint64 m_bytes = 0;
    };

    explicit MemoryLedger(qint64 budget) : m_budget(budget) {}
    MemoryLedger(const MemoryLedger&) = delete;
    MemoryLedger& operator=(const MemoryLedger&) = delete;

    qint64 budget() const { return m_budget; }
    // Everything set aside, the run's own row included.
    qint64 held() const { return m_held; }

    // `bytes` more set aside for the account (a row's next step, before it is made).
    void charge(Account& account, qint64 bytes);
    // The account holds exactly what its row now holds: its step is done, or
    // it let part of what it made go.
    void settle(Account& account, qint64 heldBytes);
    // The account holds nothing more: its row was taken or dropped.
    void release(Account& account);
    // `more` bytes on top of the account fit beside what everything else holds,
    // or nothing else holds anything.
    bool fits(const Account& account, qint64 more) const;

    // The run's own row, from take() until endTurn().
    qint64 turn() const { return m_turn.m_bytes; }
    // What a prepared row holds becomes the turn's (the account is left empty);
    // nothing more is set aside.
    void takeIntoTurn(Account& account);
    // The turn holds `bytes`: the run does the row's work itself.
    void chargeTurn(qint64 bytes) { settle(m_turn, bytes); }
    void endTurn() { release(m_turn); }

private:
    const qint64 m_budget;
    qint64 m_held = 0;
    Account m_turn;
};
