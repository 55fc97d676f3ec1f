/*
 * Turns the server's replies for the records lists into plain values a screen can show.
 * readRecordsPage() takes a page reply apart, depositRow() makes one row from an entry of its
 * list, and refusalText() finds the message in a refused reply. Nothing is kept between calls, and
 * fields that are missing or of the wrong type become empty values or a default label.
 */
#include "src/app/views/DollUser/DepositRecord/DepositRecordRules.h"

#include <array>
#include <utility>

#include "platform/storage/JsonReader.h"

namespace pelora {

using nlohmann::json;

// The views returned point at string literals, so they stay valid after the call. An empty kind
// matches no entry and gets the same label as "GAME".
std::string_view depositLabel(std::string_view eventType) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLabels{{
        {"DEPOSIT", "充值游戏币"},
        {"BUY_SALE", "一元福利"},
        {"CHANGE", "娃娃兑换游戏币"},
        {"GAME", "抓娃娃扣除游戏币"},
        {"DIS_CODE", "使用邀请码获得游戏币"},
        {"DIS_CODEE", "邀请好友成功获得游戏币"},
        {"PROM_CODE", "输入福利码获得游戏币"},
        {"PAY_OTHER", "TA为我代付"},
    }};
    for (const auto& [type, label] : kLabels) {
        if (type == eventType)
            return label;
    }
    return "抓娃娃扣除游戏币";
}

namespace {

// Strings are taken directly because dump() would put quotes around them; a number 20 becomes
// "20". A missing or null value gives an empty text.
std::string asSent(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Whether the amount adds coins: a number above 0, or digits (after an optional "+") that
// are not all 0.
bool givesCoins(const json& record) {
    auto it = record.find("awardValue");
    if (it == record.end())
        return false;
    if (it->is_number())
        return it->get<double>() > 0;
    if (!it->is_string())
        return false;
    std::string_view text = it->get_ref<const std::string&>();
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // "+20" passes as "20"; "000", a lone "+", "-5" and "1.5" do not.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
           text.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

DepositRow depositRow(const json& record) {
    DepositRow row;
    // An entry that is no object still yields a row, with empty amount and date and the default
    // label.
    if (!record.is_object()) {
        row.label = depositLabel({});
        return row;
    }
    row.amount = asSent(record, "awardValue");
    row.date = asSent(record, "gmtCreate");
    auto type = record.find("eventType");
    // The view points into record, so it must not outlive this call.
    const std::string_view eventType = type != record.end() && type->is_string()
                                           ? std::string_view(type->get_ref<const std::string&>())
                                           : std::string_view();
    row.label =
        eventType == "GAME" && givesCoins(record) ? kGameRefundLabel : depositLabel(eventType);
    return row;
}

RecordsPageReply readRecordsPage(std::string_view reply, const char* listKey) {
    RecordsPageReply page;
    const json parsed = readJson(reply);
    if (!parsed.is_object())
        return page;
    // Only a real boolean counts: 1 or "true" leaves hasNextPage unset, which callers can tell
    // apart from false.
    if (auto next = parsed.find("hasNextPage"); next != parsed.end() && next->is_boolean())
        page.hasNextPage = next->get<bool>();
    if (auto list = parsed.find(listKey); list != parsed.end() && list->is_array())
        page.list = *list;
    return page;
}

std::optional<std::string> refusalText(std::string_view reply) {
    const json parsed = readJson(reply);
    if (!parsed.is_object())
        return std::nullopt;
    // A missing, non-text or empty message gives nothing, so the caller has no blank toast to
    // show.
    auto view = parsed.find("resultView");
    if (view == parsed.end() || !view->is_string() || view->get_ref<const std::string&>().empty())
        return std::nullopt;
    return view->get<std::string>();
}

}  // namespace pelora
