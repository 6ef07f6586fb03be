// The engine's memory ledger on its own: what fits beside what is held, a row
// larger than the budget alone, the run's own row, and what a dropped or
// taken row gives back. No threads: the engine calls it under its lock.
#include "conversion/MemoryLedger.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct LedgerCase {
    std::string name;
    qint64 budget;
    // Sets the ledger up, with rows a and b (and the turn); then the check.
    std::function<void(MemoryLedger&, MemoryLedger::Account& a, MemoryLedger::Account& b)> steps;
    qint64 more;  // what b's next step would add
    bool fits;    // ...and whether that fits
    qint64 held;  // everything set aside afterwards
    qint64 turn;  // the run's own row's share of it
};

TEST(MemoryLedgerTest, WhatFitsAndWhatIsHeld) {
    using Account = MemoryLedger::Account;
    const std::vector<LedgerCase> cases = {
        {"nothing held: anything fits", 100, [](MemoryLedger&, Account&, Account&) {}, 1000, true, 0, 0},
        {"beside another row, within the budget", 100,
         [](MemoryLedger& ledger, Account& a, Account&) { ledger.charge(a, 60); }, 40, true, 60, 0},
        {"beside another row, over the budget", 100,
         [](MemoryLedger& ledger, Account& a, Account&) { ledger.charge(a, 60); }, 41, false, 60, 0},
        {"a row larger than the budget, alone", 100,
         [](MemoryLedger& ledger, Account&, Account& b) { ledger.charge(b, 250); }, 50, true, 250, 0},
        {"a row larger than the budget, beside another", 100,
         [](MemoryLedger& ledger, Account& a, Account&) { ledger.charge(a, 1); }, 250, false, 1, 0},
        {"a dropped row gives its memory back", 100,
         [](MemoryLedger& ledger, Account& a, Account&) {
             ledger.charge(a, 90);
             ledger.release(a);
         },
         100, true, 0, 0},
        {"settled to what the row holds once its step is done", 100,
         [](MemoryLedger& ledger, Account& a, Account&) {
             ledger.charge(a, 80);  // the estimate
             ledger.settle(a, 30);  // its JPEG alone
         },
         70, true, 30, 0},
        {"the run's own row counts against the budget", 100,
         [](MemoryLedger& ledger, Account&, Account&) { ledger.chargeTurn(70); }, 31, false, 70, 70},
        {"the run's own row, charged again, replaces its charge", 100,
         [](MemoryLedger& ledger, Account&, Account&) {
             ledger.chargeTurn(70);
             ledger.chargeTurn(20);
         },
         80, true, 20, 20},
        {"a prepared row taken into the turn: nothing more is held", 100,
         [](MemoryLedger& ledger, Account& a, Account&) {
             ledger.charge(a, 50);
             ledger.takeIntoTurn(a);
             EXPECT_EQ(a.bytes(), 0);
         },
         51, false, 50, 50},
        {"the turn's end gives its memory back", 100,
         [](MemoryLedger& ledger, Account& a, Account&) {
             ledger.charge(a, 50);
             ledger.takeIntoTurn(a);
             ledger.endTurn();
         },
         100, true, 0, 0},
        {"a row that holds memory asks for more beside another: both count", 100,
         [](MemoryLedger& ledger, Account& a, Account& b) {
             ledger.charge(a, 30);
             ledger.charge(b, 40);  // b holds its picture, and asks for its encoder's share
         },
         30, true, 70, 0},
    };
    for (const LedgerCase& c : cases) {
        MemoryLedger ledger(c.budget);
        MemoryLedger::Account a, b;
        c.steps(ledger, a, b);
        EXPECT_EQ(ledger.fits(b, c.more), c.fits) << c.name;
        EXPECT_EQ(ledger.held(), c.held) << c.name;
        EXPECT_EQ(ledger.turn(), c.turn) << c.name;
        EXPECT_EQ(ledger.held(), a.bytes() + b.bytes() + ledger.turn()) << c.name << ": the ledger adds up";
    }
}

}  // namespace
