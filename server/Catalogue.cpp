/*
 * Turns an SQL script into plain in-memory lists of packs and dolls. Loading runs the whole script
 * in a throwaway SQLite database, then queries it three times: packs, dolls, and lastly machines,
 * whose states are attached to dolls already read. Prices leave the database as whole cents, with
 * a flag saying whether the conversion was exact. A fault at any step throws, so a caller gets a
 * complete catalogue or none, and lookups afterwards use only the vectors.
 */
#include "server/Catalogue.h"

#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "server/Statement.h"

#ifndef PELORA_SERVER_CATALOGUE
// A build that doesn't define this falls back to a bare file name, which is looked up in the
// process's working directory.
#define PELORA_SERVER_CATALOGUE "tovrik-zh.sql"
#endif

namespace pelora::server {

namespace {

// Lets unique_ptr close the database on every way out of load, throws included. sqlite3_close
// refuses while a prepared statement is still open, so load keeps its statements inside the try
// block, which ends before the handle goes.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// The file is ours, but a catalogue edited by hand can still carry a mistake; it is far
// better to refuse to start than to sell a pack for nothing or with no coins.
void checkPack(const std::string& path, const Catalogue::Pack& pack, bool exactPrice) {
    // Always throws, so the checks below need no return after it.
    auto fault = [&](const std::string& what) {
        throw std::runtime_error("the catalogue " + path + ": pack " + std::to_string(pack.id) +
                                 " " + what);
    };
    // Other price types pass unchecked, so they may lack a product id or a cash price.
    if (pack.priceType != "CASH") {
        return;
    }
    if (pack.productId.empty()) {
        fault("has no product id");
    }
    // Tested on the rounded cents, so a price of 0.004 becomes 0 and is refused here, before its
    // decimals are looked at.
    if (pack.priceCents <= 0) {
        fault("(" + pack.productId + ") must have a price above 0");
    }
    if (!exactPrice) {
        fault("(" + pack.productId + ") has a price with more than two decimals");
    }
    if (pack.coins <= 0) {
        fault("(" + pack.productId + ") must give more than 0 coins");
    }
}

}  // namespace

std::string Catalogue::defaultPath() {
    return PELORA_SERVER_CATALOGUE;
}

// The result points into packs_, so it must not outlive this catalogue, and it is null for an
// unknown product. If two packs share a product id, the cheaper one is found, as packs_ is in
// price order.
const Catalogue::Pack* Catalogue::pack(const std::string& productId) const {
    for (const Pack& p : packs_) {
        if (p.productId == productId) {
            return &p;
        }
    }
    return nullptr;
}

Catalogue Catalogue::load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read the catalogue " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed;
        // closing null does nothing.
        sqlite3_close(raw);
        throw std::runtime_error("cannot open a database in memory for the catalogue");
    }
    std::unique_ptr<sqlite3, CloseDatabase> db(raw);
    char* error = nullptr;
    if (sqlite3_exec(db.get(), text.str().c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied before being freed.
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("the catalogue " + path + " does not run: " + message);
    }

    Catalogue catalogue;
    try {
        // Cents are worked out in SQL from the REAL column; a price that is not a whole
        // number of cents is flagged rather than rounded silently.
        Statement packs(db.get(),
                        "SELECT id, COALESCE(product_id, ''), CAST(ROUND(cash_item_price * 100) AS"
                        " INTEGER), cash_item_count, cash_item_img, cash_item_intro, priceType,"
                        " ABS(cash_item_price * 100 - ROUND(cash_item_price * 100)) < 1e-6"
                        " FROM zba_cash_item ORDER BY cash_item_price, id");
        // A price of 12.5 gives 1250 cents and flag 1; 9.999 gives 999.9, rounded to 1000, and
        // flag 0. The small tolerance is for binary fractions: 19.99 * 100 comes out just under
        // 1999.
        while (packs.step()) {
            Pack p{packs.columnInt(0),  packs.columnText(1), packs.columnInt(2), packs.columnInt(3),
                   packs.columnText(4), packs.columnText(5), packs.columnText(6)};
            checkPack(path, p, packs.columnInt(7) != 0);
            catalogue.packs_.push_back(std::move(p));
        }
        Statement dolls(db.get(),
                        "SELECT i.biz_id, i.name, i.img, i.img_detail, d.item_img, i.intro, d.tag,"
                        " d.price, i.take_cry, i.weight, d.biz_type, d.guarantee_at,"
                        " CAST(ROUND(COALESCE(d.consolation_price, 0) * 100) AS INTEGER),"
                        " ABS(COALESCE(d.consolation_price, 0) * 100 -"
                        " ROUND(COALESCE(d.consolation_price, 0) * 100)) < 1e-6"
                        " FROM doll_item i JOIN demo_doll d ON d.biz_id = i.biz_id"
                        " ORDER BY i.biz_id");
        // The join yields only dolls with a row in both tables.
        while (dolls.step()) {
            Doll d;
            d.dollId = dolls.columnInt(0);
            d.name = dolls.columnText(1);
            d.img = dolls.columnText(2);
            d.imgDetail = dolls.columnText(3);
            d.itemImg = dolls.columnText(4);
            d.intro = dolls.columnText(5);
            d.tag = dolls.columnText(6);
            d.price = dolls.columnInt(7);
            d.takeCry = dolls.columnInt(8);
            d.weight = dolls.columnInt(9);
            // Keeps a NULL apart from a stored 0.
            if (!dolls.columnIsNull(10)) {
                d.bizType = dolls.columnInt(10);
            }
            d.guaranteeAt = dolls.columnInt(11);
            d.consolationCents = dolls.columnInt(12);
            if (d.guaranteeAt < 0) {
                throw std::runtime_error("doll " + std::to_string(d.dollId) +
                                         " has a guarantee below 0");
            }
            // The same rule as a pack's price: a consolation is sold at exactly its price.
            if (d.consolationCents < 0) {
                throw std::runtime_error("doll " + std::to_string(d.dollId) +
                                         " has a consolation price below 0");
            }
            // Catches what rounding hides: -0.001 becomes 0 cents and passes the check above, but
            // is 0.1 cent off. A NULL price counts as 0 and passes.
            if (dolls.columnInt(13) == 0) {
                throw std::runtime_error("doll " + std::to_string(d.dollId) +
                                         " has a consolation price with more than two decimals");
            }
            catalogue.dolls_.push_back(std::move(d));
        }
        Statement machines(db.get(),
                           "SELECT biz_id, machine_status FROM demo_machine ORDER BY position");
        while (machines.step()) {
            const int64_t dollId = machines.columnInt(0);
            bool placed = false;
            for (Doll& d : catalogue.dolls_) {
                if (d.dollId == dollId) {
                    d.machineStatuses.push_back(machines.columnText(1));
                    placed = true;
                }
            }
            // A machine may only name a doll that the join above returned.
            if (!placed) {
                throw std::runtime_error("a machine of doll " + std::to_string(dollId) +
                                         ", which has no demo_doll row");
            }
        }
    } catch (const std::runtime_error& e) {
        // Pack faults already name the file and go on unchanged; others gain the prefix, as in
        // "the catalogue x.sql: doll 7 has a guarantee below 0".
        const std::string what = e.what();
        if (what.rfind("the catalogue ", 0) == 0) {
            throw;
        }
        throw std::runtime_error("the catalogue " + path + ": " + what);
    }
    if (catalogue.dolls_.empty()) {
        throw std::runtime_error("the catalogue " + path + " has no dolls");
    }
    return catalogue;
}

}  // namespace pelora::server
