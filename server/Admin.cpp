/*
 * Runs one operator command against the store and answers with text and an exit status. Admin::run
 * picks the command by its first word and its number of arguments, then hands the rest to a
 * function of the unnamed namespace. The status is 0 when the work is done, 1 when a value or a
 * record is refused, and 2 when the command itself is malformed. The two commands that change a
 * player's record read it and write it inside one transaction and commit only after the last
 * write, so every refusal returns before the commit.
 */
#include "server/Admin.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "server/TextRules.h"

namespace pelora::server {

namespace {

constexpr size_t kMaxTrackingChars = 64;

// Everything a command prints that a player or an earlier command wrote goes through this:
// a stored text can hold nothing that forges or hides a line of the operator's terminal.
std::string shown(std::string_view text) {
    return TextRules::shown(text);
}

// 0 for a word that is no record id.
int64_t recordId(const std::string& text) {
    // from_chars takes no leading space or plus sign and stops at the first odd character, so the
    // end check turns "12x" into 0. A number too big for int64_t reports an error and gives 0 as
    // well, as does "-5".
    int64_t id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc() && end == text.data() + text.size() && id > 0 ? id : 0;
}

// Finds the shipment from any one record it holds, so the operator need not know the shipment's
// own number. The tracking number is checked first, before a transaction is opened.
int post(Store& store, int64_t actionId, const std::string& tracking, const std::string& now,
         std::ostream& out, std::ostream& err) {
    if (tracking.empty() || tracking.size() > kMaxTrackingChars) {
        err << "the tracking number must be 1 to " << kMaxTrackingChars << " characters\n";
        return 1;
    }
    Store::Transaction t(store);
    std::optional<Store::Shipment> shipment = store.shipmentOfRecord(actionId);
    if (!shipment) {
        err << "no shipment holds record " << actionId << "\n";
        return 1;
    }
    // Posting moves the shipment on from SEND, so running the command twice for the same record
    // ends here instead of replacing the tracking number.
    if (shipment->sendStatus != "SEND") {
        err << "shipment " << shipment->shipmentId << " of record " << actionId << " is "
            << shipment->sendStatus << "; only a paid shipment (SEND) can be posted\n";
        return 1;
    }
    store.postShipment(shipment->shipmentId, tracking, now);
    t.commit();
    out << "shipment " << shipment->shipmentId << " posted with " << shown(tracking) << "; its "
        << shipment->actionIds.size() << " record(s) are POST\n";
    return 0;
}

// Closes an appeal and, if asked, makes up for it. The outcome word is checked before the store is
// touched, and a mistyped one returns 2. Only a round in APPEALING goes on, which is what stops
// one appeal from being refunded or granted twice.
int settleAppeal(Store& store, int64_t actionId, const std::string& outcome, const std::string& now,
                 std::ostream& out, std::ostream& err) {
    if (outcome != "none" && outcome != "refund" && outcome != "grant") {
        err << "settle-appeal takes refund, grant or none, got \"" << shown(outcome) << "\"\n";
        return 2;
    }
    Store::Transaction t(store);
    std::optional<Store::Round> round = store.round(actionId);
    if (!round || round->itemStatus != "APPEALING") {
        err << "record " << actionId << " is not under appeal\n";
        return 1;
    }
    // The status change shares the transaction with the refund or the grant below, so they are
    // committed together. `round` keeps the values read above, and refundRound() and grantDoll()
    // are given that earlier copy.
    store.setItemStatus(actionId, "APPEALED", now);
    out << "record " << actionId << " is APPEALED";
    if (outcome == "refund") {
        const int64_t coins = store.roundCost(actionId);
        store.refundRound(*round, now);
        out << "; its " << coins << " coins are refunded";
    } else if (outcome == "grant") {
        out << "; the doll is granted as record " << store.grantDoll(*round, now);
    }
    t.commit();
    out << "\n";
    return 0;
}

// A code is typed into the app's text input, which takes 20 characters; the message shows in
// a dialog.
constexpr size_t kMaxPromCodeChars = 20;
constexpr size_t kMaxPromTextChars = 100;
// usage() spells out the same 100000 in its text, so the two have to change together.
constexpr int64_t kMaxPromCoins = 100'000;

// A whole number from 1 to `max`, or none.
std::optional<int64_t> positive(const std::string& text, int64_t max) {
    // The whole text has to be digits: a sign, a space or a trailing letter gives none. Leading
    // zeros are fine, so "05" gives 5, which isDate() relies on for months and days.
    int64_t n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < 1 ||
        n > max) {
        return std::nullopt;
    }
    return n;
}

// A real calendar day written YYYY-MM-DD, the form expiry dates compare in.
bool isDate(const std::string& text) {
    // The fixed width matters because dates are compared as text: "2030-2-3" has 8 characters and
    // is refused, where "2030-02-03" sorts in its right place.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    auto y = positive(text.substr(0, 4), 9999);
    auto m = positive(text.substr(5, 2), 12);
    auto d = positive(text.substr(8, 2), 31);
    // The limits above look at each part alone. 2030-02-30 passes them, since 30 is within 31, and
    // only ok() finds that February has no such day.
    return y && m && d &&
           std::chrono::year_month_day(std::chrono::year(static_cast<int>(*y)),
                                       std::chrono::month(static_cast<unsigned>(*m)),
                                       std::chrono::day(static_cast<unsigned>(*d)))
               .ok();
}

// add-prom-code CODE COINS TEXT [--expires YYYY-MM-DD] [--max-uses N]; `args` starts at CODE.
int addPromCode(Store& store, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
    // Indexes 0 to 2 exist because run() comes here only with at least four words, the command
    // among them. Options are read first, then the coins, the code and the text are checked, and
    // the store is written last.
    Store::PromCode code;
    code.code = args[0];
    code.text = args[2];
    // Options come in pairs of name and value. With "--expires" as the last word, i is 3 and
    // args.size() is 4, so i + 1 == args.size() catches the missing value before it is read. An
    // option given twice keeps its last value.
    for (size_t i = 3; i < args.size(); i += 2) {
        if (i + 1 == args.size() || (args[i] != "--expires" && args[i] != "--max-uses")) {
            err << "add-prom-code takes --expires YYYY-MM-DD and --max-uses N after the text, "
                   "got \""
                << args[i] << "\"\n"
                << Admin::usage();
            return 2;
        }
        const std::string& value = args[i + 1];
        if (args[i] == "--expires") {
            if (!isDate(value)) {
                err << "--expires takes a day as YYYY-MM-DD, got \"" << value << "\"\n"
                    << Admin::usage();
                return 2;
            }
            code.expires = value;
        } else {
            code.maxUses = positive(value, 1'000'000'000);
            if (!code.maxUses) {
                err << "--max-uses takes a whole number above 0, got \"" << value << "\"\n"
                    << Admin::usage();
                return 2;
            }
        }
    }
    const std::optional<int64_t> coins = positive(args[1], kMaxPromCoins);
    if (!coins) {
        err << "the coins must be a whole number from 1 to " << kMaxPromCoins << ", got \""
            << args[1] << "\"\n";
        return 1;
    }
    code.coins = *coins;
    const size_t length = TextRules::characters(code.code);
    // The cast is needed where char is signed: a byte of a Chinese character such as 0xE4 would be
    // -28 there, count as below a space and get the code refused.
    const bool blank = std::any_of(code.code.begin(), code.code.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == 0x7F;
    });
    if (length == 0 || length > kMaxPromCodeChars || blank) {
        err << "the code must be 1 to " << kMaxPromCodeChars
            << " characters without spaces, as a player can type it\n";
        return 1;
    }
    const size_t textLength = TextRules::characters(code.text);
    if (textLength == 0 || textLength > kMaxPromTextChars) {
        err << "the text must be 1 to " << kMaxPromTextChars << " characters\n";
        return 1;
    }
    // The store decides whether the code is a duplicate and answers false; nothing is looked up
    // beforehand.
    if (!store.addPromCode(code)) {
        err << "a welfare code " << shown(code.code) << " exists already (codes ignore case)\n";
        return 1;
    }
    out << "welfare code " << shown(code.code) << " added: " << code.coins << " coins, \""
        << shown(code.text) << "\", "
        << (code.expires.empty() ? "no expiry" : "works through " + code.expires) << ", "
        << (code.maxUses ? std::to_string(*code.maxUses) + " uses in all" : "no use limit") << "\n";
    return 0;
}

std::string seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "+%lld.%03lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

// What whoever settles an appeal needs: the report, the round and how it was played.
int showAppeal(Store& store, int64_t actionId, std::ostream& out, std::ostream& err) {
    // Both are needed: a round that was never appealed is refused just like a record that does not
    // exist.
    std::optional<Store::Round> round = store.round(actionId);
    const std::vector<Store::Appeal> appeals = store.appeals(actionId);
    if (!round || appeals.empty()) {
        err << "record " << actionId << " has no appeal\n";
        return 1;
    }
    // A round may carry more than one report, and each is printed. A detail the player left out
    // shows as "-".
    for (const Store::Appeal& a : appeals) {
        out << "appeal " << a.accusationId << " of record " << actionId << " by user " << a.userId
            << " at " << shown(a.gmtCreate) << ": accType "
            << (a.accType ? std::to_string(*a.accType) : "-") << ", phone "
            << (a.userPhone ? std::to_string(*a.userPhone) : "-") << ", QQ "
            << (a.userQQ.empty() ? "-" : shown(a.userQQ)) << "\n  reason: " << shown(a.reason)
            << "\n";
    }
    out << "record " << actionId << ": doll " << round->dollId << " on machine " << round->machineId
        << ", " << shown(round->isSuccess) << ", " << shown(round->itemStatus) << ", started "
        << shown(round->gmtCreate) << "\n";
    std::optional<std::string> text = store.roundReplay(actionId);
    if (!text) {
        out << "replay: none (the round kept none)\n";
        return 0;
    }
    // The stored replay must be valid JSON holding dollName, commands, drop with by, t, x and y,
    // won and guaranteed. Only commandsCut may be absent, read as false through value(). Whatever
    // writes replays has to keep to these names.
    const nlohmann::json replay = nlohmann::json::parse(*text);
    const nlohmann::json& drop = replay["drop"];
    out << "replay of " << shown(replay["dollName"].get<std::string>()) << ": "
        << replay["commands"].size() << " commands"
        << (replay.value("commandsCut", false) ? " (more were not kept)" : "") << ", dropped by "
        << (drop["by"] == "SERVER" ? "the server at its limit" : "the player") << " at "
        << seconds(drop["t"].get<int64_t>()) << " over (" << drop["x"].get<double>() << ", "
        << drop["y"].get<double>() << "), " << (replay["won"].get<bool>() ? "won" : "lost")
        << (replay["guaranteed"].get<bool>() ? " by the guarantee" : "") << "\n";
    // Each command is an array: the milliseconds from the start, then the direction's word.
    for (const nlohmann::json& command : replay["commands"]) {
        out << "  " << seconds(command[0].get<int64_t>()) << " "
            << shown(command[1].get<std::string>()) << "\n";
    }
    out << "replay JSON: " << shown(*text) << "\n";
    return 0;
}

}  // namespace

std::string Admin::usage() {
    return R"(usage: pelora-server [--data-dir DIR] admin COMMAND

  post ACTION_ID TRACKING
      the paid shipment holding record ACTION_ID has left with the courier's
      tracking number TRACKING: its sendStatus becomes DONE, its records POST
  settle-appeal ACTION_ID [refund|grant|none]
      the appealed round ACTION_ID becomes APPEALED; refund gives its coins back
      (a GAME score detail), grant gives the doll as a new won, held record;
      none (the default) only closes the appeal
  add-prom-code CODE COINS TEXT [--expires YYYY-MM-DD] [--max-uses N]
      a welfare code worth COINS (1 to 100000) that shows TEXT when redeemed;
      each user redeems it once, through the day of --expires, and at most N
      times in all; a code that exists already (in any case) is refused
  show-appeal ACTION_ID
      the appeal of round ACTION_ID with the round and its replay: every
      direction command with its time from the start, the drop and the outcome
)";
}

// A command whose word, argument count or record id does not fit falls through every test to the
// usage text and status 2.
int Admin::run(Store& store, const std::vector<std::string>& args, const std::string& now,
               std::ostream& out, std::ostream& err) {
    const std::string command = args.empty() ? "" : args[0];
    // Worked out for every command but used only by those that take a record. For add-prom-code
    // the second word is the code, so a 0 here means nothing to it.
    const int64_t id = args.size() > 1 ? recordId(args[1]) : 0;
    if (command == "post" && args.size() == 3 && id > 0) {
        return post(store, id, args[2], now, out, err);
    }
    if (command == "settle-appeal" && (args.size() == 2 || args.size() == 3) && id > 0) {
        return settleAppeal(store, id, args.size() == 3 ? args[2] : "none", now, out, err);
    }
    if (command == "add-prom-code" && args.size() >= 4) {
        // The command word is cut off, so addPromCode() finds the code at index 0.
        return addPromCode(store, std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    }
    if (command == "show-appeal" && args.size() == 2 && id > 0) {
        return showAppeal(store, id, out, err);
    }
    err << usage();
    return 2;
}

}  // namespace pelora::server
