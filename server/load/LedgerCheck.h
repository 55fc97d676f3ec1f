#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelora::load {

// What the load run's players were told, one entry per user: the checks hold the store to
// it. `uncertain*` count the requests whose reply never came (a server killed under them),
// which may or may not have happened.
struct ClientLedger {
    int64_t userId = 0;
    int64_t roundsStarted = 0;
    int64_t roundCoins = 0;
    int64_t uncertainStarts = 0;
    int64_t creditedCoins = 0;  // deposits the sandbox said it credited
    int64_t uncertainCredits = 0;
    int64_t uncertainCreditCoins = 0;
    int64_t codeCoins = 0;
    int64_t uncertainCodes = 0;
    int64_t lastCrystal = -1;  // the balance of the player's last scores reply; -1: none
};

struct CheckReport {
    std::vector<std::string> failures;
    int64_t users = 0;
    int64_t rounds = 0;
    int64_t roundsCutByCrash = 0;
    int64_t machines = 0;
    int64_t details = 0;
    int64_t coinsInPlay = 0;  // the sum of every balance
    bool passed() const { return failures.empty(); }
};

// Reads the servers' database (a SQLite file or a PostgreSQL URL, once every player is
// done) and checks that no coin is unaccounted for and that no machine ever held two rounds
// at once. `ledgers` may be empty (a check of the data alone); users it does not name are
// checked against the store only.
CheckReport checkStore(const std::string& database, int64_t startCoins,
                       const std::vector<ClientLedger>& ledgers);

}  // namespace pelora::load
