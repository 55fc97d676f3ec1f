#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "server/Catalogue.h"
#include "server/Database.h"

namespace pelora::server {

// The server's state in its database (a SQLite file or PostgreSQL): configuration, users
// with their tokens and scores, dolls and machines, orders with the score details they
// make, pay-for-another requests, postage credits and shipments, invitations and welfare
// codes. The schema carries a version and is migrated step by step at start, so an old
// data folder keeps its players. Its SQL is written once and runs on either engine through
// Database; the methods live in one file per domain: UserStore.cpp (users, tokens,
// scores), RoundStore.cpp (dolls, machines, rounds, reports), PaymentStore.cpp (orders,
// payments), ShipmentStore.cpp, CodeStore.cpp (invitations, welfare codes),
// FairPlayStore.cpp, ClusterStore.cpp, and Store.cpp (the schema, its migrations, transactions,
// configuration).
class Store {
  public:
    static constexpr int kSchemaVersion = 8;

    struct ConfigItem {
        std::string configId;
        std::string configType;
        std::string configContent;
    };

    struct Profile {
        std::string thirdUid;  // empty for a guest
        std::string name;
        std::string iconUrl;
        std::string gender;
        std::string platform;
        std::string clientVersion;
    };

    struct User {
        int64_t userId = 0;
        Profile profile;
        std::string gmtCreate;
        std::string gmtModify;
    };

    struct Score {
        int64_t scoreId = 0;
        int64_t userId = 0;
        std::string scoreType;
        int64_t scoreValue = 0;
        std::string gmtCreate;
        std::string gmtModify;
    };

    struct Machine {
        int64_t machineId = 0;
        int64_t dollId = 0;
        std::string machineStatus;
    };

    // A machine as a round needs it: its state in the catalogue and its doll's terms.
    struct RoomMachine {
        int64_t machineId = 0;
        int64_t dollId = 0;
        std::string machineStatus;  // the catalogue's: "CHECK" means under maintenance
        std::string dollName;
        int64_t takeCry = 0;
        int64_t consolationCents = 0;  // 0: a lost round offers no consolation
        int64_t guaranteeAt = 0;       // 0: no guarantee
    };

    // One round as recorded: isSuccess "PLAYING", "SUCCESS" or "FAIL"; itemStatus
    // "PLAYING" while it runs, "HOLDING" for a doll won and kept for the player, "SEND"
    // once its shipment is ordered and paid, "POST" once it has left; "NONE" for a lost
    // round that may be appealed, "APPEALING" once it is, "APPEALED" once settled.
    struct Round {
        int64_t roundId = 0;
        int64_t userId = 0;
        int64_t machineId = 0;
        int64_t dollId = 0;
        std::string isSuccess;
        std::string itemStatus;
        std::string gmtCreate;
    };

    // A finished round as the catch records list it, with its doll's name.
    struct ActionRecord {
        int64_t roundId = 0;
        int64_t dollId = 0;
        std::string dollName;
        std::string isSuccess;
        std::string itemStatus;
        std::string gmtCreate;
        // A doll granted on appeal or bought as a consolation was never played: no replay.
        bool hasReplay = false;
    };

    struct Accusation {
        int64_t userId = 0;
        int64_t foreignId = 0;
        std::string foreignType;
        std::optional<int64_t> accType;
        std::string userQQ;
        std::optional<int64_t> userPhone;
        std::string reason;
    };

    struct Doll {
        int64_t dollId = 0;
        std::string name, img, imgDetail, itemImg, intro, tag;  // empty: none
        int64_t price = 0, takeCry = 0, weight = 0;
        std::optional<int64_t> bizType;  // none: the app's first group
        std::vector<Machine> machines;
    };

    // A sandbox payment order. `kind` is the score detail its confirmation records:
    // "DEPOSIT" for the user's own purchase, "PAY_OTHER" for one a friend paid.
    struct Order {
        std::string orderId;
        int64_t userId = 0;
        std::string kind;
        std::string payType;  // "ALIPAY", "WEPAY" or "PAGE" (the pay-for-another page)
        std::string productId;
        int64_t packId = 0;  // 0 for the postage product
        int64_t priceCents = 0;
        int64_t coins = 0;
        std::string payOrder;  // the pay-for-another request; empty for the user's own
        std::string status;    // "OPEN", then "PAID"
        std::string gmtCreate;
        int64_t consolationRound = 0;  // the lost round whose offer it buys; 0: none
    };

    struct Confirmation {
        enum class Outcome { Credited, AlreadyPaid, Unknown, Refused };
        Outcome outcome = Outcome::Unknown;
        int64_t coins = 0;     // what this confirmation credited
        std::string reason;    // why a confirmation was refused
        int64_t actionId = 0;  // the won record a consolation order made
    };

    struct ScoreDetail {
        int64_t detailId = 0;
        std::string eventType;    // "DEPOSIT", "PAY_OTHER"
        int64_t eventTypeId = 0;  // the pack bought
        int64_t awardValue = 0;
        std::string gmtCreate;
    };

    // A welfare code as the operator set it up. Codes compare without regard to the case of
    // ASCII letters: phone keyboards capitalise a first letter on their own.
    struct PromCode {
        int64_t promId = 0;
        std::string code;
        int64_t coins = 0;
        std::string text;                // what the app shows once it is redeemed
        std::string expires;             // "yyyy-MM-dd", the last day it works; empty: never
        std::optional<int64_t> maxUses;  // uses by all users together; none: no limit
        int64_t uses = 0;
    };

    enum class InvitationOutcome { Credited, OwnCode, UnknownFriend, AlreadyInvited, Mutual };

    struct PromRedemption {
        enum class Outcome { Credited, UnknownCode, Expired, UsedUp, AlreadyUsed };
        Outcome outcome = Outcome::UnknownCode;
        int64_t coins = 0;  // what was credited
        std::string text;   // the code's message
    };

    struct PayOtherRequest {
        std::string payOrder;
        int64_t userId = 0;
        std::string memo;
        std::string gmtCreate;
        bool paid = false;  // a friend has paid it
    };

    // A shipment as asked for. Its postage is the request's marker: -1 when a postage
    // payment must come with it, otherwise what it costs (0). `sendStatus` is
    // "WAIT_POSTAGE" until that payment is there, then "SEND", and "DONE" once posted
    // with its courier's tracking number; a waiting one that a later request for the same
    // doll took the place of is "REPLACED".
    struct Shipment {
        int64_t shipmentId = 0;
        int64_t userId = 0;
        std::vector<int64_t> actionIds;
        std::string receiverName;
        std::string receiverPhone;
        std::string receiverAdd;
        int64_t postage = 0;
        std::string sendStatus;
        std::string gmtCreate;
        std::string expressId;  // empty until posted
    };

    // Makes the writes made while it lives one step that happens whole or not at all: it
    // commits on commit() and rolls back when left without it (an exception, a return).
    // Transactions nest: an inner one is a savepoint of the outer, so a call that is atomic
    // by itself (createUser) can also be part of a request's larger step.
    class Transaction {
      public:
        explicit Transaction(Store& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

      private:
        Store& store_;
        std::string savepoint_;  // empty for the outermost transaction
        bool done_ = false;
    };

    // Creates or migrates the schema, seeding a new file's dolls and machines from the
    // catalogue; throws for a database of a newer schema.
    Store(Database& db, const Catalogue& catalogue);
    // A store over a reader (Database::openReader) of a database another Store has made:
    // nothing is created or migrated, and only the calls that read may be made.
    struct ReadOnly {};
    Store(Database& db, const Catalogue& catalogue, ReadOnly);
    // A read-only store over a reader of this one's database, with the reader it owns;
    // none when the database has no reader to give.
    struct Reader {
        std::unique_ptr<Database> db;
        std::unique_ptr<Store> store;
    };
    std::optional<Reader> openReader();

    const Catalogue& catalogue() const { return catalogue_; }

    std::vector<ConfigItem> configItems(const std::string& configType, const std::string& configId);
    void setConfig(const std::string& configId, const std::string& configContent);

    // A new user with the score records every player has, `startCoins` of them crystal.
    User createUser(const Profile& profile, int64_t startCoins, const std::string& now);
    std::optional<User> userByThirdUid(const std::string& thirdUid);
    void updateProfile(int64_t userId, const Profile& profile, const std::string& now);

    // Returns the new token; only its digest is kept. `at` is when it was last used.
    std::string issueToken(int64_t userId, const std::string& now, std::time_t at);
    // The token's user, while the user exists and the token has been used within
    // `idleSeconds` of `at` (0: no limit); using it moves that on. An idle token is deleted.
    std::optional<int64_t> userForToken(const std::string& token, std::time_t at = 0,
                                        std::time_t idleSeconds = 0);
    // What userForToken would answer, without writing: `needsWrite` when it would also
    // write (the token's last use moves on, or an idle token is deleted), and then
    // `userId` is not to be trusted without it.
    struct TokenPeek {
        std::optional<int64_t> userId;
        bool needsWrite = false;
    };
    TokenPeek peekToken(const std::string& token, std::time_t at, std::time_t idleSeconds);

    // The sandbox's WeChat accounts. An id is registered by the first authorisation that
    // names it, with the secret that proves it from then on; an access token is for one id
    // and lasts until `expiresAt`. Only digests of secrets and tokens are kept.
    enum class WechatCheck { Registered, Matched, WrongSecret };
    WechatCheck checkWechatAccount(const std::string& thirdUid, const std::string& secret,
                                   const std::string& now);
    // Sets the account's secret whatever it was (the server's own simulated players).
    void setWechatSecret(const std::string& thirdUid, const std::string& secret,
                         const std::string& now);
    std::string issueWechatToken(const std::string& thirdUid, std::time_t expiresAt);
    bool wechatTokenValid(const std::string& accessToken, const std::string& thirdUid,
                          std::time_t at);

    std::vector<Score> scores(int64_t userId);
    std::vector<Doll> dolls();
    std::optional<Machine> machine(int64_t machineId);
    std::optional<RoomMachine> roomMachine(int64_t machineId);

    std::string userName(int64_t userId);
    int64_t crystal(int64_t userId);
    // Takes `amount` coins when the user has that many; false (and nothing taken) otherwise.
    bool takeCoins(int64_t userId, int64_t amount, const std::string& now);

    int64_t openRound(int64_t userId, const RoomMachine& machine, int64_t cost,
                      const std::string& now);
    // `replay` is the round's path as JSON text; empty: none kept.
    void closeRound(int64_t roundId, bool won, const std::string& now,
                    const std::string& replay = {});
    // Rounds a stopped server left open count as lost, so they can be appealed.
    int closeUnfinishedRounds(const std::string& now);
    // The same for one machine, which this server has taken over from another; the rounds
    // it closed, so their players can be told.
    struct ClosedRound {
        int64_t roundId = 0;
        int64_t userId = 0;
    };
    std::vector<ClosedRound> closeUnfinishedRounds(const std::string& now, int64_t machineId);

    // A cluster's shared state on PostgreSQL (ClusterStore.cpp; the tables are made by
    // MachineLeases). One message of a room's log, and the newest `count` of a room's,
    // oldest first.
    struct RoomLogRow {
        int64_t seq = 0;
        std::optional<int64_t> to;
        std::string message;  // JSON text
    };
    void appendRoomLog(int64_t machineId, const RoomLogRow& row);
    std::vector<RoomLogRow> roomLog(int64_t machineId, int64_t count);
    // Whether `owner`'s lease of the machine runs now, by the database's clock.
    bool holdsLease(int64_t machineId, const std::string& owner);
    std::optional<Round> round(int64_t roundId);
    void setItemStatus(int64_t roundId, const std::string& itemStatus, const std::string& now);
    // The user's finished rounds, newest first; `offset` and `count` page them.
    std::vector<ActionRecord> actionRecords(int64_t userId, bool wonOnly, int64_t offset,
                                            int64_t count);
    // A won round the user did not play (an appeal granted the doll): held for them.
    int64_t grantDoll(const Round& appealed, const std::string& now);
    // Gives a round's coins back, recorded as a score detail of the game.
    void refundRound(const Round& round, const std::string& now);
    int64_t roundCost(int64_t roundId);

    int64_t addAccusation(const Accusation& accusation, const std::string& now);
    // The user's reports, newest first.
    std::vector<Accusation> accusations(int64_t userId);

    // The user redeems the invitation code of `friendId` (that friend's user id): each of the
    // two gets `reward` coins with a score detail, DIS_CODE for the user and DIS_CODEE for the
    // friend. A user redeems one code in all; the table's uniqueness decides, so two redemptions
    // at once cannot both pay. Whole or not at all.
    // The friend is rewarded only once the user has started a round of their own, and at
    // most `rewardsPerDay` times a day (`now`'s date); until then the reward waits (see
    // payWaitingInvitation). Two users cannot redeem each other's codes.
    InvitationOutcome redeemInvitation(int64_t userId, int64_t friendId, int64_t reward,
                                       int64_t rewardsPerDay, const std::string& now);
    // Pays the friend of the user's waiting invitation when the user has played and the
    // friend has room in the day's rewards; true when it paid.
    bool payWaitingInvitation(int64_t userId, int64_t reward, int64_t rewardsPerDay,
                              const std::string& now);

    // False, and nothing written, when a code of that name (in any case) exists.
    bool addPromCode(const PromCode& code);
    std::optional<PromCode> promCode(const std::string& code);
    // Once per user, within the code's expiry and its uses: the coins with a PROM_CODE score
    // detail and the use, whole or not at all. `now` is "yyyy-MM-dd HH:mm:ss".
    PromRedemption redeemPromCode(int64_t userId, const std::string& code, const std::string& now);

    // `secret` is the order's one-time payment secret; only its digest is kept.
    void addOrder(const Order& order, const std::string& secret);
    std::optional<Order> order(const std::string& orderId);
    // Pays the order once, for whoever holds its payment secret (any other secret reads as
    // no such order): the coins and the score detail of its kind, a first-charge pack
    // marked as bought, or a postage credit. Whole or not at all.
    Confirmation confirmOrder(const std::string& orderId, const std::string& secret,
                              const std::string& now);
    // Whether the user has bought the first-charge pack for themselves.
    bool boughtFirstCharge(int64_t userId, int64_t packId);
    // The user's score details, newest first; `offset` and `count` page them.
    std::vector<ScoreDetail> scoreDetails(int64_t userId, int64_t offset, int64_t count);
    // The first-charge packs the user has bought, in the order they were bought.
    std::vector<ScoreDetail> firstChargeDetails(int64_t userId);

    void addPayOtherRequest(const PayOtherRequest& request);
    std::optional<PayOtherRequest> payOtherRequest(const std::string& payOrder);

    // A postage payment and a single-doll shipment that waits for one are paired in the
    // order they came, whichever came first: the oldest waiting shipment takes a new
    // credit, a new shipment takes the oldest unused credit, and a shipment paired so
    // becomes "SEND". Returns the shipment as stored (with its id and state).
    Shipment addShipment(const Shipment& shipment, const std::string& now);
    std::optional<Shipment> shipment(int64_t shipmentId);
    // The newest shipment that holds the record, replaced ones left out.
    std::optional<Shipment> shipmentOfRecord(int64_t actionId);
    // Marks the user's shipments still waiting for postage that hold any of the records as
    // replaced, so a postage payment pays the request that took their place.
    void replaceWaitingShipments(int64_t userId, const std::vector<int64_t>& actionIds,
                                 const std::string& now);
    // A paid shipment has left: "DONE" with its tracking number, its records "POST".
    void postShipment(int64_t shipmentId, const std::string& expressId, const std::string& now);
    int64_t unusedPostageCredits(int64_t userId);
    // The newest posted shipment with this tracking number, and when it left.
    struct PostedShipment {
        Shipment shipment;
        std::string postedAt;
    };
    std::optional<PostedShipment> postedShipment(const std::string& expressId);

    // What makes play fair and spending bounded: the guarantee, the fairness counts, the
    // spending limit, results the player never saw, replays and the consolation offer
    // (FairPlayStore.cpp). Only rounds played count for the guarantee and the counts: a
    // granted doll or a consolation is no round, and a lost round whose appeal was settled
    // for the player (refunded or granted) is neither won nor lost.

    // The user's lost rounds in a row on the doll's machines since their last won round.
    int64_t lossesInARow(int64_t userId, int64_t dollId);

    struct MachineDay {
        int64_t wins = 0;
        int64_t rounds = 0;
    };
    // The machine's finished rounds started on `date` ("yyyy-MM-dd", local), bots' too.
    MachineDay machineDay(int64_t machineId, const std::string& date);

    struct SpendLimit {
        int64_t dailyLimit = kNoLimit;
        std::optional<int64_t> pendingLimit;  // a raise or removal (kNoLimit) that waits
        std::time_t pendingAt = 0;            // when it takes effect
    };
    static constexpr int64_t kNoLimit = -1;
    // The limit in force at `now`; a pending change due by then is taken into force first.
    SpendLimit spendLimit(int64_t userId, std::time_t now, const std::string& nowText);
    void setSpendLimit(int64_t userId, const SpendLimit& limit, const std::string& now);
    // The coins the user's rounds started on `date` cost, refunded ones left out.
    int64_t spentOn(int64_t userId, const std::string& date);

    // The round's result reached the player's message stream.
    void markDelivered(int64_t roundId);
    struct UndeliveredRound {
        int64_t roundId = 0;
        int64_t dollId = 0;
        std::string dollName;
        int64_t machineId = 0;
        std::string isSuccess;
        std::string gmtCreate;
    };
    // The user's newest finished round whose result never reached their stream and that
    // was not reported yet; it and every older such round count as reported from now on.
    std::optional<UndeliveredRound> takeUndeliveredRound(int64_t userId);
    // The round's replay as stored (JSON text); none for a round that kept none.
    std::optional<std::string> roundReplay(int64_t roundId);

    // The offer of a lost round: "OPEN" until bought ("TAKEN") or until the player finishes
    // another round ("REPLACED"), so a player has one open offer at most.
    struct Consolation {
        int64_t roundId = 0;
        int64_t userId = 0;
        int64_t dollId = 0;
        std::string dollName;
        int64_t machineId = 0;
        int64_t priceCents = 0;
        std::time_t expiresAt = 0;
        std::string status;
    };
    // Replaces the user's open offers by this one.
    void offerConsolation(int64_t roundId, int64_t userId, int64_t priceCents,
                          std::time_t expiresAt, const std::string& now);
    // Marks the user's open offers replaced: they finished another round.
    void replaceConsolations(int64_t userId, const std::string& now);
    std::optional<Consolation> consolation(int64_t roundId);
    std::optional<Consolation> openConsolation(int64_t userId);
    // The user's newest finished round played on the machine.
    std::optional<Round> lastPlayedRound(int64_t userId, int64_t machineId);

    struct Appeal {
        int64_t accusationId = 0;
        int64_t userId = 0;
        std::optional<int64_t> accType;
        std::string userQQ;
        std::optional<int64_t> userPhone;
        std::string reason;
        std::string gmtCreate;
    };
    std::vector<Appeal> appeals(int64_t roundId);

  private:
    Database& db_;
    const Catalogue& catalogue_;
    int transactionDepth_ = 0;

    void migrate();
    void schema(const std::string& sql);
    void createVersion1();
    void migrateToVersion2();
    void migrateToVersion3();
    void migrateToVersion4();
    void migrateToVersion5();
    void migrateToVersion6();
    void migrateToVersion7();
    void migrateToVersion8();
    bool userExists(int64_t userId);
    // Adds coins to the user's balance with the score detail that says why.
    void creditCoins(int64_t userId, int64_t coins, const std::string& eventType,
                     int64_t eventTypeId, const std::string& now);
    // The consolation order is paid: the doll as a new won record, once.
    Confirmation takeConsolation(const Order& order, const std::string& now);
    void markSent(int64_t shipmentId, const std::string& now);
    void addPostageCredit(int64_t userId, const std::string& orderId, const std::string& now);
    void seedDemoCatalogue();
    std::optional<User> readUser(Statement& s);
};

}  // namespace pelora::server
