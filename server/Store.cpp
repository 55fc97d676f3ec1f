#include "server/Store.h"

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
    return {{"exp", 0},
            {"level", 1},
            {"A", 0},
            {"crystal", startCoins},
            {"mapLevel", 1},
            {"rankPoint", 0},
            {"hungerLast", 100},
            {"attractivePeopleLast", 0}};
}

std::string joinDetail(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) {
            out += '|';
        }
        out += n;
    }
    return out;
}

}  // namespace

// The outermost transaction takes the write lock at once (IMMEDIATE): one that reads first
// and writes later could meet another writer (the sqlite3 shell) half-way and fail where
// waiting would have done.
Store::Transaction::Transaction(Store& store) : store_(store) {
    if (store_.transactionDepth_ == 0) {
        store_.db_.exec("BEGIN IMMEDIATE");
    } else {
        savepoint_ = "nested" + std::to_string(store_.transactionDepth_);
        store_.db_.exec("SAVEPOINT " + savepoint_);
    }
    ++store_.transactionDepth_;
}

Store::Transaction::~Transaction() {
    --store_.transactionDepth_;
    if (done_) {
        return;
    }
    try {
        if (savepoint_.empty()) {
            store_.db_.exec("ROLLBACK");
        } else {
            store_.db_.exec("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
        }
    } catch (...) {
    }
}

void Store::Transaction::commit() {
    store_.db_.exec(savepoint_.empty() ? std::string("COMMIT") : "RELEASE " + savepoint_);
    done_ = true;
}

Store::Store(Database& db) : db_(db) {
    migrate();
}

void Store::migrate() {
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
    // Seeded once, into the newest schema, so the catalogue never has to fit an older one.
    if (version == 0) {
        seedDemoCatalogue();
    }
    db_.setUserVersion(kSchemaVersion);
    t.commit();
}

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
    for (const DemoCatalogue::Doll& doll : DemoCatalogue::dolls()) {
        if (doll.consolation) {
            db_.prepare("UPDATE dolls SET consolation = 1 WHERE img = ?").bind(1, doll.img).run();
        }
    }
}

void Store::seedDemoCatalogue() {
    int64_t position = 0;
    for (const DemoCatalogue::ConfigItem& item : DemoCatalogue::configItems()) {
        db_.prepare("INSERT INTO config VALUES (?, 'MobileConfig', ?, ?)")
            .bind(1, item.configId)
            .bind(2, item.configContent)
            .bind(3, ++position)
            .run();
    }
    for (const DemoCatalogue::Doll& doll : DemoCatalogue::dolls()) {
        db_.prepare(
               "INSERT INTO dolls (name, img, img_detail, item_img, intro, tag, price, take_cry,"
               " weight, biz_type, consolation) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, doll.name)
            .bind(2, doll.img)
            .bind(3, std::to_string(doll.width) + "x" + std::to_string(doll.height))
            .bind(4, joinDetail(doll.detailImages))
            .bind(5, doll.intro)
            .bind(6, doll.tag)
            .bind(7, int64_t{doll.price})
            .bind(8, int64_t{doll.takeCry})
            .bind(9, int64_t{doll.weight})
            .bind(10, doll.bizType ? std::optional<int64_t>(*doll.bizType) : std::nullopt)
            .bind(11, int64_t{doll.consolation ? 1 : 0})
            .run();
        int64_t dollId = db_.lastInsertId();
        for (const std::string& status : doll.machineStatuses) {
            db_.prepare("INSERT INTO machines (doll_id, machine_status) VALUES (?, ?)")
                .bind(1, dollId)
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
    s.bind(1, configType).bind(2, configId).bind(3, configId);
    std::vector<ConfigItem> items;
    while (s.step()) {
        items.push_back({s.columnText(0), s.columnText(1), s.columnText(2)});
    }
    return items;
}

void Store::setConfig(const std::string& configId, const std::string& configContent) {
    db_.prepare(
           "INSERT INTO config VALUES (?, 'MobileConfig', ?,"
           " (SELECT COALESCE(MAX(position), 0) + 1 FROM config))"
           " ON CONFLICT (config_id) DO UPDATE SET config_content = excluded.config_content")
        .bind(1, configId)
        .bind(2, configContent)
        .run();
}

Store::User Store::createUser(const Profile& profile, int64_t startCoins, const std::string& now) {
    Transaction t(*this);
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

std::optional<Store::User> Store::userByThirdUid(const std::string& thirdUid) {
    Statement s = db_.prepare(
        "SELECT user_id, COALESCE(third_uid, ''), name, icon_url, gender, platform,"
        " client_version, gmt_create, gmt_modify FROM users WHERE third_uid = ?");
    s.bind(1, thirdUid);
    return readUser(s);
}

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

std::string Store::issueToken(int64_t userId, const std::string& now) {
    std::string token = Tokens::generate();
    db_.prepare("INSERT INTO tokens (token_digest, user_id, gmt_create) VALUES (?, ?, ?)")
        .bind(1, Tokens::digest(token))
        .bind(2, userId)
        .bind(3, now)
        .run();
    return token;
}

std::optional<int64_t> Store::userForToken(const std::string& token) {
    if (token.empty()) {
        return std::nullopt;
    }
    Statement s = db_.prepare("SELECT user_id FROM tokens WHERE token_digest = ?");
    s.bind(1, Tokens::digest(token));
    if (!s.step()) {
        return std::nullopt;
    }
    return s.columnInt(0);
}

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
        if (!s.columnIsNull(10)) {
            d.bizType = s.columnInt(10);
        }
        out.push_back(std::move(d));
    }
    Statement m =
        db_.prepare("SELECT machine_id, doll_id, machine_status FROM machines ORDER BY machine_id");
    while (m.step()) {
        Machine machine{m.columnInt(0), m.columnInt(1), m.columnText(2)};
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

std::optional<Store::RoomMachine> Store::roomMachine(int64_t machineId) {
    Statement s = db_.prepare(
        "SELECT m.machine_id, m.doll_id, m.machine_status, d.name, d.take_cry, d.consolation"
        " FROM machines m JOIN dolls d ON d.doll_id = m.doll_id WHERE m.machine_id = ?");
    s.bind(1, machineId);
    if (!s.step()) {
        return std::nullopt;
    }
    return RoomMachine{s.columnInt(0),  s.columnInt(1), s.columnText(2),
                       s.columnText(3), s.columnInt(4), s.columnInt(5) != 0};
}

std::string Store::userName(int64_t userId) {
    Statement s = db_.prepare("SELECT name FROM users WHERE user_id = ?");
    s.bind(1, userId);
    return s.step() ? s.columnText(0) : std::string();
}

int64_t Store::crystal(int64_t userId) {
    Statement s =
        db_.prepare("SELECT score_value FROM scores WHERE user_id = ? AND score_type = 'crystal'");
    s.bind(1, userId);
    return s.step() ? s.columnInt(0) : 0;
}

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
    return db_.lastInsertId();
}

void Store::closeRound(int64_t roundId, bool won, const std::string& now) {
    db_.prepare(
           "UPDATE rounds SET is_success = ?, item_status = ?, gmt_modify = ?"
           " WHERE round_id = ? AND is_success = 'PLAYING'")
        .bind(1, won ? "SUCCESS" : "FAIL")
        .bind(2, won ? "HOLDING" : "NONE")
        .bind(3, now)
        .bind(4, roundId)
        .run();
}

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

void Store::setItemStatus(int64_t roundId, const std::string& itemStatus, const std::string& now) {
    db_.prepare("UPDATE rounds SET item_status = ?, gmt_modify = ? WHERE round_id = ?")
        .bind(1, itemStatus)
        .bind(2, now)
        .bind(3, roundId)
        .run();
}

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

}  // namespace pelora::server
