/*
 * Checks that SqliteManager opens a database read from the search folders and turns query rows
 * into JSON text. The file name comes from the entries attached to the native bridge, FileUtils
 * finds the file, and queries give a value only after openDBIfNeeded() has succeeded. Accessor
 * wires these parts together for each test. One fixture reads the catalogue from the build folder,
 * and the other reads a small database written with SQLite directly, so expected values do not
 * depend on the class under test.
 */
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native/NativeEntries.h"
#include "native/RecordingNativeBridge.h"
#include "native/SqliteManager.h"
#include "platform/storage/FileUtils.h"
#include "tests/storage/TempFolder.h"

namespace pelora {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The notification centre's one answer, standing in for it.
struct CatalogueEntries : NativeEntries {
    // A path relative to a search folder. It can be changed, so a test can take the name away.
    std::string name = "db/tovrik-zh.db";
    void deliverNativeNotification(std::string_view, const std::optional<std::string>&) override {}
    void postMessage(std::string_view, const std::optional<std::string>&) override {}
    std::string getStringByTypeAndKey(std::string_view, std::string_view) override { return name; }
};

// Binary mode keeps the bytes free of newline translation, so two reads can be compared to prove
// that a file is unchanged.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a database with SQLite itself, as a test's own fixture.
void writeDatabase(const fs::path& path, const char* sql) {
    // SQLite creates a missing database file but not the folders above it.
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // Copied before sqlite3_free() releases the text. The result is asserted only after the close,
    // so a failing statement does not leave the connection open.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// An accessor over `folder` as the only search folder.
struct Accessor {
    // The bridge receives the address of a member, so an Accessor has to stay where it was built.
    explicit Accessor(const fs::path& folder, const fs::path& writable) : files(writable) {
        files.addSearchPath(folder);
        bridge.attachEntries(&entries);
    }
    ~Accessor() { bridge.attachEntries(nullptr); }
    // A failed query is reported with its SQL and the database error, and gives a null JSON value.
    // Looping over null does nothing, so a caller then sees an empty list.
    json rows(std::string_view query) {
        std::optional<std::string> text = db.getJsonStringBySqlExec(query);
        EXPECT_TRUE(text) << query << ": " << db.lastError();
        return text ? json::parse(*text) : json();
    }

    // The order matters: db is built from bridge and files, so it comes last and is destroyed
    // first, while both still exist.
    CatalogueEntries entries;
    RecordingNativeBridge bridge;
    FileUtils files;
    SqliteManager db{bridge, files};
};

class PackagedCatalogueTest : public ::testing::Test {
  protected:
    // Declared before the accessor, which uses its path as the writable folder, so that folder is
    // kept apart from the build's res folder.
    test::TempFolder data;
    Accessor catalogue{fs::path(PELORA_BINARY_DIR) / "res", data.path()};
};

constexpr const char* kCashQuery =
    "select id, product_id, cash_item_price, cash_item_count, cash_item_img, cash_item_intro "
    "from zba_cash_item where priceType = 'CASH' order by cash_item_price";
constexpr const char* kPrestoreQuery =
    "select id, product_id, cash_item_price, cash_item_count, cash_item_img, cash_item_intro "
    "from zba_cash_item where priceType = 'PRESTORE' order by cash_item_price";
// The aliases become the JSON keys, so biz_id is read as itemId in the rows.
constexpr const char* kDollQuery =
    "select t.biz_id as itemId ,t.img as itemImg,t.img_detail as imgDetail,t.name as "
    "itemName,t.intro as intro,t.take_cry as takeCrys from doll_item t order by t.weight desc";

std::vector<double> prices(const json& rows) {
    std::vector<double> out;
    for (const json& row : rows)
        out.push_back(row["cash_item_price"].get<double>());
    return out;
}

TEST_F(PackagedCatalogueTest, PacksComeCheapestFirstWithEveryColumnAsStored) {
    ASSERT_TRUE(catalogue.db.openDBIfNeeded()) << catalogue.db.lastError();

    const json cash = catalogue.rows(kCashQuery);
    // Prices are numbers, so 12 sorts after 6 and 128 last.
    EXPECT_EQ(prices(cash), (std::vector<double>{1, 6, 6, 12, 20, 30, 30, 68, 128}));
    // Two packs cost 6 and two cost 30, and the query does not say which of a pair comes first.
    // The ids are therefore sorted before they are compared.
    std::vector<int> ids;
    for (const json& row : cash)
        ids.push_back(row["id"].get<int>());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{101, 102, 103, 201, 202, 203, 204, 205, 206}));
    // One row whole: the columns in the query's order, the types as the table holds them.
    const json first = cash.at(0);
    // Compared as dumped text because nlohmann's == treats 1 and 1.0 as equal, while the dump
    // shows the difference. Both sides were parsed, so their keys are sorted alike.
    EXPECT_EQ(first.dump(), json::parse(R"({"id":101,"product_id":"FIRST_CHARGE_1",
        "cash_item_price":1.0,"cash_item_count":30,"cash_item_img":"buy_img_coin1",
        "cash_item_intro":"首充特惠 1元得30币"})")
                                .dump());
    EXPECT_TRUE(first["cash_item_price"].is_number_float());
    EXPECT_TRUE(first["id"].is_number_integer());

    const json prestore = catalogue.rows(kPrestoreQuery);
    ASSERT_EQ(prestore.size(), 2u);
    EXPECT_EQ(prestore[0]["product_id"], "PRESTORE_WEEK");
    EXPECT_EQ(prestore[1]["product_id"], "PRESTORE_MONTH");
    EXPECT_EQ(prices(prestore), (std::vector<double>{18, 45}));
}

TEST_F(PackagedCatalogueTest, DollsComeHeaviestFirstUnderTheirAliases) {
    ASSERT_TRUE(catalogue.db.openDBIfNeeded()) << catalogue.db.lastError();
    const json dolls = catalogue.rows(kDollQuery);
    std::vector<int> ids;
    for (const json& row : dolls)
        ids.push_back(row["itemId"].get<int>());
    EXPECT_EQ(ids, (std::vector<int>{14, 13, 1, 15, 4, 2, 10, 3, 5, 7, 11, 12, 8, 6, 9, 17, 16}));
    // Compared as values, so key order plays no part here; the raw text is checked separately
    // below.
    EXPECT_EQ(dolls.at(0), json::parse(R"({"itemId":14,"itemImg":"doll_unicorn",
        "imgDetail":"357x664","itemName":"梦幻独角兽","intro":"彩虹鬃毛的独角兽，个子高高的。",
        "takeCrys":40})"));
    // nlohmann sorts object keys; the text itself keeps the query's column order.
    const std::string text = *catalogue.db.getJsonStringBySqlExec(kDollQuery);
    EXPECT_TRUE(text.starts_with(R"([{"itemId":14,"itemImg":"doll_unicorn","imgDetail":)"))
        << text.substr(0, 80);
}

class FixtureDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The w column runs against the insertion order: the row with i = 7 goes in first with w =
        // 3, and the one with i = -3 second with w = 1. Ordering by w therefore has to turn them
        // round.
        writeDatabase(folder / "db" / "tovrik-zh.db",
                      "create table t (i integer, r real, s text, n text, b blob, w integer);"
                      "insert into t values (7, 2.5, '娃娃', null, x'00ff10', 3);"
                      "insert into t values (-3, 6.0, '', null, x'', 1);");
    }

    test::TempFolder data;
    fs::path folder = data / "res";
    // Built before SetUp() writes the database, which works because the file is looked for only
    // when openDBIfNeeded() is called.
    Accessor accessor{folder, data / "writable"};
};

TEST_F(FixtureDatabaseTest, ValuesKeepTheirColumnTypesAndOrder) {
    ASSERT_TRUE(accessor.db.openDBIfNeeded());
    // Reals keep their decimal part, so 6.0 does not shrink to 6, and a blob is written as
    // lowercase hex, x'00ff10' becoming "00ff10".
    EXPECT_EQ(*accessor.db.getJsonStringBySqlExec("select i, r, s, n, b from t order by w"),
              R"([{"i":-3,"r":6.0,"s":"","n":null,"b":""},)"
              R"({"i":7,"r":2.5,"s":"娃娃","n":null,"b":"00ff10"}])");
    // A column without an alias is keyed by its expression as written: for the row with i = 7, "i
    // + 1" holds 8.
    EXPECT_EQ(*accessor.db.getJsonStringBySqlExec("select i as id, i + 1 from t where w = 3"),
              R"([{"id":7,"i + 1":8}])");
    // A query that matches no rows still succeeds and gives an empty array, unlike a failed query,
    // which gives no value.
    EXPECT_EQ(*accessor.db.getJsonStringBySqlExec("select * from t where i > 100"), "[]");
}

TEST_F(FixtureDatabaseTest, AFailedQueryGivesNoValue) {
    ASSERT_TRUE(accessor.db.openDBIfNeeded());
    // The last query is valid SQL and fails only while running: the sum is the smallest 64-bit
    // integer, whose absolute value does not fit, so SQLite reports an overflow. Errors from
    // stepping must therefore be handled as well as those from preparing.
    for (const char* query : {"select nothing from t", "select * from missing", "not sql", "",
                              "   ", "select abs(-9223372036854775807 - 1)"}) {
        EXPECT_FALSE(accessor.db.getJsonStringBySqlExec(query)) << query;
        EXPECT_FALSE(accessor.db.lastError().empty()) << query;
    }
    // The connection is still good after a failure.
    EXPECT_EQ(*accessor.db.getJsonStringBySqlExec("select count(*) as c from t"), R"([{"c":2}])");
}

TEST_F(FixtureDatabaseTest, NoQueryChangesTheFile) {
    const fs::path file = folder / "db" / "tovrik-zh.db";
    // Read before the database is opened, so the comparison at the end covers opening it as well
    // as the queries.
    const std::string before = readBytes(file);
    ASSERT_TRUE(accessor.db.openDBIfNeeded());
    const std::string attached = (data / "other.db").string();
    for (const std::string& query :
         {std::string("delete from t"), std::string("insert into t (i) values (1)"),
          std::string("update t set i = 0"), std::string("drop table t"),
          std::string("create table u (x)"), std::string("create temp table u (x)"),
          std::string("pragma user_version = 5"), std::string("vacuum"),
          "attach database '" + attached + "' as other", std::string("select 1; delete from t"),
          std::string("select 1; select 2")}) {
        EXPECT_FALSE(accessor.db.getJsonStringBySqlExec(query)) << query;
    }
    EXPECT_EQ(*accessor.db.getJsonStringBySqlExec("select count(*) as c from t"), R"([{"c":2}])");
    // A trailing semicolon or comment is no second statement.
    EXPECT_EQ(*accessor.db.getJsonStringBySqlExec("select count(*) as c from t; -- all"),
              R"([{"c":2}])");
    EXPECT_EQ(readBytes(file), before);
    // An attach that went through could have created this file.
    EXPECT_FALSE(fs::exists(attached));
}

TEST(SqliteManagerOpen, OpensOnlyAFoundDatabaseAndTriesAgainUntilItIs) {
    test::TempFolder data;
    const fs::path folder = data / "res";
    fs::create_directories(folder / "db");
    Accessor accessor{folder, data / "writable"};
    EXPECT_FALSE(accessor.db.openDBIfNeeded());
    // This query needs no table, so its failure comes from there being no open connection.
    EXPECT_FALSE(accessor.db.getJsonStringBySqlExec("select 1"));

    // The temporary stream is destroyed at the end of this statement, which flushes the text to
    // disk before the next open.
    std::ofstream(folder / "db" / "tovrik-zh.db") << "not a database at all, only text";
    // SQLite itself reads a file's header late, so sqlite3_open() can succeed on plain text.
    // Returning false here takes an actual read of the file.
    EXPECT_FALSE(accessor.db.openDBIfNeeded());
    EXPECT_FALSE(accessor.db.isOpen());

    // The text file has to go first, as SQLite could not create a table in it.
    fs::remove(folder / "db" / "tovrik-zh.db");
    writeDatabase(folder / "db" / "tovrik-zh.db", "create table t (i); insert into t values (1);");
    // Earlier failures are not remembered: the same object opens the database once a good file is
    // there. The second call finds it open and returns true again.
    EXPECT_TRUE(accessor.db.openDBIfNeeded());
    EXPECT_TRUE(accessor.db.openDBIfNeeded());
    EXPECT_EQ(*accessor.db.getJsonStringBySqlExec("select i from t"), R"([{"i":1}])");

    // The name comes from the centre; without one there is nothing to open.
    Accessor unnamed{folder, data / "writable"};
    // A valid database is in the folder by now, so the missing name is the only reason left for
    // the open to fail.
    unnamed.entries.name.clear();
    EXPECT_FALSE(unnamed.db.openDBIfNeeded());
}

}  // namespace
}  // namespace pelora
