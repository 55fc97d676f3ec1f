/*
 * Keeps the server's state in SQL tables: users and their tokens, coin balances and history,
 * rounds, appeals, codes, orders and shipments. The constructor brings the schema up to date
 * before other methods can run. Work that must hold together runs in a Transaction, which nests
 * through the shared transactionDepth_ and rolls back unless commit is called. Rules such as "pay
 * once" rest on a UNIQUE constraint or a guarded UPDATE, whose outcome is read from changes()
 * straight after the statement. Callers pass the time in, as text for the gmt columns and as
 * seconds where ages are compared.
 */
#include "server/Store.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/DemoCatalogue.h"
#include "server/Tokens.h"

namespace pelora::server {

namespace {

// Every user owns these records from creation; the app reads only "crystal", but a
// player's history of the others must exist for the records screens to come.
std::vector<std::pair<std::string, int64_t>> defaultScores(int64_t startCoins) {
    // startCoins goes to "crystal", the balance that crystal() reads and takeCoins lowers.
    // createUser inserts the entries in this order, so scores(), sorted by score_id, returns them
    // in it too. A type listed twice would break the UNIQUE (user_id, score_type) constraint and
    // make createUser fail.
    return {{"exp", 0},
            {"level", 1},
            {"A", 0},
            {"crystal", startCoins},
            {"mapLevel", 1},
            {"rankPoint", 0},
            {"hungerLast", 100},
            {"attractivePeopleLast", 0}};
}

// Builds the text kept in shipments.action_ids: {12, 7} becomes "12,7" and an empty list an empty
// text. There are no spaces and no outer commas; shipmentOfRecord adds the outer ones itself when
// it searches.
std::string joinIds(const std::vector<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) {
        if (!out.empty()) {
            out += ',';
        }
        out += std::to_string(id);
    }
    return out;
}

// The inverse of joinIds. For "12,7" the first comma is at 2, giving 12; start becomes 3, no comma
// follows, so end is the size, 4, and the piece is 7; start is then 5 and the loop ends. Text that
// is not a number makes stoll throw.
std::vector<int64_t> splitIds(const std::string& text) {
    std::vector<int64_t> ids;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ids.push_back(std::stoll(text.substr(start, end - start)));
        start = end + 1;
    }
    return ids;
}

}  // namespace

// The outermost transaction takes the write lock at once (IMMEDIATE): one that reads first
// and writes later could meet another writer (the sqlite3 shell) half-way and fail where
// waiting would have done.
Store::Transaction::Transaction(Store& store) : store_(store) {
    if (store_.transactionDepth_ == 0) {
        store_.db_.exec("BEGIN IMMEDIATE");
    } else {
        // SQLite has no nested BEGIN, so an inner transaction is a savepoint. The name carries the
        // depth, "nested1" inside the outermost transaction and "nested2" inside that, so open
        // savepoints have different names.
        savepoint_ = "nested" + std::to_string(store_.transactionDepth_);
        store_.db_.exec("SAVEPOINT " + savepoint_);
    }
    // Raised only after the exec has succeeded: if it throws, the constructor fails, no destructor
    // runs to lower the count, and a later transaction would take itself for a nested one.
    ++store_.transactionDepth_;
}

Store::Transaction::~Transaction() {
    // Lowered whether or not the transaction was committed, to match the constructor. Transactions
    // must therefore end in the reverse order of their start, which local variables ensure.
    --store_.transactionDepth_;
    if (done_) {
        return;
    }
    // A destructor may run while another exception is unwinding, and one that throws ends the
    // process, so a failed rollback is swallowed here.
    try {
        if (savepoint_.empty()) {
            store_.db_.exec("ROLLBACK");
        } else {
            // ROLLBACK TO undoes the work since the savepoint but leaves the savepoint open;
            // RELEASE then removes it. The outer transaction goes on with its own earlier writes
            // intact.
            store_.db_.exec("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
        }
    } catch (...) {
    }
}

void Store::Transaction::commit() {
    // Releasing a savepoint hands its writes to the outer transaction, which can still undo them;
    // only the outermost COMMIT makes them last. done_ is set afterwards, so if the statement
    // throws, the destructor still rolls back.
    store_.db_.exec(savepoint_.empty() ? std::string("COMMIT") : "RELEASE " + savepoint_);
    done_ = true;
}

Store::Store(Database& db, const Catalogue& catalogue) : db_(db), catalogue_(catalogue) {
    // An exception from here leaves no Store at all, so the other methods can count on the newest
    // schema.
    migrate();
}

void Store::migrate() {
    // A new SQLite file reports user_version 0, which is how a fresh database is recognised. The
    // variable keeps the starting version throughout: a file at 5 skips the first five steps and
    // runs 6, 7 and 8.
    int version = db_.userVersion();
    if (version > kSchemaVersion) {
        throw std::runtime_error("the database has schema version " + std::to_string(version) +
                                 ", newer than this server's " + std::to_string(kSchemaVersion) +
                                 "; use a newer server");
    }
    if (version == kSchemaVersion) {
        return;
    }
    // Each step moves the schema up by one version; add the next step below the last one
    // and raise kSchemaVersion. All steps run in one transaction, so a start that fails
    // half-way leaves the file as it was.
    Transaction t(*this);
    if (version < 1) {
        createVersion1();
    }
    if (version < 2) {
        migrateToVersion2();
    }
    if (version < 3) {
        migrateToVersion3();
    }
    if (version < 4) {
        migrateToVersion4();
    }
    if (version < 5) {
        migrateToVersion5();
    }
    if (version < 6) {
        migrateToVersion6();
    }
    if (version < 7) {
        migrateToVersion7();
    }
    if (version < 8) {
        migrateToVersion8();
    }
    // Seeded once, into the newest schema, so the catalogue never has to fit an older one.
    if (version == 0) {
        seedDemoCatalogue();
    }
    // user_version is part of the database file and follows the transaction, so the new schema and
    // its number take effect together or not at all.
    db_.setUserVersion(kSchemaVersion);
    t.commit();
}

// A fresh file starts here and passes through the later steps as well, so this text must go on
// describing version 1: migrateToVersion2, for one, needs dolls.biz_type as it stands. A change
// made here would not reach existing files. The insert into sqlite_sequence comes last because
// SQLite creates that table with the first AUTOINCREMENT table. UNIQUE on third_uid lets many
// NULLs stand side by side, which createUser relies on.
void Store::createVersion1() {
    db_.exec(R"(
        CREATE TABLE config (
            config_id TEXT PRIMARY KEY,
            config_type TEXT NOT NULL,
            config_content TEXT NOT NULL,
            position INTEGER NOT NULL);
        CREATE TABLE users (
            user_id INTEGER PRIMARY KEY AUTOINCREMENT,
            third_uid TEXT UNIQUE,
            name TEXT NOT NULL,
            icon_url TEXT NOT NULL,
            gender TEXT NOT NULL,
            platform TEXT NOT NULL,
            client_version TEXT NOT NULL,
            gmt_create TEXT NOT NULL,
            gmt_modify TEXT NOT NULL);
        CREATE TABLE tokens (
            token_digest TEXT PRIMARY KEY,
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            gmt_create TEXT NOT NULL);
        CREATE TABLE scores (
            score_id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            score_type TEXT NOT NULL,
            score_value INTEGER NOT NULL,
            gmt_create TEXT NOT NULL,
            gmt_modify TEXT NOT NULL,
            UNIQUE (user_id, score_type));
        CREATE TABLE dolls (
            doll_id INTEGER PRIMARY KEY AUTOINCREMENT,
            name TEXT NOT NULL,
            img TEXT NOT NULL,
            img_detail TEXT NOT NULL,
            item_img TEXT NOT NULL,
            intro TEXT NOT NULL,
            tag TEXT NOT NULL,
            price INTEGER NOT NULL,
            take_cry INTEGER NOT NULL,
            weight INTEGER NOT NULL,
            biz_type INTEGER NOT NULL);
        CREATE TABLE machines (
            machine_id INTEGER PRIMARY KEY AUTOINCREMENT,
            doll_id INTEGER NOT NULL REFERENCES dolls(doll_id),
            machine_status TEXT NOT NULL);
        -- Ids that look like ids: the first user is 10001, machines start at 2001.
        INSERT INTO sqlite_sequence (name, seq) VALUES ('users', 10000), ('machines', 2000);
    )");
}

// The order carries the values across: they are copied before the old column is dropped, and it is
// dropped before the rename, which needs the name free. dolls() leaves bizType unset where the
// column is NULL.
void Store::migrateToVersion2() {
    // A doll may belong to no group at all, which the app reads as its first group; the
    // column loses its NOT NULL and keeps every value it had.
    db_.exec(R"(
        ALTER TABLE dolls ADD COLUMN biz_group INTEGER;
        UPDATE dolls SET biz_group = biz_type;
        ALTER TABLE dolls DROP COLUMN biz_type;
        ALTER TABLE dolls RENAME COLUMN biz_group TO biz_type;
    )");
}

// is_success is text with three values in this code: PLAYING until the round ends, then SUCCESS or
// FAIL. The index on (user_id, round_id) suits actionRecords, which lists one user's rounds from
// the newest down. In a fresh file the dolls table is still empty at this point, so the loop below
// changes no rows; seedDemoCatalogue fills it after the last step.
void Store::migrateToVersion3() {
    // Rounds and reports arrive; a doll learns whether its lost rounds offer a consolation.
    db_.exec(R"(
        ALTER TABLE dolls ADD COLUMN consolation INTEGER NOT NULL DEFAULT 0;
        CREATE TABLE rounds (
            round_id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            machine_id INTEGER NOT NULL REFERENCES machines(machine_id),
            doll_id INTEGER NOT NULL REFERENCES dolls(doll_id),
            cost INTEGER NOT NULL,
            is_success TEXT NOT NULL,
            item_status TEXT NOT NULL,
            gmt_create TEXT NOT NULL,
            gmt_modify TEXT NOT NULL);
        CREATE INDEX rounds_by_user ON rounds (user_id, round_id);
        CREATE TABLE accusations (
            accusation_id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            foreign_id INTEGER NOT NULL,
            foreign_type TEXT NOT NULL,
            acc_type INTEGER,
            user_qq TEXT NOT NULL,
            user_phone INTEGER,
            reason TEXT NOT NULL,
            gmt_create TEXT NOT NULL);
    )");
    // An older file's dolls are the demo catalogue's as they were seeded; they take the
    // catalogue's consolation marks by picture name.
    for (const Catalogue::Doll& doll : catalogue_.dolls()) {
        // Dolls without a consolation price need no update, as the new column defaults to 0.
        if (doll.consolationCents > 0) {
            db_.prepare("UPDATE dolls SET consolation = 1 WHERE img = ?").bind(1, doll.img).run();
        }
    }
}

// In postage_credits a NULL shipment_id means the credit is unspent. UNIQUE on that column still
// allows many NULLs but ties at most one credit to a shipment, and UNIQUE on order_id lets an
// order yield one credit. Likewise pay_order is NULL for an order that answers no request, since a
// foreign key skips NULL but would refuse an empty text.
void Store::migrateToVersion4() {
    // Payments arrive. An order is paid once (its status goes from OPEN to PAID in one
    // statement); a score detail remembers each credit, and the first-charge packs a user
    // bought for themselves are their DEPOSIT details of those packs.
    db_.exec(R"(
        CREATE TABLE pay_other_requests (
            pay_order TEXT PRIMARY KEY,
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            memo TEXT NOT NULL,
            gmt_create TEXT NOT NULL);
        CREATE TABLE orders (
            order_id TEXT PRIMARY KEY,
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            kind TEXT NOT NULL CHECK (kind IN ('DEPOSIT', 'PAY_OTHER')),
            pay_type TEXT NOT NULL,
            product_id TEXT NOT NULL,
            pack_id INTEGER NOT NULL,
            price_cents INTEGER NOT NULL,
            coins INTEGER NOT NULL,
            pay_order TEXT REFERENCES pay_other_requests(pay_order),
            status TEXT NOT NULL CHECK (status IN ('OPEN', 'PAID')),
            gmt_create TEXT NOT NULL,
            gmt_paid TEXT);
        CREATE TABLE score_details (
            detail_id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            event_type TEXT NOT NULL,
            event_type_id INTEGER NOT NULL,
            award_value INTEGER NOT NULL,
            order_id TEXT REFERENCES orders(order_id),
            gmt_create TEXT NOT NULL);
        CREATE INDEX score_details_by_user ON score_details (user_id, detail_id);
        CREATE TABLE shipments (
            shipment_id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            action_ids TEXT NOT NULL,
            receiver_name TEXT NOT NULL,
            receiver_phone TEXT NOT NULL,
            receiver_add TEXT NOT NULL,
            postage INTEGER NOT NULL,
            send_status TEXT NOT NULL,
            gmt_create TEXT NOT NULL,
            gmt_modify TEXT NOT NULL);
        CREATE TABLE postage_credits (
            credit_id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            order_id TEXT NOT NULL UNIQUE REFERENCES orders(order_id),
            shipment_id INTEGER UNIQUE REFERENCES shipments(shipment_id),
            gmt_create TEXT NOT NULL);
    )");
}

// SQLite adds a NOT NULL column only with a default that is not NULL. Earlier shipments thus get
// an empty number, and postShipment fills it in.
void Store::migrateToVersion5() {
    // Shipments leave with a courier's tracking number.
    db_.exec("ALTER TABLE shipments ADD COLUMN express_id TEXT NOT NULL DEFAULT ''");
}

// code compares without regard to ASCII case (NOCASE), for lookups as well as for the UNIQUE test,
// so "Abc" and "ABC" are one code. max_uses may be NULL, meaning no limit: a CHECK that comes out
// NULL passes.
void Store::migrateToVersion6() {
    // Invitation and welfare codes. Each redemption is a row that a UNIQUE constraint allows
    // once (one invitation per user, one use of a code per user), written in the same
    // transaction as the coins, so a second request at the same moment cannot pay twice.
    db_.exec(R"(
        CREATE TABLE invitations (
            invitation_id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER NOT NULL UNIQUE REFERENCES users(user_id),
            friend_id INTEGER NOT NULL REFERENCES users(user_id),
            gmt_create TEXT NOT NULL,
            CHECK (friend_id != user_id));
        CREATE INDEX invitations_by_friend ON invitations (friend_id);
        CREATE TABLE prom_codes (
            prom_id INTEGER PRIMARY KEY AUTOINCREMENT,
            code TEXT NOT NULL UNIQUE COLLATE NOCASE,
            coins INTEGER NOT NULL CHECK (coins > 0),
            text TEXT NOT NULL,
            expires TEXT,
            max_uses INTEGER CHECK (max_uses > 0),
            uses INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE prom_code_uses (
            use_id INTEGER PRIMARY KEY AUTOINCREMENT,
            prom_id INTEGER NOT NULL REFERENCES prom_codes(prom_id),
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            gmt_create TEXT NOT NULL,
            UNIQUE (prom_id, user_id));
    )");
    // addPromCode runs here against the version 6 tables, before the later steps. If a later step
    // adds a prom_codes column and addPromCode names it, this step would fail on a fresh file and
    // would need its own INSERT.
    PromCode welcome;
    welcome.code = DemoCatalogue::kWelfareCode;
    welcome.coins = DemoCatalogue::kWelfareCoins;
    welcome.text = DemoCatalogue::kWelfareText;
    addPromCode(welcome);
}

// consolation_of and consolation_round have no default because SQLite, with foreign keys on,
// accepts an added REFERENCES column only if it defaults to NULL. The unique index on
// consolation_of allows one consolation per lost round, while NULLs do not collide. Refunds are
// recognised by sign: openRound books a cost of 30 as -30 and refundRound books +30, so a GAME
// detail above zero marks its round as refunded.
void Store::migrateToVersion7() {
    // Fair play arrives. A doll has a guarantee and a consolation price (its lost rounds
    // offer a consolation exactly when it has one, so the old mark goes); a round knows how
    // it came to be (played, granted by an appeal, bought as a consolation), how an appeal
    // was settled, whether its result reached the player and its replay.
    db_.exec(R"(
        ALTER TABLE dolls ADD COLUMN guarantee_at INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE dolls ADD COLUMN consolation_cents INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE rounds ADD COLUMN source TEXT NOT NULL DEFAULT 'PLAY'
            CHECK (source IN ('PLAY', 'GRANT', 'CONSOLATION'));
        ALTER TABLE rounds ADD COLUMN settlement TEXT NOT NULL DEFAULT ''
            CHECK (settlement IN ('', 'REFUND', 'GRANT'));
        ALTER TABLE rounds ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE rounds ADD COLUMN reported INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE rounds ADD COLUMN replay TEXT;
        ALTER TABLE rounds ADD COLUMN consolation_of INTEGER REFERENCES rounds(round_id);
        CREATE UNIQUE INDEX rounds_consolation_of ON rounds (consolation_of);
        CREATE INDEX rounds_by_user_doll ON rounds (user_id, doll_id, round_id);
        CREATE INDEX rounds_by_machine ON rounds (machine_id, gmt_create);
        CREATE TABLE spend_limits (
            user_id INTEGER PRIMARY KEY REFERENCES users(user_id),
            daily_limit INTEGER NOT NULL CHECK (daily_limit = -1 OR daily_limit > 0),
            pending_limit INTEGER CHECK (pending_limit IS NULL OR pending_limit = -1
                                         OR pending_limit > 0),
            pending_at INTEGER,
            gmt_modify TEXT NOT NULL);
        CREATE TABLE consolations (
            round_id INTEGER PRIMARY KEY REFERENCES rounds(round_id),
            user_id INTEGER NOT NULL REFERENCES users(user_id),
            price_cents INTEGER NOT NULL CHECK (price_cents > 0),
            expires_at INTEGER NOT NULL,
            status TEXT NOT NULL CHECK (status IN ('OPEN', 'REPLACED', 'TAKEN')),
            order_id TEXT UNIQUE REFERENCES orders(order_id),
            gmt_create TEXT NOT NULL,
            gmt_modify TEXT NOT NULL);
        CREATE INDEX consolations_by_user ON consolations (user_id, status);
        ALTER TABLE orders ADD COLUMN consolation_round INTEGER
            REFERENCES consolations(round_id);
        -- Whatever an older file holds was shown long ago: nothing to report after sign-in.
        UPDATE rounds SET delivered = 1;
        -- A refund is a score detail of its round. (Which won record an older appeal
        -- granted was never written down; those stay played rounds.)
        UPDATE rounds SET settlement = 'REFUND' WHERE round_id IN (SELECT event_type_id
            FROM score_details WHERE event_type = 'GAME' AND award_value > 0);
    )");
    // An older file's dolls are the demo catalogue's as they were seeded; they take its
    // guarantees and prices by picture name.
    for (const Catalogue::Doll& doll : catalogue_.dolls()) {
        // Every catalogue doll is written, not just those with a price, so both values follow the
        // catalogue. A doll whose picture name is not in it keeps the defaults of 0.
        db_.prepare("UPDATE dolls SET guarantee_at = ?, consolation_cents = ? WHERE img = ?")
            .bind(1, doll.guaranteeAt)
            .bind(2, doll.consolationCents)
            .bind(3, doll.img)
            .run();
    }
    // migrateToVersion3 adds this column, so a fresh file gains and loses it within one upgrade;
    // it cannot be taken out of the earlier step, since files at versions 3 to 6 have it.
    db_.exec("ALTER TABLE dolls DROP COLUMN consolation");
}

// Without the UPDATE, last_used would be 0 and userForToken, given an idle limit, would delete the
// older tokens at their next use. Older invitations take the default 'PAID' with their creation
// time as the reward time, so payWaitingInvitation passes them over; redeemInvitation writes
// 'WAITING' explicitly for new ones.
void Store::migrateToVersion8() {
    // Sign-ins and payments need proof. A token knows when it was last used (an older one
    // counts from the upgrade); an order keeps the digest of its payment secret (an older
    // open order has none and cannot be confirmed: its buyer opens a new one); the sandbox
    // keeps its WeChat accounts and their access tokens; an invitation knows whether the
    // friend's reward is paid or waits for the redeemer's first round.
    db_.exec(R"(
        ALTER TABLE tokens ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0;
        UPDATE tokens SET last_used = CAST(strftime('%s', 'now') AS INTEGER);
        ALTER TABLE orders ADD COLUMN secret_digest TEXT;
        CREATE TABLE wechat_accounts (
            third_uid TEXT PRIMARY KEY,
            secret_digest TEXT NOT NULL,
            gmt_create TEXT NOT NULL);
        CREATE TABLE wechat_tokens (
            token_digest TEXT PRIMARY KEY,
            third_uid TEXT NOT NULL REFERENCES wechat_accounts(third_uid),
            expires_at INTEGER NOT NULL);
        ALTER TABLE invitations ADD COLUMN friend_reward TEXT NOT NULL DEFAULT 'PAID'
            CHECK (friend_reward IN ('PAID', 'WAITING'));
        ALTER TABLE invitations ADD COLUMN gmt_rewarded TEXT;
        UPDATE invitations SET gmt_rewarded = gmt_create;
    )");
}

void Store::seedDemoCatalogue() {
    // Raised before use, so the first item gets position 1. configItems sorts by it, and setConfig
    // continues from the highest.
    int64_t position = 0;
    for (const DemoCatalogue::ConfigItem& item : DemoCatalogue::configItems()) {
        db_.prepare("INSERT INTO config VALUES (?, 'MobileConfig', ?, ?)")
            .bind(1, item.configId)
            .bind(2, item.configContent)
            .bind(3, ++position)
            .run();
    }
    // A doll keeps its catalogue id, so the app's local catalogue and the doll list name
    // a doll alike; machines are numbered in the catalogue's order from 2001.
    for (const Catalogue::Doll& doll : catalogue_.dolls()) {
        // The doll row goes in before its machines, whose doll_id refers to it. A doll without a
        // bizType is stored with NULL, through the optional form of bind.
        db_.prepare(
               "INSERT INTO dolls (doll_id, name, img, img_detail, item_img, intro, tag, price,"
               " take_cry, weight, biz_type, guarantee_at, consolation_cents)"
               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, doll.dollId)
            .bind(2, doll.name)
            .bind(3, doll.img)
            .bind(4, doll.imgDetail)
            .bind(5, doll.itemImg)
            .bind(6, doll.intro)
            .bind(7, doll.tag)
            .bind(8, doll.price)
            .bind(9, doll.takeCry)
            .bind(10, doll.weight)
            .bind(11, doll.bizType)
            .bind(12, doll.guaranteeAt)
            .bind(13, doll.consolationCents)
            .run();
        // A doll gets one machine per listed status, and none if the list is empty.
        for (const std::string& status : doll.machineStatuses) {
            db_.prepare("INSERT INTO machines (doll_id, machine_status) VALUES (?, ?)")
                .bind(1, doll.dollId)
                .bind(2, status)
                .run();
        }
    }
}

std::vector<Store::ConfigItem> Store::configItems(const std::string& configType,
                                                  const std::string& configId) {
    // An empty id asks for every item of the type, as the app does at start.
    Statement s = db_.prepare(
        "SELECT config_id, config_type, config_content FROM config"
        " WHERE config_type = ? AND (? = '' OR config_id = ?) ORDER BY position, config_id");
    // Each plain ? is a parameter of its own, so the id is bound twice: number 2 is tested for
    // being empty, number 3 is compared with config_id.
    s.bind(1, configType).bind(2, configId).bind(3, configId);
    std::vector<ConfigItem> items;
    while (s.step()) {
        items.push_back({s.columnText(0), s.columnText(1), s.columnText(2)});
    }
    return items;
}

// A new id goes to the end: with a highest position of 7 it gets 8, and in an empty table COALESCE
// makes it 1. An id that exists keeps its type and position, and just its content changes.
void Store::setConfig(const std::string& configId, const std::string& configContent) {
    db_.prepare(
           "INSERT INTO config VALUES (?, 'MobileConfig', ?,"
           " (SELECT COALESCE(MAX(position), 0) + 1 FROM config))"
           " ON CONFLICT (config_id) DO UPDATE SET config_content = excluded.config_content")
        .bind(1, configId)
        .bind(2, configContent)
        .run();
}

// The user and the starting scores are written in one transaction, so a user without a balance row
// cannot be left behind. A third_uid that is already taken breaks the UNIQUE constraint: run()
// throws and nothing is kept.
Store::User Store::createUser(const Profile& profile, int64_t startCoins, const std::string& now) {
    Transaction t(*this);
    // NULLIF turns an empty third_uid into NULL. Stored as empty text, the second user without one
    // would collide with the first.
    Statement insert = db_.prepare(
        "INSERT INTO users (third_uid, name, icon_url, gender, platform, client_version,"
        " gmt_create, gmt_modify) VALUES (NULLIF(?, ''), ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, profile.thirdUid)
        .bind(2, profile.name)
        .bind(3, profile.iconUrl)
        .bind(4, profile.gender)
        .bind(5, profile.platform)
        .bind(6, profile.clientVersion)
        .bind(7, now)
        .bind(8, now)
        .run();
    // The id must be read before the loop, because each insert into scores changes what
    // lastInsertId returns.
    User user{db_.lastInsertId(), profile, now, now};
    for (const auto& [type, value] : defaultScores(startCoins)) {
        db_.prepare(
               "INSERT INTO scores (user_id, score_type, score_value, gmt_create, gmt_modify)"
               " VALUES (?, ?, ?, ?, ?)")
            .bind(1, user.userId)
            .bind(2, type)
            .bind(3, value)
            .bind(4, now)
            .bind(5, now)
            .run();
    }
    t.commit();
    return user;
}

// Reads at most one row, by position. The caller's SELECT must give user_id, the six profile
// fields in the order of Profile, then gmt_create and gmt_modify, and its parameters must be bound
// already.
std::optional<Store::User> Store::readUser(Statement& s) {
    if (!s.step()) {
        return std::nullopt;
    }
    User user;
    user.userId = s.columnInt(0);
    user.profile = {s.columnText(1), s.columnText(2), s.columnText(3),
                    s.columnText(4), s.columnText(5), s.columnText(6)};
    user.gmtCreate = s.columnText(7);
    user.gmtModify = s.columnText(8);
    return user;
}

// COALESCE gives a missing third_uid back as empty text, the reverse of what createUser does when
// it stores one.
std::optional<Store::User> Store::userByThirdUid(const std::string& thirdUid) {
    Statement s = db_.prepare(
        "SELECT user_id, COALESCE(third_uid, ''), name, icon_url, gender, platform,"
        " client_version, gmt_create, gmt_modify FROM users WHERE third_uid = ?");
    s.bind(1, thirdUid);
    return readUser(s);
}

// Touches the name, icon and gender alone; third_uid, platform and client version stay as
// createUser stored them. An unknown user changes no row and raises no error.
void Store::updateProfile(int64_t userId, const Profile& profile, const std::string& now) {
    db_.prepare(
           "UPDATE users SET name = ?, icon_url = ?, gender = ?, gmt_modify = ?"
           " WHERE user_id = ?")
        .bind(1, profile.name)
        .bind(2, profile.iconUrl)
        .bind(3, profile.gender)
        .bind(4, now)
        .bind(5, userId)
        .run();
}

// The table gets only the token's digest, so the returned text is the one chance to hand the token
// out. now and at should name the same moment: the first is kept as text, the second starts the
// idle clock that userForToken checks.
std::string Store::issueToken(int64_t userId, const std::string& now, std::time_t at) {
    std::string token = Tokens::generate();
    db_.prepare(
           "INSERT INTO tokens (token_digest, user_id, gmt_create, last_used) VALUES (?, ?, ?, ?)")
        .bind(1, Tokens::digest(token))
        .bind(2, userId)
        .bind(3, now)
        .bind(4, static_cast<int64_t>(at))
        .run();
    return token;
}

// Looks the token up by digest and returns its user, or nothing for an empty, unknown or idle
// token. An idleSeconds of 0 or less switches the idle limit off. The limit is tested before
// last_used is renewed; the other way round, an idle token would revive itself.
std::optional<int64_t> Store::userForToken(const std::string& token, std::time_t at,
                                           std::time_t idleSeconds) {
    if (token.empty()) {
        return std::nullopt;
    }
    const std::string digest = Tokens::digest(token);
    // A user removed by hand takes its tokens with it, whatever the foreign keys allowed.
    Statement s = db_.prepare(
        "SELECT t.user_id, t.last_used FROM tokens t JOIN users u ON u.user_id = t.user_id"
        " WHERE t.token_digest = ?");
    s.bind(1, digest);
    if (!s.step()) {
        return std::nullopt;
    }
    const int64_t userId = s.columnInt(0);
    const int64_t lastUsed = s.columnInt(1);
    // The limit itself still passes: with idleSeconds 600 and a last use at 1000, a request at
    // 1600 is accepted and one at 1601 deletes the token.
    if (idleSeconds > 0 && at - lastUsed > idleSeconds) {
        db_.prepare("DELETE FROM tokens WHERE token_digest = ?").bind(1, digest).run();
        return std::nullopt;
    }
    // Written at most once a minute: a busy player's every request need not write.
    if (at - lastUsed >= 60) {
        // Because of the one-minute step the stored time can lag by up to 59 seconds: after uses
        // at 1000 and 1059 it still says 1000, and the idle limit counts from there.
        db_.prepare("UPDATE tokens SET last_used = ? WHERE token_digest = ?")
            .bind(1, static_cast<int64_t>(at))
            .bind(2, digest)
            .run();
    }
    return userId;
}

// The first secret given for a third_uid registers it; later calls must bring the same one. The
// INSERT decides which case applies, so there is no gap between looking for the account and
// creating it.
Store::WechatCheck Store::checkWechatAccount(const std::string& thirdUid, const std::string& secret,
                                             const std::string& now) {
    const std::string digest = Tokens::digest(secret);
    db_.prepare(
           "INSERT INTO wechat_accounts (third_uid, secret_digest, gmt_create) VALUES (?, ?, ?)"
           " ON CONFLICT (third_uid) DO NOTHING")
        .bind(1, thirdUid)
        .bind(2, digest)
        .bind(3, now)
        .run();
    // DO NOTHING leaves changes() at 0 when the account exists, so 1 means this call created it.
    // It has to be read before another statement writes.
    if (db_.changes() == 1) {
        return WechatCheck::Registered;
    }
    Statement s = db_.prepare("SELECT secret_digest FROM wechat_accounts WHERE third_uid = ?");
    s.bind(1, thirdUid);
    return s.step() && s.columnText(0) == digest ? WechatCheck::Matched : WechatCheck::WrongSecret;
}

// Creates the account or replaces its secret without asking for the old one. On replacement
// gmt_create stays, and the account's rows in wechat_tokens are left as they are.
void Store::setWechatSecret(const std::string& thirdUid, const std::string& secret,
                            const std::string& now) {
    db_.prepare(
           "INSERT INTO wechat_accounts (third_uid, secret_digest, gmt_create) VALUES (?, ?, ?)"
           " ON CONFLICT (third_uid) DO UPDATE SET secret_digest = excluded.secret_digest")
        .bind(1, thirdUid)
        .bind(2, Tokens::digest(secret))
        .bind(3, now)
        .run();
}

// The current time is not passed in but derived from the new expiry, taking a token to live 86400
// seconds. With expiresAt 200000 the bound is 113600, and tokens that expired before it go. A
// caller must not give a longer life than that: the bound would then lie in the future and tokens
// still alive would be deleted.
std::string Store::issueWechatToken(const std::string& thirdUid, std::time_t expiresAt) {
    // Spent tokens go as new ones come, so the table holds only the ones still alive.
    db_.prepare("DELETE FROM wechat_tokens WHERE expires_at < ?")
        .bind(1, static_cast<int64_t>(expiresAt) - 86400)
        .run();
    std::string token = Tokens::generate();
    db_.prepare("INSERT INTO wechat_tokens (token_digest, third_uid, expires_at) VALUES (?, ?, ?)")
        .bind(1, Tokens::digest(token))
        .bind(2, thirdUid)
        .bind(3, static_cast<int64_t>(expiresAt))
        .run();
    return token;
}

// The token must be known, belong to this third_uid and not have expired; its last second still
// counts. Checking does not use it up. The columns are read only when step() has found a row,
// which the order of the && terms ensures.
bool Store::wechatTokenValid(const std::string& accessToken, const std::string& thirdUid,
                             std::time_t at) {
    if (accessToken.empty()) {
        return false;
    }
    Statement s =
        db_.prepare("SELECT third_uid, expires_at FROM wechat_tokens WHERE token_digest = ?");
    s.bind(1, Tokens::digest(accessToken));
    return s.step() && s.columnText(0) == thirdUid && s.columnInt(1) >= static_cast<int64_t>(at);
}

// Sorted by score_id, the order in which createUser inserted them. An unknown user gives an empty
// list.
std::vector<Store::Score> Store::scores(int64_t userId) {
    Statement s = db_.prepare(
        "SELECT score_id, user_id, score_type, score_value, gmt_create, gmt_modify"
        " FROM scores WHERE user_id = ? ORDER BY score_id");
    s.bind(1, userId);
    std::vector<Score> out;
    while (s.step()) {
        out.push_back({s.columnInt(0), s.columnInt(1), s.columnText(2), s.columnInt(3),
                       s.columnText(4), s.columnText(5)});
    }
    return out;
}

// Reads the dolls first, heaviest weight first and ties by id, then the machines in one second
// query and hangs them onto the dolls in memory. This takes two queries however many dolls there
// are. A doll without machines is still listed, with an empty machine list.
std::vector<Store::Doll> Store::dolls() {
    std::vector<Doll> out;
    Statement s = db_.prepare(
        "SELECT doll_id, name, img, img_detail, item_img, intro, tag, price, take_cry, weight,"
        " biz_type FROM dolls ORDER BY weight DESC, doll_id");
    while (s.step()) {
        Doll d;
        d.dollId = s.columnInt(0);
        d.name = s.columnText(1);
        d.img = s.columnText(2);
        d.imgDetail = s.columnText(3);
        d.itemImg = s.columnText(4);
        d.intro = s.columnText(5);
        d.tag = s.columnText(6);
        d.price = s.columnInt(7);
        d.takeCry = s.columnInt(8);
        d.weight = s.columnInt(9);
        // columnInt reads a NULL as 0 in SQLite, which would look like a real group 0, so NULL is
        // tested first and bizType left unset.
        if (!s.columnIsNull(10)) {
            d.bizType = s.columnInt(10);
        }
        out.push_back(std::move(d));
    }
    Statement m =
        db_.prepare("SELECT machine_id, doll_id, machine_status FROM machines ORDER BY machine_id");
    while (m.step()) {
        Machine machine{m.columnInt(0), m.columnInt(1), m.columnText(2)};
        // doll_id is the primary key, so a machine matches one doll at most. Machines arrive by
        // ascending id and stay in that order within their doll.
        for (Doll& d : out) {
            if (d.dollId == machine.dollId) {
                d.machines.push_back(machine);
            }
        }
    }
    return out;
}

std::optional<Store::Machine> Store::machine(int64_t machineId) {
    Statement s = db_.prepare(
        "SELECT machine_id, doll_id, machine_status FROM machines WHERE machine_id = ?");
    s.bind(1, machineId);
    if (!s.step()) {
        return std::nullopt;
    }
    return Machine{s.columnInt(0), s.columnInt(1), s.columnText(2)};
}

// Joins the machine with its doll so that one read gives a room what it needs, the price of a
// round (take_cry) included. Nothing comes back if the machine is unknown. The SELECT order must
// match the fields of RoomMachine, which is filled by position.
std::optional<Store::RoomMachine> Store::roomMachine(int64_t machineId) {
    Statement s = db_.prepare(
        "SELECT m.machine_id, m.doll_id, m.machine_status, d.name, d.take_cry,"
        " d.consolation_cents, d.guarantee_at"
        " FROM machines m JOIN dolls d ON d.doll_id = m.doll_id WHERE m.machine_id = ?");
    s.bind(1, machineId);
    if (!s.step()) {
        return std::nullopt;
    }
    return RoomMachine{s.columnInt(0), s.columnInt(1), s.columnText(2), s.columnText(3),
                       s.columnInt(4), s.columnInt(5), s.columnInt(6)};
}

// An unknown user gives an empty name rather than an error.
std::string Store::userName(int64_t userId) {
    Statement s = db_.prepare("SELECT name FROM users WHERE user_id = ?");
    s.bind(1, userId);
    return s.step() ? s.columnText(0) : std::string();
}

// Returns 0 when the user has no balance row, so 0 alone does not show that the user exists;
// userExists answers that.
int64_t Store::crystal(int64_t userId) {
    Statement s =
        db_.prepare("SELECT score_value FROM scores WHERE user_id = ? AND score_type = 'crystal'");
    s.bind(1, userId);
    return s.step() ? s.columnInt(0) : 0;
}

// With a balance of 30, taking 30 leaves 0 and returns true; with 29 the WHERE matches no row,
// nothing changes and the result is false. An unknown user also gives false. amount must be zero
// or more, as a negative one would raise the balance. No history is written here; openRound does
// that for a round.
bool Store::takeCoins(int64_t userId, int64_t amount, const std::string& now) {
    // One statement that tests and takes, so no balance can go below zero whatever runs
    // beside it.
    db_.prepare(
           "UPDATE scores SET score_value = score_value - ?, gmt_modify = ?"
           " WHERE user_id = ? AND score_type = 'crystal' AND score_value >= ?")
        .bind(1, amount)
        .bind(2, now)
        .bind(3, userId)
        .bind(4, amount)
        .run();
    return db_.changes() == 1;
}

// Records a round as PLAYING and returns its id. The balance is not touched: takeCoins does that,
// so both calls belong in one transaction if balance and history are to agree.
int64_t Store::openRound(int64_t userId, const RoomMachine& machine, int64_t cost,
                         const std::string& now) {
    db_.prepare(
           "INSERT INTO rounds (user_id, machine_id, doll_id, cost, is_success, item_status,"
           " gmt_create, gmt_modify) VALUES (?, ?, ?, ?, 'PLAYING', 'PLAYING', ?, ?)")
        .bind(1, userId)
        .bind(2, machine.machineId)
        .bind(3, machine.dollId)
        .bind(4, cost)
        .bind(5, now)
        .bind(6, now)
        .run();
    // Taken at once, because the insert into score_details below would replace it. A cost of 30 is
    // booked there as -30, and a free round leaves no entry.
    const int64_t roundId = db_.lastInsertId();
    // What a round cost belongs in the player's coin history beside what they bought.
    if (cost > 0) {
        db_.prepare(
               "INSERT INTO score_details (user_id, event_type, event_type_id, award_value,"
               " gmt_create) VALUES (?, 'GAME', ?, ?, ?)")
            .bind(1, userId)
            .bind(2, roundId)
            .bind(3, -cost)
            .bind(4, now)
            .run();
    }
    return roundId;
}

// Only a round that is still PLAYING is closed, so the first result stands and a second call
// changes nothing. A win becomes HOLDING, the state from which markSent moves it on; a loss
// becomes NONE. An empty replay is stored as NULL, which actionRecords reports as having no
// replay.
void Store::closeRound(int64_t roundId, bool won, const std::string& now,
                       const std::string& replay) {
    db_.prepare(
           "UPDATE rounds SET is_success = ?, item_status = ?, gmt_modify = ?,"
           " replay = NULLIF(?, '') WHERE round_id = ? AND is_success = 'PLAYING'")
        .bind(1, won ? "SUCCESS" : "FAIL")
        .bind(2, won ? "HOLDING" : "NONE")
        .bind(3, now)
        .bind(4, replay)
        .bind(5, roundId)
        .run();
}

// Ends the open rounds of all players as lost and returns how many there were. It must not run
// while a round is in progress: the later closeRound would find it no longer PLAYING and its real
// result would be dropped. No coins are given back here.
int Store::closeUnfinishedRounds(const std::string& now) {
    db_.prepare(
           "UPDATE rounds SET is_success = 'FAIL', item_status = 'NONE', gmt_modify = ?"
           " WHERE is_success = 'PLAYING'")
        .bind(1, now)
        .run();
    return db_.changes();
}

std::optional<Store::Round> Store::round(int64_t roundId) {
    Statement s = db_.prepare(
        "SELECT round_id, user_id, machine_id, doll_id, is_success, item_status, gmt_create"
        " FROM rounds WHERE round_id = ?");
    s.bind(1, roundId);
    if (!s.step()) {
        return std::nullopt;
    }
    return Round{s.columnInt(0),  s.columnInt(1),  s.columnInt(2), s.columnInt(3),
                 s.columnText(4), s.columnText(5), s.columnText(6)};
}

// Sets the status whatever it was before, unlike markSent, which moves a round only from HOLDING.
// Checking that the step makes sense is left to the caller, and an unknown round changes nothing.
void Store::setItemStatus(int64_t roundId, const std::string& itemStatus, const std::string& now) {
    db_.prepare("UPDATE rounds SET item_status = ?, gmt_modify = ? WHERE round_id = ?")
        .bind(1, itemStatus)
        .bind(2, now)
        .bind(3, roundId)
        .run();
}

// Returns one page of the player's finished rounds, newest first. With offset 20 and count 10 it
// skips the 20 newest and gives the next ten. wonOnly is bound as 0 or 1, and 0 makes the filter
// true for every row.
std::vector<Store::ActionRecord> Store::actionRecords(int64_t userId, bool wonOnly, int64_t offset,
                                                      int64_t count) {
    // A round still being played has no outcome to list yet.
    Statement s = db_.prepare(
        "SELECT r.round_id, r.doll_id, d.name, r.is_success, r.item_status, r.gmt_create,"
        " r.replay IS NOT NULL"
        " FROM rounds r JOIN dolls d ON d.doll_id = r.doll_id WHERE r.user_id = ?"
        " AND r.is_success != 'PLAYING' AND (? = 0 OR r.is_success = 'SUCCESS')"
        " ORDER BY r.round_id DESC LIMIT ? OFFSET ?");
    // count is bound before offset, the reverse of the method's parameters, because the SQL says
    // LIMIT before OFFSET.
    s.bind(1, userId).bind(2, wonOnly ? 1 : 0).bind(3, count).bind(4, offset);
    std::vector<ActionRecord> out;
    while (s.step()) {
        out.push_back({s.columnInt(0), s.columnInt(1), s.columnText(2), s.columnText(3),
                       s.columnText(4), s.columnText(5), s.columnInt(6) != 0});
    }
    return out;
}

// Settles an appeal by adding a won round for the same user, machine and doll at cost 0; the
// appealed round keeps its own result and is just marked. The source 'GRANT' keeps the new round
// from counting as a played one in payWaitingInvitation. The appealed round should not be settled
// already, as each call adds another doll.
int64_t Store::grantDoll(const Round& appealed, const std::string& now) {
    Transaction t(*this);
    db_.prepare(
           "INSERT INTO rounds (user_id, machine_id, doll_id, cost, is_success, item_status,"
           " gmt_create, gmt_modify, source, delivered)"
           " VALUES (?, ?, ?, 0, 'SUCCESS', 'HOLDING', ?, ?, 'GRANT', 1)")
        .bind(1, appealed.userId)
        .bind(2, appealed.machineId)
        .bind(3, appealed.dollId)
        .bind(4, now)
        .bind(5, now)
        .run();
    // Read before the transaction ends and returned, so that the caller can refer to the new
    // round, not the appealed one.
    const int64_t granted = db_.lastInsertId();
    db_.prepare("UPDATE rounds SET settlement = 'GRANT' WHERE round_id = ?")
        .bind(1, appealed.roundId)
        .run();
    t.commit();
    return granted;
}

// An unknown round costs 0, which refundRound would book as a refund of nothing.
int64_t Store::roundCost(int64_t roundId) {
    Statement s = db_.prepare("SELECT cost FROM rounds WHERE round_id = ?");
    s.bind(1, roundId);
    return s.step() ? s.columnInt(0) : 0;
}

// Gives the cost back, adds it to the coin history and marks the round, all in one transaction.
// The cost comes from the table because Round does not carry it. The round should not be settled
// already: nothing in the statements stops a second refund.
void Store::refundRound(const Round& round, const std::string& now) {
    Transaction t(*this);
    const int64_t cost = roundCost(round.roundId);
    db_.prepare(
           "UPDATE scores SET score_value = score_value + ?, gmt_modify = ?"
           " WHERE user_id = ? AND score_type = 'crystal'")
        .bind(1, cost)
        .bind(2, now)
        .bind(3, round.userId)
        .run();
    // The same event type and round id as openRound's entry, with the opposite sign: -30 and +30
    // add up to nothing in the history.
    db_.prepare(
           "INSERT INTO score_details (user_id, event_type, event_type_id, award_value,"
           " gmt_create) VALUES (?, 'GAME', ?, ?, ?)")
        .bind(1, round.userId)
        .bind(2, round.roundId)
        .bind(3, cost)
        .bind(4, now)
        .run();
    db_.prepare("UPDATE rounds SET settlement = 'REFUND' WHERE round_id = ?")
        .bind(1, round.roundId)
        .run();
    t.commit();
}

// accType and userPhone may be absent and are then stored as NULL. The text columns are NOT NULL,
// so a missing text has to come as an empty one. Returns the id of the new row.
int64_t Store::addAccusation(const Accusation& a, const std::string& now) {
    db_.prepare(
           "INSERT INTO accusations (user_id, foreign_id, foreign_type, acc_type, user_qq,"
           " user_phone, reason, gmt_create) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, a.userId)
        .bind(2, a.foreignId)
        .bind(3, a.foreignType)
        .bind(4, a.accType)
        .bind(5, a.userQQ)
        .bind(6, a.userPhone)
        .bind(7, a.reason)
        .bind(8, now)
        .run();
    return db_.lastInsertId();
}

std::vector<Store::Accusation> Store::accusations(int64_t userId) {
    Statement s = db_.prepare(
        "SELECT user_id, foreign_id, foreign_type, acc_type, user_qq, user_phone, reason"
        " FROM accusations WHERE user_id = ? ORDER BY accusation_id DESC");
    s.bind(1, userId);
    std::vector<Accusation> out;
    while (s.step()) {
        Accusation a;
        a.userId = s.columnInt(0);
        a.foreignId = s.columnInt(1);
        a.foreignType = s.columnText(2);
        // Absent values come back as absent; read without this test, a NULL would turn into 0.
        if (!s.columnIsNull(3)) {
            a.accType = s.columnInt(3);
        }
        a.userQQ = s.columnText(4);
        if (!s.columnIsNull(5)) {
            a.userPhone = s.columnInt(5);
        }
        a.reason = s.columnText(6);
        out.push_back(std::move(a));
    }
    return out;
}

bool Store::userExists(int64_t userId) {
    Statement s = db_.prepare("SELECT 1 FROM users WHERE user_id = ?");
    s.bind(1, userId);
    return s.step();
}

// Raises the balance and writes the matching history entry. It opens no transaction, so the caller
// must hold one, as redeemInvitation, payWaitingInvitation and redeemPromCode do, or a failure
// between the two statements would leave coins without a record. What eventTypeId refers to
// depends on eventType: another user for an invitation, the code's prom_id for PROM_CODE.
void Store::creditCoins(int64_t userId, int64_t coins, const std::string& eventType,
                        int64_t eventTypeId, const std::string& now) {
    db_.prepare(
           "UPDATE scores SET score_value = score_value + ?, gmt_modify = ?"
           " WHERE user_id = ? AND score_type = 'crystal'")
        .bind(1, coins)
        .bind(2, now)
        .bind(3, userId)
        .run();
    db_.prepare(
           "INSERT INTO score_details (user_id, event_type, event_type_id, award_value,"
           " gmt_create) VALUES (?, ?, ?, ?, ?)")
        .bind(1, userId)
        .bind(2, eventType)
        .bind(3, eventTypeId)
        .bind(4, coins)
        .bind(5, now)
        .run();
}

// Rewards the user for entering a friend's code and leaves the friend's own reward waiting until
// the user has played. The refusals after the transaction has begun return without commit, which
// rolls it back, and coins move only after the invitation row is in place.
Store::InvitationOutcome Store::redeemInvitation(int64_t userId, int64_t friendId, int64_t reward,
                                                 int64_t rewardsPerDay, const std::string& now) {
    if (friendId == userId) {
        return InvitationOutcome::OwnCode;
    }
    Transaction t(*this);
    if (!userExists(friendId)) {
        return InvitationOutcome::UnknownFriend;
    }
    // Looks for the same pair the other way round. If 10001 has redeemed the code of 10002, then
    // 10002 calling with friend 10001 finds that row and is refused, so two users cannot reward
    // each other.
    Statement mutual = db_.prepare("SELECT 1 FROM invitations WHERE user_id = ? AND friend_id = ?");
    mutual.bind(1, friendId).bind(2, userId);
    if (mutual.step()) {
        return InvitationOutcome::Mutual;
    }
    // user_id is UNIQUE in invitations, so a user who has redeemed before, whoever the friend was,
    // inserts nothing and changes() is 0.
    db_.prepare(
           "INSERT INTO invitations (user_id, friend_id, gmt_create, friend_reward)"
           " VALUES (?, ?, ?, 'WAITING') ON CONFLICT (user_id) DO NOTHING")
        .bind(1, userId)
        .bind(2, friendId)
        .bind(3, now)
        .run();
    if (db_.changes() != 1) {
        return InvitationOutcome::AlreadyInvited;
    }
    // Each detail names the other side of the invitation.
    creditCoins(userId, reward, "DIS_CODE", friendId, now);
    // Pays the friend at once if the user has already played a round. The result is ignored on
    // purpose: when the friend's reward has to wait, the user's own credit still stands. Its
    // transaction is a savepoint inside this one.
    payWaitingInvitation(userId, reward, rewardsPerDay, now);
    t.commit();
    return InvitationOutcome::Credited;
}

// Pays the friend who invited userId, once, as soon as userId has a round with source 'PLAY';
// granted and consolation rounds do not count, while one still in progress does. Returns false
// when nothing is waiting, no round was played or the friend's day is full. In the last two cases
// the invitation stays WAITING, so a later call can still pay it.
bool Store::payWaitingInvitation(int64_t userId, int64_t reward, int64_t rewardsPerDay,
                                 const std::string& now) {
    Transaction t(*this);
    Statement waiting = db_.prepare(
        "SELECT friend_id FROM invitations WHERE user_id = ? AND friend_reward = 'WAITING'"
        " AND EXISTS (SELECT 1 FROM rounds r WHERE r.user_id = invitations.user_id"
        "             AND r.source = 'PLAY')");
    waiting.bind(1, userId);
    if (!waiting.step()) {
        return false;
    }
    const int64_t friendId = waiting.columnInt(0);
    // Counts the friend's rewards by the day they were paid, not the day the code was entered; the
    // first ten characters of the time text serve as the day. With rewardsPerDay 5 the fifth
    // reward finds 4 and is paid, and the sixth finds 5 and waits.
    Statement today = db_.prepare(
        "SELECT COUNT(*) FROM invitations WHERE friend_id = ? AND friend_reward = 'PAID'"
        " AND substr(gmt_rewarded, 1, 10) = ?");
    today.bind(1, friendId).bind(2, now.substr(0, 10));
    if (!today.step() || today.columnInt(0) >= rewardsPerDay) {
        return false;
    }
    // The status changes in the same transaction as the credit, so a reward cannot be paid and
    // still be waiting, nor marked as paid without its coins.
    db_.prepare(
           "UPDATE invitations SET friend_reward = 'PAID', gmt_rewarded = ? WHERE user_id = ?"
           " AND friend_reward = 'WAITING'")
        .bind(1, now)
        .bind(2, userId)
        .run();
    creditCoins(friendId, reward, "DIS_CODEE", userId, now);
    t.commit();
    return true;
}

// Returns false and leaves the stored code as it is if one with the same letters exists, whatever
// their case. An empty expires is stored as NULL, and an absent maxUses as NULL, meaning
// unlimited.
bool Store::addPromCode(const PromCode& c) {
    db_.prepare(
           "INSERT INTO prom_codes (code, coins, text, expires, max_uses)"
           " VALUES (?, ?, ?, NULLIF(?, ''), ?) ON CONFLICT (code) DO NOTHING")
        .bind(1, c.code)
        .bind(2, c.coins)
        .bind(3, c.text)
        .bind(4, c.expires)
        .bind(5, c.maxUses)
        .run();
    return db_.changes() == 1;
}

// The NOCASE column lets a code be typed in either case; c.code carries the stored spelling. A
// NULL expiry comes back as empty text, which redeemPromCode takes as no expiry.
std::optional<Store::PromCode> Store::promCode(const std::string& code) {
    Statement s = db_.prepare(
        "SELECT prom_id, code, coins, text, COALESCE(expires, ''), max_uses, uses"
        " FROM prom_codes WHERE code = ?");
    s.bind(1, code);
    if (!s.step()) {
        return std::nullopt;
    }
    PromCode c;
    c.promId = s.columnInt(0);
    c.code = s.columnText(1);
    c.coins = s.columnInt(2);
    c.text = s.columnText(3);
    c.expires = s.columnText(4);
    if (!s.columnIsNull(5)) {
        c.maxUses = s.columnInt(5);
    }
    c.uses = s.columnInt(6);
    return c;
}

Store::PromRedemption Store::redeemPromCode(int64_t userId, const std::string& code,
                                            const std::string& now) {
    using Outcome = PromRedemption::Outcome;
    Transaction t(*this);
    // Read inside the transaction, so the coins and the expiry cannot change between this check
    // and the credit.
    std::optional<PromCode> c = promCode(code);
    if (!c) {
        return {Outcome::UnknownCode, 0, {}};
    }
    // Dates in one format compare as text; a code works through the whole of its last day.
    if (!c->expires.empty() && now.substr(0, 10) > c->expires) {
        return {Outcome::Expired, 0, {}};
    }
    // The user's own use is claimed first and the overall limit tested second. If the limit is
    // reached, rolling back removes this row too, so the user is not recorded as having used a
    // code that paid nothing.
    db_.prepare(
           "INSERT INTO prom_code_uses (prom_id, user_id, gmt_create) VALUES (?, ?, ?)"
           " ON CONFLICT (prom_id, user_id) DO NOTHING")
        .bind(1, c->promId)
        .bind(2, userId)
        .bind(3, now)
        .run();
    if (db_.changes() != 1) {
        return {Outcome::AlreadyUsed, 0, {}};
    }
    // The limit is tested by the statement that counts the use, so it holds however many
    // users redeem at once; leaving without commit takes the use back.
    db_.prepare(
           "UPDATE prom_codes SET uses = uses + 1 WHERE prom_id = ?"
           " AND (max_uses IS NULL OR uses < max_uses)")
        .bind(1, c->promId)
        .run();
    // With max_uses 100, a count of 99 rises to 100 and pays; the next user finds 100 < 100 false,
    // no row changes and the code is used up.
    if (db_.changes() != 1) {
        return {Outcome::UsedUp, 0, {}};
    }
    creditCoins(userId, c->coins, "PROM_CODE", c->promId, now);
    t.commit();
    return {Outcome::Credited, c->coins, c->text};
}

// Stores a new order as OPEN, whatever o.status says. An empty payOrder and a consolationRound of
// 0 mean "none" and become NULL, since their foreign keys would look for a row with that value.
// Only the digest of the secret is kept, for confirmOrder to compare.
void Store::addOrder(const Order& o, const std::string& secret) {
    db_.prepare(
           "INSERT INTO orders (order_id, user_id, kind, pay_type, product_id, pack_id,"
           " price_cents, coins, pay_order, status, gmt_create, consolation_round, secret_digest)"
           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULLIF(?, ''), 'OPEN', ?, NULLIF(?, 0), ?)")
        .bind(1, o.orderId)
        .bind(2, o.userId)
        .bind(3, o.kind)
        .bind(4, o.payType)
        .bind(5, o.productId)
        .bind(6, o.packId)
        .bind(7, o.priceCents)
        .bind(8, o.coins)
        .bind(9, o.payOrder)
        .bind(10, o.gmtCreate)
        .bind(11, o.consolationRound)
        .bind(12, Tokens::digest(secret))
        .run();
}

// Turns the NULLs that addOrder stored back into empty text and 0. The secret's digest is not part
// of Order; confirmOrder reads it separately. Order is filled by position, so the columns and its
// fields must stay in the same order.
std::optional<Store::Order> Store::order(const std::string& orderId) {
    Statement s = db_.prepare(
        "SELECT order_id, user_id, kind, pay_type, product_id, pack_id, price_cents, coins,"
        " COALESCE(pay_order, ''), status, gmt_create, COALESCE(consolation_round, 0)"
        " FROM orders WHERE order_id = ?");
    s.bind(1, orderId);
    if (!s.step()) {
        return std::nullopt;
    }
    return Order{s.columnText(0), s.columnInt(1),  s.columnText(2),  s.columnText(3),
                 s.columnText(4), s.columnInt(5),  s.columnInt(6),   s.columnInt(7),
                 s.columnText(8), s.columnText(9), s.columnText(10), s.columnInt(11)};
}

// Looks in the coin history, where confirmOrder writes the order's kind as event type and its pack
// as event id. A pack paid for through a PAY_OTHER order has another event type and so does not
// use up the user's own purchase.
bool Store::boughtFirstCharge(int64_t userId, int64_t packId) {
    Statement s = db_.prepare(
        "SELECT 1 FROM score_details WHERE user_id = ? AND event_type = 'DEPOSIT'"
        " AND event_type_id = ?");
    s.bind(1, userId).bind(2, packId);
    return s.step();
}

// Settles a payment: it proves the secret, turns away orders that are paid or no longer allowed,
// marks the order PAID and hands out what was bought. Checks and writes share one transaction, so
// two confirmations cannot both pass. Each return without commit rolls back, and so does an
// exception, so an order is not marked PAID unless its goods are written too.
Store::Confirmation Store::confirmOrder(const std::string& orderId, const std::string& secret,
                                        const std::string& now) {
    using Outcome = Confirmation::Outcome;
    Transaction t(*this);
    std::optional<Order> o = order(orderId);
    Statement proof = db_.prepare("SELECT secret_digest FROM orders WHERE order_id = ?");
    proof.bind(1, orderId);
    // An order id alone pays nothing: it travels in links and logs, its secret only to
    // the buyer. A wrong secret is told apart from no order at all nowhere.
    if (!o || secret.empty() || !proof.step() || proof.columnIsNull(0) ||
        proof.columnText(0) != Tokens::digest(secret)) {
        // Cut to 64 characters, because the id comes from the caller and could make the message as
        // long as it liked.
        return {Outcome::Unknown, 0, "no order " + orderId.substr(0, 64) + " with that paySecret"};
    }
    // Comes after the secret check, so that only a caller who has the secret learns that the order
    // is paid. Confirming again is harmless: it gives 0 coins.
    if (o->status == "PAID") {
        return {Outcome::AlreadyPaid, 0, {}};
    }
    // Two orders of one first-charge pack, or two friends paying one request, may both
    // have been opened; only the first to be paid counts.
    if (o->kind == "DEPOSIT" && Catalogue::isFirstCharge(o->packId) &&
        boughtFirstCharge(o->userId, o->packId)) {
        return {Outcome::Refused, 0, "首充礼包只能购买一次 (this first-charge pack is bought)"};
    }
    if (!o->payOrder.empty()) {
        std::optional<PayOtherRequest> request = payOtherRequest(o->payOrder);
        // paid is worked out from the orders that are PAID for this request. The current order was
        // found not to be paid above, so a true value means another order has settled the request.
        if (request && request->paid) {
            return {Outcome::Refused, 0, "这个代付请求已经有人付过了 (the request is paid)"};
        }
    }
    if (o->consolationRound != 0) {
        // A consolation order is settled by takeConsolation alone and skips the steps below. Its
        // writes are kept only on Credited; for another outcome the return rolls them back.
        Confirmation c = takeConsolation(*o, now);
        if (c.outcome == Outcome::Credited) {
            t.commit();
        }
        return c;
    }
    // The condition on OPEN makes the change from OPEN to PAID happen once; if no row changed, the
    // order was already settled and nothing more may be credited.
    db_.prepare(
           "UPDATE orders SET status = 'PAID', gmt_paid = ? WHERE order_id = ? AND"
           " status = 'OPEN'")
        .bind(1, now)
        .bind(2, orderId)
        .run();
    if (db_.changes() != 1) {
        return {Outcome::AlreadyPaid, 0, {}};
    }
    // Postage buys a credit for a shipment rather than coins, so neither the balance nor the coin
    // history is touched in this branch.
    if (o->productId == Catalogue::kPostageProduct) {
        addPostageCredit(o->userId, orderId, now);
    } else {
        db_.prepare(
               "UPDATE scores SET score_value = score_value + ?, gmt_modify = ?"
               " WHERE user_id = ? AND score_type = 'crystal'")
            .bind(1, o->coins)
            .bind(2, now)
            .bind(3, o->userId)
            .run();
        // Besides showing in the history, this row is what boughtFirstCharge looks for, so the
        // kind and pack id must be written as they stand in the order. It also keeps the order_id,
        // which creditCoins does not.
        db_.prepare(
               "INSERT INTO score_details (user_id, event_type, event_type_id, award_value,"
               " order_id, gmt_create) VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, o->userId)
            .bind(2, o->kind)
            .bind(3, o->packId)
            .bind(4, o->coins)
            .bind(5, orderId)
            .bind(6, now)
            .run();
    }
    t.commit();
    // The amount is what was added to the balance, so a postage order reports 0 whatever its coins
    // field holds.
    return {Outcome::Credited, o->productId == Catalogue::kPostageProduct ? 0 : o->coins, {}};
}

// One page of the coin history, newest first, with costs as negative values. The count is bound
// before the offset, as LIMIT comes first in the SQL.
std::vector<Store::ScoreDetail> Store::scoreDetails(int64_t userId, int64_t offset, int64_t count) {
    Statement s = db_.prepare(
        "SELECT detail_id, event_type, event_type_id, award_value, gmt_create FROM score_details"
        " WHERE user_id = ? ORDER BY detail_id DESC LIMIT ? OFFSET ?");
    s.bind(1, userId).bind(2, count).bind(3, offset);
    std::vector<ScoreDetail> out;
    while (s.step()) {
        out.push_back(
            {s.columnInt(0), s.columnText(1), s.columnInt(2), s.columnInt(3), s.columnText(4)});
    }
    return out;
}

// Lists the user's own purchases of packs 101 to 103, oldest first. The range is written into this
// SQL, while confirmOrder asks Catalogue::isFirstCharge, so a change to the set of packs has to be
// checked in both places.
std::vector<Store::ScoreDetail> Store::firstChargeDetails(int64_t userId) {
    Statement s = db_.prepare(
        "SELECT detail_id, event_type, event_type_id, award_value, gmt_create FROM score_details"
        " WHERE user_id = ? AND event_type = 'DEPOSIT' AND event_type_id BETWEEN 101 AND 103"
        " ORDER BY detail_id");
    s.bind(1, userId);
    std::vector<ScoreDetail> out;
    while (s.step()) {
        out.push_back(
            {s.columnInt(0), s.columnText(1), s.columnInt(2), s.columnInt(3), s.columnText(4)});
    }
    return out;
}

// r.paid is not stored; payOtherRequest works it out from the orders. A payOrder that exists
// already breaks the primary key and throws.
void Store::addPayOtherRequest(const PayOtherRequest& r) {
    db_.prepare(
           "INSERT INTO pay_other_requests (pay_order, user_id, memo, gmt_create)"
           " VALUES (?, ?, ?, ?)")
        .bind(1, r.payOrder)
        .bind(2, r.userId)
        .bind(3, r.memo)
        .bind(4, r.gmtCreate)
        .run();
}

// A request has no status of its own: it counts as paid once an order that names it is PAID.
// Opened but unpaid orders do not matter, so several friends may hold one at the same time.
std::optional<Store::PayOtherRequest> Store::payOtherRequest(const std::string& payOrder) {
    Statement s = db_.prepare(
        "SELECT pay_order, user_id, memo, gmt_create, EXISTS (SELECT 1 FROM orders o"
        " WHERE o.pay_order = r.pay_order AND o.status = 'PAID')"
        " FROM pay_other_requests r WHERE pay_order = ?");
    s.bind(1, payOrder);
    if (!s.step()) {
        return std::nullopt;
    }
    return PayOtherRequest{s.columnText(0), s.columnInt(1), s.columnText(2), s.columnText(3),
                           s.columnInt(4) != 0};
}

// Matches a postage payment with a shipment, whichever comes first. If a shipment waits, the
// oldest takes the credit and is sent at once; if none does, the credit is stored unspent and a
// later addShipment picks it up. It opens no transaction of its own and runs inside the one of
// confirmOrder.
void Store::addPostageCredit(int64_t userId, const std::string& orderId, const std::string& now) {
    Statement waiting = db_.prepare(
        "SELECT shipment_id FROM shipments WHERE user_id = ? AND send_status = 'WAIT_POSTAGE'"
        " ORDER BY shipment_id LIMIT 1");
    waiting.bind(1, userId);
    // Left empty when no shipment waits; bind then stores NULL, the mark of an unspent credit.
    std::optional<int64_t> shipmentId;
    if (waiting.step()) {
        shipmentId = waiting.columnInt(0);
    }
    db_.prepare(
           "INSERT INTO postage_credits (user_id, order_id, shipment_id, gmt_create)"
           " VALUES (?, ?, ?, ?)")
        .bind(1, userId)
        .bind(2, orderId)
        .bind(3, shipmentId)
        .bind(4, now)
        .run();
    // The credit is written before the shipment is sent, so the shipment it pays for is already
    // recorded when the status changes.
    if (shipmentId) {
        markSent(*shipmentId, now);
    }
}

// Releases a shipment and moves its rounds from HOLDING to SEND; rounds in another state are left
// alone. Several updates belong together here, so it relies on the transaction its caller has
// open.
void Store::markSent(int64_t shipmentId, const std::string& now) {
    db_.prepare("UPDATE shipments SET send_status = 'SEND', gmt_modify = ? WHERE shipment_id = ?")
        .bind(1, now)
        .bind(2, shipmentId)
        .run();
    // Reads the ids back from the row, so the shipment must exist. They are copied into a local
    // because the Shipment is a temporary that does not outlive this line, and a loop straight
    // over its vector would read freed memory.
    const std::vector<int64_t> actionIds = shipment(shipmentId)->actionIds;
    for (int64_t actionId : actionIds) {
        db_.prepare(
               "UPDATE rounds SET item_status = 'SEND', gmt_modify = ? WHERE round_id = ?"
               " AND item_status = 'HOLDING'")
            .bind(1, now)
            .bind(2, actionId)
            .run();
    }
}

// Stores a delivery request and sends it at once if it is free or a postage credit is at hand;
// otherwise it waits for addPostageCredit. The returned copy carries the new id, the creation time
// and the status reached. Whether the records belong to the user and can be shipped is not tested
// here, so the caller has to do so first.
Store::Shipment Store::addShipment(const Shipment& shipment, const std::string& now) {
    // One doll ships only with its postage paid, two or more ship free: a request that
    // says otherwise would ship a single doll for nothing or charge for a free one.
    if (shipment.actionIds.empty()) {
        throw std::invalid_argument("a shipment needs at least one record");
    }
    // The conditional picks the rule by postage. With -1, one id passes and two fail; with 0, two
    // ids pass and one fails on 1 < 2; another value, say 5, fails on postage != 0.
    if (shipment.postage == -1 ? shipment.actionIds.size() != 1
                               : shipment.postage != 0 || shipment.actionIds.size() < 2) {
        throw std::invalid_argument(
            "one doll ships with postage -1 (paid by a postage payment), two or more with 0");
    }
    Transaction t(*this);
    Shipment out = shipment;
    out.gmtCreate = now;
    out.sendStatus = shipment.postage == -1 ? "WAIT_POSTAGE" : "SEND";
    db_.prepare(
           "INSERT INTO shipments (user_id, action_ids, receiver_name, receiver_phone,"
           " receiver_add, postage, send_status, gmt_create, gmt_modify)"
           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, out.userId)
        .bind(2, joinIds(out.actionIds))
        .bind(3, out.receiverName)
        .bind(4, out.receiverPhone)
        .bind(5, out.receiverAdd)
        .bind(6, out.postage)
        .bind(7, out.sendStatus)
        .bind(8, now)
        .bind(9, now)
        .run();
    // Must be read before markSent or the credit update, and is needed by both.
    out.shipmentId = db_.lastInsertId();
    if (out.postage == 0) {
        // The row already says SEND; this call is there for the rounds it lists, which still have
        // to leave HOLDING.
        markSent(out.shipmentId, now);
    } else {
        // Takes the user's oldest unspent credit, if there is one. Otherwise the subquery gives
        // NULL, credit_id = NULL matches no row, and the shipment keeps WAIT_POSTAGE.
        db_.prepare(
               "UPDATE postage_credits SET shipment_id = ? WHERE credit_id = (SELECT credit_id"
               " FROM postage_credits WHERE user_id = ? AND shipment_id IS NULL"
               " ORDER BY credit_id LIMIT 1)")
            .bind(1, out.shipmentId)
            .bind(2, out.userId)
            .run();
        // Read before markSent runs its own updates. The returned copy is corrected as well,
        // because it still says WAIT_POSTAGE.
        if (db_.changes() == 1) {
            out.sendStatus = "SEND";
            markSent(out.shipmentId, now);
        }
    }
    t.commit();
    return out;
}

namespace {

// The order of these columns is the order in which readShipment takes them, 0 to 9. The trailing
// space lets a WHERE clause be appended directly.
constexpr const char* kShipmentColumns =
    "SELECT shipment_id, user_id, action_ids, receiver_name, receiver_phone, receiver_add,"
    " postage, send_status, gmt_create, express_id FROM shipments ";

Store::Shipment readShipment(Statement& s) {
    return Store::Shipment{s.columnInt(0),  s.columnInt(1),  splitIds(s.columnText(2)),
                           s.columnText(3), s.columnText(4), s.columnText(5),
                           s.columnInt(6),  s.columnText(7), s.columnText(8),
                           s.columnText(9)};
}

}  // namespace

std::optional<Store::Shipment> Store::shipment(int64_t shipmentId) {
    Statement s = db_.prepare(std::string(kShipmentColumns) + "WHERE shipment_id = ?");
    s.bind(1, shipmentId);
    if (!s.step()) {
        return std::nullopt;
    }
    return readShipment(s);
}

// Searches the joined id text with commas added on both sides, so that whole ids match: "12,7"
// becomes ",12,7,", which contains ",7," but not ",2,". Replaced shipments are skipped, and the
// newest of the others is returned.
std::optional<Store::Shipment> Store::shipmentOfRecord(int64_t actionId) {
    Statement s = db_.prepare(std::string(kShipmentColumns) +
                              "WHERE send_status != 'REPLACED' AND ',' || action_ids || ','"
                              " LIKE '%,' || ? || ',%' ORDER BY shipment_id DESC LIMIT 1");
    s.bind(1, std::to_string(actionId));
    if (!s.step()) {
        return std::nullopt;
    }
    return readShipment(s);
}

// Retires the user's shipments that still wait for postage and share a record with actionIds, so
// that a new request can take their place. Waiting shipments without a shared record stay. It
// opens no transaction, so a caller that adds the new shipment next should hold one around both.
void Store::replaceWaitingShipments(int64_t userId, const std::vector<int64_t>& actionIds,
                                    const std::string& now) {
    // Filled while reading and worked off afterwards: an update in the middle of the SELECT would
    // change the very column it filters on, and SQLite does not define which rows it would then
    // still return.
    std::vector<int64_t> replaced;
    Statement s = db_.prepare(std::string(kShipmentColumns) +
                              "WHERE user_id = ? AND send_status = 'WAIT_POSTAGE'");
    s.bind(1, userId);
    while (s.step()) {
        const Shipment waiting = readShipment(s);
        for (int64_t id : waiting.actionIds) {
            if (std::find(actionIds.begin(), actionIds.end(), id) != actionIds.end()) {
                // The first shared record settles it; without the break a shipment with two shared
                // records would be listed twice.
                replaced.push_back(waiting.shipmentId);
                break;
            }
        }
    }
    for (int64_t shipmentId : replaced) {
        db_.prepare(
               "UPDATE shipments SET send_status = 'REPLACED', gmt_modify = ? WHERE"
               " shipment_id = ?")
            .bind(1, now)
            .bind(2, shipmentId)
            .run();
    }
}

// Marks a shipment as handed to the courier, with its tracking number, and its rounds as POST. The
// rounds change whatever their status was, and so does the shipment, so the caller must see to it
// that it was ready to go. The shipment must exist, because its ids are read from the optional
// unchecked.
void Store::postShipment(int64_t shipmentId, const std::string& expressId, const std::string& now) {
    Transaction t(*this);
    db_.prepare(
           "UPDATE shipments SET send_status = 'DONE', express_id = ?, gmt_modify = ? WHERE"
           " shipment_id = ?")
        .bind(1, expressId)
        .bind(2, now)
        .bind(3, shipmentId)
        .run();
    const std::vector<int64_t> actionIds = shipment(shipmentId)->actionIds;
    for (int64_t actionId : actionIds) {
        db_.prepare("UPDATE rounds SET item_status = 'POST', gmt_modify = ? WHERE round_id = ?")
            .bind(1, now)
            .bind(2, actionId)
            .run();
    }
    t.commit();
}

// Finds the posted shipment for a tracking number, the newest if a number occurs more than once.
// The first ten columns follow kShipmentColumns so that readShipment can be used, and gmt_modify
// is added as column 10; it holds the time postShipment wrote.
std::optional<Store::PostedShipment> Store::postedShipment(const std::string& expressId) {
    Statement s = db_.prepare(
        "SELECT shipment_id, user_id, action_ids, receiver_name, receiver_phone, receiver_add,"
        " postage, send_status, gmt_create, express_id, gmt_modify FROM shipments"
        " WHERE send_status = 'DONE' AND express_id = ? ORDER BY shipment_id DESC LIMIT 1");
    s.bind(1, expressId);
    if (!s.step()) {
        return std::nullopt;
    }
    return PostedShipment{readShipment(s), s.columnText(10)};
}

int64_t Store::unusedPostageCredits(int64_t userId) {
    Statement s = db_.prepare(
        "SELECT COUNT(*) FROM postage_credits WHERE user_id = ? AND shipment_id IS NULL");
    s.bind(1, userId);
    // COUNT returns a row even when there are no credits, so the result needs no test. The rows
    // counted are those addShipment can still claim.
    s.step();
    return s.columnInt(0);
}

}  // namespace pelora::server
