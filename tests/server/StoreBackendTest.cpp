/*
 * Checks that the store behaves alike on SQLite and PostgreSQL: accounts, rounds, orders,
 * shipments, codes, spending limits and racing connections. The fixture opens a new database for
 * the case, puts a Store over it and can open further connections to the same place. Times are
 * handed to the store as arguments, so expiries and day totals can be tested without waiting. The
 * plain tests at the end cover the database flag, the server program across a restart, and
 * reconnecting after PostgreSQL goes down and comes back.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/Catalogue.h"
#include "server/Database.h"
#include "server/ServerOptions.h"
#include "server/Store.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/server/TestPostgres.h"

namespace pelora::server {

// Names the backend in the test's listing.
void PrintTo(SqlDialect dialect, std::ostream* out) {
    *out << (dialect == SqlDialect::Sqlite ? "SQLite" : "PostgreSQL");
}

namespace {

using testing::TempDir;
using testing::TestPostgres;

// The first ten characters are the day under which spending is totalled, so start() and the
// spentOn checks must agree on 2026-03-01.
const std::string kNow = "2026-03-01 10:00:00";
constexpr std::time_t kNowSeconds = 1772330400;  // kNow in UTC, near enough for expiries

// Every case runs on each backend: a SQLite file, and a fresh database on a PostgreSQL
// server the test starts itself.
class StoreBackend : public ::testing::TestWithParam<SqlDialect> {
  protected:
    void SetUp() override {
        if (GetParam() == SqlDialect::Sqlite) {
            location_ = "sqlite:" + (dir_.path() / "pelora-server.db").string();
        } else {
            // GTEST_SKIP returns from SetUp with db_ and store_ still null. GoogleTest then leaves
            // out the test body, so store() is not called on a null pointer.
            if (TestPostgres::binaries().empty()) {
                GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup installs it): "
                                "the PostgreSQL cases of the store are skipped";
            }
            location_ = TestPostgres::shared().createDatabase();
        }
        db_ = std::make_unique<Database>(location_);
        store_ = std::make_unique<Store>(*db_, testing::catalogue());
    }

    // Another connection to the same database, as a second server has.
    struct Connection {
        // Members are built in the order they are declared, so db must stay above store, whose
        // constructor is given it.
        Database db;
        Store store;
        explicit Connection(const std::string& location)
            : db(location), store(db, testing::catalogue()) {}
    };
    std::unique_ptr<Connection> connect() { return std::make_unique<Connection>(location_); }

    Store& store() { return *store_; }
    Database& db() { return *db_; }

    int64_t newUser(int64_t coins) { return store().createUser({}, coins, kNow).userId; }

    // Relies on the catalogue having a first doll with at least one machine; neither front() nor
    // the dereference is checked here.
    Store::RoomMachine firstMachine() {
        const int64_t machineId = store().dolls().front().machines.front().machineId;
        return *store().roomMachine(machineId);
    }

    // Builds an unsaved order with a fixed price, so cases vary just what they test. Callers
    // overwrite kind, payOrder or consolationRound on the returned copy before addOrder.
    Store::Order order(const std::string& id, int64_t userId, int64_t packId, int64_t coins,
                       const std::string& productId = "P") {
        Store::Order o;
        o.orderId = id;
        o.userId = userId;
        o.kind = "DEPOSIT";
        o.payType = "ALIPAY";
        o.productId = productId;
        o.packId = packId;
        o.priceCents = 600;
        o.coins = coins;
        o.gmtCreate = kNow;
        return o;
    }

    // A round started as the room starts one: the spending limit checked, the coins taken
    // and the round opened in one transaction.
    bool start(Store& s, int64_t userId, const Store::RoomMachine& machine) {
        // Both early returns leave the transaction uncommitted, and its destructor then undoes
        // what was done. The limit must be read inside it too, or two connections could each see
        // room for the last round.
        Store::Transaction t(s);
        const Store::SpendLimit limit = s.spendLimit(userId, kNowSeconds, kNow);
        // The price of the new round is added before comparing. With a limit of one round's price,
        // the first start compares price with price and passes; the second compares twice the
        // price and is refused.
        if (limit.dailyLimit != Store::kNoLimit &&
            s.spentOn(userId, kNow.substr(0, 10)) + machine.takeCry > limit.dailyLimit) {
            return false;
        }
        if (!s.takeCoins(userId, machine.takeCry, kNow)) {
            return false;
        }
        s.openRound(userId, machine, machine.takeCry, kNow);
        t.commit();
        return true;
    }

    // Members are destroyed in reverse order: the store, then the database, then the folder.
    // Declaring dir_ first means the folder with the SQLite file is deleted after the Database
    // object is gone.
    TempDir dir_;
    std::string location_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Store> store_;
};

TEST_P(StoreBackend, SchemaIsMadeOnceAndKeptAcrossRestarts) {
    // The exact numbers below hold because SetUp gives the case a database of its own, with no
    // users from earlier cases.
    const Store::User first =
        store().createUser({"wx-1", "Ann", "", "F", "ANDROID", "1"}, 100, kNow);
    EXPECT_EQ(first.userId, 10001) << "users are numbered from 10001";
    const std::vector<Store::Doll> dolls = store().dolls();
    ASSERT_FALSE(dolls.empty());
    EXPECT_EQ(dolls.size(), testing::catalogue().dolls().size());
    int64_t firstMachine = 0;
    for (const Store::Doll& doll : dolls) {
        for (const Store::Machine& m : doll.machines) {
            // Zero stands for no machine seen yet. The smallest id is searched for, so the check
            // doesn't depend on the order in which dolls and machines are listed.
            firstMachine = firstMachine == 0 ? m.machineId : std::min(firstMachine, m.machineId);
        }
    }
    EXPECT_EQ(firstMachine, 2001) << "machines are numbered from 2001";
    EXPECT_EQ(db().userVersion(), Store::kSchemaVersion);

    // A second connection stands in for a restarted server: it goes through the same opening
    // steps, but on a database that already has its schema, catalogue and first user.
    std::unique_ptr<Connection> again = connect();
    EXPECT_EQ(again->db.userVersion(), Store::kSchemaVersion);
    ASSERT_TRUE(again->store.userByThirdUid("wx-1"));
    EXPECT_EQ(again->store.userByThirdUid("wx-1")->profile.name, "Ann");
    EXPECT_EQ(again->store.dolls().size(), dolls.size()) << "the catalogue is seeded once";
    // Numbering goes on from 10001, so opening the database again did not reset it.
    EXPECT_EQ(again->store.createUser({}, 0, kNow).userId, 10002);
}

TEST_P(StoreBackend, UsersTokensAndWechatAccounts) {
    const int64_t user = newUser(100);
    // Issued at second 1000 and tried below with an idle allowance of 600 seconds.
    const std::string token = store().issueToken(user, kNow, 1000);
    EXPECT_EQ(store().userForToken(token, 1500, 600), user);
    // Second 2000 is 1000 after the issue but 500 after the last use at 1500, so it passes only if
    // the previous call stored its time.
    EXPECT_EQ(store().userForToken(token, 2000, 600), user) << "use moved the idle time on";
    EXPECT_EQ(store().userForToken(token, 9000, 600), std::nullopt) << "idle too long";
    EXPECT_EQ(store().userForToken(token, 9001, 0), std::nullopt) << "an idle token is gone";
    EXPECT_EQ(store().userForToken("nonsense"), std::nullopt);

    // The first call with an unknown account stores its secret; later calls are compared with that
    // one, and a mismatch does not replace it.
    EXPECT_EQ(store().checkWechatAccount("wx-9", "s1", kNow), Store::WechatCheck::Registered);
    EXPECT_EQ(store().checkWechatAccount("wx-9", "s1", kNow), Store::WechatCheck::Matched);
    EXPECT_EQ(store().checkWechatAccount("wx-9", "s2", kNow), Store::WechatCheck::WrongSecret);
    // The token is tied to one account and ends at 5000, so the checks below try the right
    // account, another account, and a time past the end.
    const std::string access = store().issueWechatToken("wx-9", 5000);
    EXPECT_TRUE(store().wechatTokenValid(access, "wx-9", 4000));
    EXPECT_FALSE(store().wechatTokenValid(access, "wx-8", 4000));
    EXPECT_FALSE(store().wechatTokenValid(access, "wx-9", 6000));

    // Text that looks like SQL is only ever a value.
    const std::string name = "Bob'); DROP TABLE users; -- ? $1";
    // The name holds a closing quote, a comment mark and the placeholder forms of both backends, ?
    // and $1. It must come back unchanged, which it would not if it were pasted into a statement.
    const Store::User bob = store().createUser({"wx-2", name, "", "M", "IOS", "1"}, 5, kNow);
    EXPECT_EQ(store().userName(bob.userId), name);
    EXPECT_EQ(store().crystal(bob.userId), 5);
}

TEST_P(StoreBackend, RoundsTakeTheirCoinsWithTheStartAndCount) {
    const Store::RoomMachine machine = firstMachine();
    ASSERT_GT(machine.takeCry, 0);
    // Coins for exactly two rounds, so the third start further down has to fail for lack of coins.
    const int64_t user = newUser(machine.takeCry * 2);
    {
        // A start that fails after taking the coins takes nothing.
        Store::Transaction t(store());
        // The block ends without commit, so both the deduction and the opened round must vanish;
        // the next two checks look at each.
        ASSERT_TRUE(store().takeCoins(user, machine.takeCry, kNow));
        store().openRound(user, machine, machine.takeCry, kNow);
    }
    EXPECT_EQ(store().crystal(user), machine.takeCry * 2);
    EXPECT_TRUE(store().actionRecords(user, false, 0, 10).empty());

    ASSERT_TRUE(start(store(), user, machine));
    ASSERT_TRUE(start(store(), user, machine));
    EXPECT_FALSE(start(store(), user, machine)) << "no coins left";
    EXPECT_EQ(store().crystal(user), 0);
    EXPECT_EQ(store().spentOn(user, "2026-03-01"), machine.takeCry * 2);

    // Two also shows that the refused third start left no open round behind.
    EXPECT_EQ(store().closeUnfinishedRounds(kNow), 2) << "both were left playing";
    std::vector<Store::ActionRecord> records = store().actionRecords(user, false, 0, 10);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].isSuccess, "FAIL");
    EXPECT_EQ(records[0].dollName, machine.dollName);
    EXPECT_EQ(store().lossesInARow(user, machine.dollId), 2);
    const Store::MachineDay day = store().machineDay(machine.machineId, "2026-03-01");
    EXPECT_EQ(day.rounds, 2);
    EXPECT_EQ(day.wins, 0);

    // The refund gives back one price and takes the round out of both the day's spending and the
    // losing streak: the balance goes from 0 to one price, and spending from two prices to one.
    const Store::Round lost = *store().round(records[0].roundId);
    store().refundRound(lost, kNow);
    EXPECT_EQ(store().crystal(user), machine.takeCry);
    EXPECT_EQ(store().spentOn(user, "2026-03-01"), machine.takeCry) << "refunds are not spent";
    EXPECT_EQ(store().lossesInARow(user, machine.dollId), 1) << "a settled round counts not";
    // The doll is looked up by the id grantDoll returns, so the test does not assume which round's
    // record holds it.
    const int64_t granted = store().grantDoll(*store().round(records[1].roundId), kNow);
    EXPECT_EQ(store().round(granted)->itemStatus, "HOLDING");
    EXPECT_EQ(store().actionRecords(user, true, 0, 10).size(), 1u);
}

TEST_P(StoreBackend, OrdersAreCreditedOnce) {
    const int64_t user = newUser(0);
    store().addOrder(order("o1", user, 1, 60), "secret");
    // A wrong secret must leave the order payable, as the next call credits it with the right one.
    EXPECT_EQ(store().confirmOrder("o1", "wrong", kNow).outcome,
              Store::Confirmation::Outcome::Unknown);
    const Store::Confirmation paid = store().confirmOrder("o1", "secret", kNow);
    EXPECT_EQ(paid.outcome, Store::Confirmation::Outcome::Credited);
    EXPECT_EQ(paid.coins, 60);
    // A payment notice may arrive twice. The repeat reports AlreadyPaid and the balance stays at
    // 60.
    EXPECT_EQ(store().confirmOrder("o1", "secret", kNow).outcome,
              Store::Confirmation::Outcome::AlreadyPaid);
    EXPECT_EQ(store().crystal(user), 60);
    EXPECT_EQ(store().order("o1")->status, "PAID");

    // A first-charge pack is bought once, however many orders of it were opened.
    store().addOrder(order("f1", user, 101, 10), "a");
    // Both orders are opened before either is paid, so a check when the order is added could not
    // stop the second; it has to be made on confirmation.
    store().addOrder(order("f2", user, 101, 10), "b");
    EXPECT_EQ(store().confirmOrder("f1", "a", kNow).outcome,
              Store::Confirmation::Outcome::Credited);
    EXPECT_EQ(store().confirmOrder("f2", "b", kNow).outcome, Store::Confirmation::Outcome::Refused);
    EXPECT_TRUE(store().boughtFirstCharge(user, 101));
    EXPECT_EQ(store().firstChargeDetails(user).size(), 1u);
    // Both entries carry the same kNow, so newest first cannot rest on the time alone.
    const std::vector<Store::ScoreDetail> details = store().scoreDetails(user, 0, 10);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].eventTypeId, 101) << "newest first";
    EXPECT_EQ(details[1].awardValue, 60);

    // Two friends paying one request: the first pays it.
    store().addPayOtherRequest({"req1", user, "for me", kNow, false});
    Store::Order first = order("p1", user, 1, 60);
    first.kind = "PAY_OTHER";
    first.payOrder = "req1";
    // The copy keeps payOrder, so both orders point at req1 and differ in their ids, and in their
    // secrets below.
    Store::Order second = first;
    second.orderId = "p2";
    store().addOrder(first, "x");
    store().addOrder(second, "y");
    EXPECT_EQ(store().confirmOrder("p1", "x", kNow).outcome,
              Store::Confirmation::Outcome::Credited);
    EXPECT_EQ(store().confirmOrder("p2", "y", kNow).outcome, Store::Confirmation::Outcome::Refused);
    EXPECT_TRUE(store().payOtherRequest("req1")->paid);
    // 60 from o1, 10 from f1 and 60 from p1 make 130; the refused f2 and p2 add nothing.
    EXPECT_EQ(store().crystal(user), 130);
}

TEST_P(StoreBackend, ShipmentsPairWithPostageInTheOrderTheyCame) {
    const Store::RoomMachine machine = firstMachine();
    const int64_t user = newUser(100);
    std::vector<int64_t> won;
    for (int i = 0; i < 3; ++i) {
        // Rounds opened at price 0 and closed as won give the user three dolls to ship without
        // touching the coins.
        const int64_t round = store().openRound(user, machine, 0, kNow);
        store().closeRound(round, true, kNow, "{\"path\":[]}");
        won.push_back(round);
    }
    EXPECT_EQ(store().roundReplay(won[0]), "{\"path\":[]}");
    // The leading 0 is no real id; the shipment that addShipment returns carries the one to look
    // up later.
    Store::Shipment one{0, user, {won[0]}, "Ann", "138", "Street 1", -1, "", "", ""};
    const Store::Shipment waiting = store().addShipment(one, kNow);
    EXPECT_EQ(waiting.sendStatus, "WAIT_POSTAGE");

    // Paying for postage releases the waiting shipment at once. Shipment and doll both move to
    // SEND, and the credit is used up, which is why none is left over.
    store().addOrder(order("post1", user, 0, 0, Catalogue::kPostageProduct), "s");
    EXPECT_EQ(store().confirmOrder("post1", "s", kNow).outcome,
              Store::Confirmation::Outcome::Credited);
    EXPECT_EQ(store().shipment(waiting.shipmentId)->sendStatus, "SEND");
    EXPECT_EQ(store().round(won[0])->itemStatus, "SEND");
    EXPECT_EQ(store().unusedPostageCredits(user), 0);

    Store::Shipment two{0, user, {won[1], won[2]}, "Ann", "138", "Street 1", 0, "", "", ""};
    const Store::Shipment free = store().addShipment(two, kNow);
    EXPECT_EQ(free.sendStatus, "SEND");
    ASSERT_TRUE(store().shipmentOfRecord(won[2]));
    EXPECT_EQ(store().shipmentOfRecord(won[2])->shipmentId, free.shipmentId);
    EXPECT_EQ(store().shipmentOfRecord(won[2])->actionIds, two.actionIds);
    EXPECT_FALSE(store().shipmentOfRecord(won[2] * 10)) << "ids match whole, not in part";
    // Posting moves the two records to different words: the shipment becomes DONE while its dolls
    // become POST.
    store().postShipment(free.shipmentId, "SF123", kNow);
    EXPECT_EQ(store().shipment(free.shipmentId)->sendStatus, "DONE");
    EXPECT_EQ(store().shipment(free.shipmentId)->expressId, "SF123");
    EXPECT_EQ(store().round(won[1])->itemStatus, "POST");
}

TEST_P(StoreBackend, CodesPayOncePerUserAndIgnoreCase) {
    Store::PromCode code;
    code.code = "Spring";
    code.coins = 7;
    code.text = "7 coins";
    // Two uses for three users: a and b get the coins and c finds the code used up. The second try
    // by a must not count as a use, or b would be refused.
    code.maxUses = 2;
    ASSERT_TRUE(store().addPromCode(code));
    code.code = "SPRING";
    EXPECT_FALSE(store().addPromCode(code)) << "a code exists in any case once";
    ASSERT_TRUE(store().promCode("spring"));
    // Lookup ignores case, but the spelling first stored is kept, and the refused SPRING did not
    // overwrite it.
    EXPECT_EQ(store().promCode("spring")->code, "Spring");

    const int64_t a = newUser(0), b = newUser(0), c = newUser(0);
    using Outcome = Store::PromRedemption::Outcome;
    EXPECT_EQ(store().redeemPromCode(a, "sPrInG", kNow).outcome, Outcome::Credited);
    EXPECT_EQ(store().redeemPromCode(a, "spring", kNow).outcome, Outcome::AlreadyUsed);
    EXPECT_EQ(store().redeemPromCode(b, "SPRING", kNow).outcome, Outcome::Credited);
    EXPECT_EQ(store().redeemPromCode(c, "SPRING", kNow).outcome, Outcome::UsedUp);
    EXPECT_EQ(store().redeemPromCode(c, "nope", kNow).outcome, Outcome::UnknownCode);
    // Two redemptions of 7 coins make 14, so the three refusals paid nothing.
    EXPECT_EQ(store().crystal(a) + store().crystal(b) + store().crystal(c), 14);

    using Invitation = Store::InvitationOutcome;
    EXPECT_EQ(store().redeemInvitation(a, a, 60, 5, kNow), Invitation::OwnCode);
    EXPECT_EQ(store().redeemInvitation(a, 99999, 60, 5, kNow), Invitation::UnknownFriend);
    // The redeemer is paid at once, 7 + 60 = 67 for a. The friend's share waits until the redeemer
    // has played.
    EXPECT_EQ(store().redeemInvitation(a, b, 60, 5, kNow), Invitation::Credited);
    EXPECT_EQ(store().redeemInvitation(a, c, 60, 5, kNow), Invitation::AlreadyInvited);
    // Having redeemed b's code, a cannot be b's inviter in turn, or two users could pay each
    // other.
    EXPECT_EQ(store().redeemInvitation(b, a, 60, 5, kNow), Invitation::Mutual);
    EXPECT_EQ(store().crystal(a), 67);
    EXPECT_FALSE(store().payWaitingInvitation(a, 60, 5, kNow)) << "a has not played yet";
    // A free round is enough to count as played.
    store().openRound(a, firstMachine(), 0, kNow);
    EXPECT_TRUE(store().payWaitingInvitation(a, 60, 5, kNow));
    EXPECT_FALSE(store().payWaitingInvitation(a, 60, 5, kNow)) << "paid once";
    // 7 from the code and 60 from the invitation; the second payWaitingInvitation added nothing.
    EXPECT_EQ(store().crystal(b), 67);
}

TEST_P(StoreBackend, FairPlayLimitsAndConsolations) {
    const Store::RoomMachine machine = firstMachine();
    const int64_t user = newUser(1000);
    // The limit equals one round's price, so it is the limit and not the 1000 coins that stops the
    // second start.
    store().setSpendLimit(user, {machine.takeCry, std::nullopt, 0}, kNow);
    ASSERT_TRUE(start(store(), user, machine));
    EXPECT_FALSE(start(store(), user, machine)) << "the day's limit is spent";
    // A raise waits: the old limit still rules at kNowSeconds and the new one from 60 seconds
    // later.
    Store::SpendLimit raise{machine.takeCry, Store::kNoLimit, kNowSeconds + 60};
    store().setSpendLimit(user, raise, kNow);
    EXPECT_EQ(store().spendLimit(user, kNowSeconds, kNow).dailyLimit, machine.takeCry);
    EXPECT_EQ(store().spendLimit(user, kNowSeconds + 60, kNow).dailyLimit, Store::kNoLimit);
    // start() asks with kNowSeconds again, when the raise was not yet due. It succeeds because the
    // read at 60 seconds later stored the new limit, so the order of these lines matters.
    EXPECT_TRUE(start(store(), user, machine));

    // Closing the open rounds turns them into losses, which gives the consolation a lost round to
    // refer to.
    store().closeUnfinishedRounds(kNow);
    const Store::Round lost = *store().lastPlayedRound(user, machine.machineId);
    store().offerConsolation(lost.roundId, user, 300, kNowSeconds + 600, kNow);
    ASSERT_TRUE(store().openConsolation(user));
    EXPECT_EQ(store().openConsolation(user)->roundId, lost.roundId);
    Store::Order buy = order("c1", user, 0, 0);
    // This link is what makes the payment take the offer: confirming it grants a doll, returns its
    // id in actionId and marks the offer TAKEN.
    buy.consolationRound = lost.roundId;
    store().addOrder(buy, "s");
    const Store::Confirmation taken = store().confirmOrder("c1", "s", kNow);
    ASSERT_EQ(taken.outcome, Store::Confirmation::Outcome::Credited);
    EXPECT_EQ(store().round(taken.actionId)->itemStatus, "HOLDING");
    EXPECT_EQ(store().consolation(lost.roundId)->status, "TAKEN");
    EXPECT_FALSE(store().openConsolation(user));

    // Two rounds were closed unfinished, yet one call settles both: it returns the latest, and the
    // next call finds nothing.
    std::optional<Store::UndeliveredRound> untold = store().takeUndeliveredRound(user);
    ASSERT_TRUE(untold);
    EXPECT_EQ(untold->roundId, lost.roundId);
    EXPECT_FALSE(store().takeUndeliveredRound(user)) << "told once";
}

// Servers sharing one database race for the same coins: every guarantee that one server
// gets from its own lock must hold between connections.
TEST_P(StoreBackend, MoneyHoldsWhenConnectionsRace) {
    const Store::RoomMachine machine = firstMachine();
    constexpr int kThreads = 4;
    // 4 threads with 15 attempts each make 60 starts per user, far more than the 5 that the limit
    // allows.
    constexpr int kAttempts = 15;
    // The limit allows 5 rounds of the 10 the coins pay for; the other user's coins allow 3.
    const int64_t limited = newUser(machine.takeCry * 10);
    store().setSpendLimit(limited, {machine.takeCry * 5, std::nullopt, 0}, kNow);
    const int64_t poor = newUser(machine.takeCry * 3 + 1);
    const int64_t redeemer = newUser(0);
    std::vector<int64_t> friends;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread redeems a different friend's code, so the threads compete for the redeemer's
        // single invitation and not for one pair of users.
        friends.push_back(newUser(0));
    }
    store().addOrder(order("race", poor, 1, 60), "s");

    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < kThreads; ++i) {
        // One connection per thread, opened before the race, so no thread shares a Database object
        // with another.
        connections.push_back(connect());
    }
    // The threads add to these together, so they are atomic; each bool counts as 0 or 1.
    std::atomic<int> limitedRounds{0}, poorRounds{0}, credited{0}, invited{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is copied because the loop goes on changing it. The rest is captured by
        // reference, which holds as the threads are joined before those variables go away. An
        // exception leaving this function would end the whole program, so the store has to settle
        // conflicts between connections itself.
        threads.emplace_back([&, i] {
            Store& s = connections[static_cast<size_t>(i)]->store;
            for (int n = 0; n < kAttempts; ++n) {
                limitedRounds += start(s, limited, machine);
                poorRounds += start(s, poor, machine);
                credited += s.confirmOrder("race", "s", kNow).outcome ==
                            Store::Confirmation::Outcome::Credited;
                invited += s.redeemInvitation(redeemer, friends[static_cast<size_t>(i)], 60, 5,
                                              kNow) == Store::InvitationOutcome::Credited;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }

    // Exactly 5, not at most 5: a start lost to a conflict between connections would show here as
    // well as one too many.
    EXPECT_EQ(limitedRounds, 5) << "the limit is checked with the deduction";
    EXPECT_EQ(store().crystal(limited), machine.takeCry * 5);
    EXPECT_EQ(store().spentOn(limited, "2026-03-01"), machine.takeCry * 5);
    EXPECT_EQ(credited, 1) << "an order is credited once";
    // The poor user's coins pay 3 rounds, plus the 60 if credited before they ran out.
    const int64_t poorSpent = store().spentOn(poor, "2026-03-01");
    // The number of rounds is not fixed, as it depends on when the order is credited. At a price
    // of 20, 61 coins pay 3 rounds, and 121 pay 6. So the spending is compared with the starts
    // that reported success.
    EXPECT_EQ(poorSpent, machine.takeCry * poorRounds);
    // Whatever the order of events, the starting coins plus one credit of 60 less the spending
    // must be what is left.
    EXPECT_EQ(store().crystal(poor), machine.takeCry * 3 + 1 + 60 - poorSpent);
    EXPECT_GE(store().crystal(poor), 0);
    EXPECT_EQ(invited, 1) << "one invitation per redeemer";
    EXPECT_EQ(store().crystal(redeemer), 60);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreBackend,
                         ::testing::Values(SqlDialect::Sqlite, SqlDialect::Postgres),
                         [](const ::testing::TestParamInfo<SqlDialect>& info) {
                             // GoogleTest allows just letters, digits and underscores in these
                             // names; without this function the cases would be numbered.
                             return info.param == SqlDialect::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST(ServerDatabase, TheFlagNamesASqliteFileOrAPostgresDatabase) {
    auto location = [](std::vector<std::string> args) {
        return ServerOptions::parse(args).databaseLocation();
    };
    EXPECT_EQ(location({"--data-dir", "d"}), "sqlite:d/pelora-server.db");
    EXPECT_EQ(location({"--database", "sqlite:/tmp/x.db"}), "sqlite:/tmp/x.db");
    EXPECT_EQ(location({"--database", "postgresql://u@127.0.0.1:5433/p"}),
              "postgresql://u@127.0.0.1:5433/p");
    EXPECT_EQ(location({"--database", "postgres://h/p"}), "postgres://h/p");
    // In turn: a scheme without a path, an unsupported scheme, a bare file name and an empty
    // value.
    for (const char* wrong : {"sqlite:", "mysql://h/p", "pelora.db", ""}) {
        SCOPED_TRACE(wrong);
        EXPECT_THROW(ServerOptions::parse({"--database", wrong}), UsageError);
    }
    EXPECT_TRUE(Database::isPostgres("postgresql://h/p"));
    // The scheme has to stand at the start; the same text later in a SQLite path does not count.
    EXPECT_FALSE(Database::isPostgres("sqlite:postgresql://h/p"));
}

// The program itself on PostgreSQL: a user made by one server is there for the next, and
// no SQLite file is made beside the packs.
TEST(ServerDatabase, TheServerKeepsItsUsersInPostgres) {
    if (TestPostgres::binaries().empty()) {
        GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup installs it)";
    }
    const std::string url = TestPostgres::shared().createDatabase();
    TempDir dir;
    auto post = [](int port, const std::string& endpoint, const std::string& data) {
        httplib::Client http("127.0.0.1", port);
        http.set_connection_timeout(5);
        http.set_read_timeout(5);
        auto res =
            http.Post("/" + endpoint, testing::formBody(data), "application/x-www-form-urlencoded");
        // No reply gives a null value and an unreadable body a discarded one. Neither is an
        // object, so value() on it throws and the test fails there.
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    };
    // Declared outside the block so that the token outlives the first server and can be shown to
    // the second.
    std::string token;
    {
        testing::ServerProcess first({"--port", "0", "--data-dir", dir.path().string(),
                                      "--database", url, "--start-coins", "250"});
        ASSERT_FALSE(first.url().empty());
        const nlohmann::json guest =
            post(first.port(), "genUser.json", "{'clientVersion':3, 'platform':'ios'}");
        ASSERT_EQ(guest.value("success", false), true) << guest;
        token = guest["userToken"]["tokenValue"];
        // The first server must stop cleanly, with exit code 0, before the second opens the same
        // database.
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(10), 0);
    }
    // Started without --start-coins, so the 250 found below must come from the user stored by the
    // first server.
    testing::ServerProcess second(
        {"--port", "0", "--data-dir", dir.path().string(), "--database", url});
    ASSERT_FALSE(second.url().empty());
    const nlohmann::json scores =
        post(second.port(), "queryUserScore.json", "{'userToken':'" + token + "'}");
    ASSERT_EQ(scores.value("success", false), true) << scores;
    // Starting at -1 makes a missing crystal record fail the check instead of passing for a
    // balance.
    int64_t crystal = -1;
    for (const nlohmann::json& record : scores["resultList"]) {
        if (record["scoreType"] == "crystal") {
            crystal = record["scoreValue"];
        }
    }
    EXPECT_EQ(crystal, 250);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pelora-server.db"));
}

// A database restart costs the request that meets it, not the server's.
TEST(ServerDatabase, TheStoreConnectsAgainAfterPostgresRestarts) {
    if (TestPostgres::binaries().empty()) {
        GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup installs it)";
    }
    Database db(TestPostgres::shared().createDatabase());
    Store store(db, testing::catalogue());
    const int64_t user = store.createUser({}, 42, kNow).userId;
    TestPostgres::shared().restart();
    int failures = 0;
    std::optional<int64_t> coins;
    // The loop stops at the first answer. If attempt 0 throws and attempt 1 reads 42, failures is
    // 1, which is still allowed.
    for (int attempt = 0; attempt < 3 && !coins; ++attempt) {
        try {
            coins = store.crystal(user);
        } catch (const std::runtime_error&) {
            ++failures;
        }
    }
    EXPECT_EQ(coins, 42);
    // A second failure would mean that the broken connection was kept and not replaced.
    EXPECT_LE(failures, 1);
}

}  // namespace
}  // namespace pelora::server
