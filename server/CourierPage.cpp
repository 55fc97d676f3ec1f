/*
 * Builds the courier tracking page and its notices as complete HTML strings. head() opens each
 * page and leaves its body and main elements open; render() and notice() add their cards and close
 * them. Text from the caller is passed on raw and escaped where it enters the markup, so escaping
 * it earlier would show entities to the reader.
 */
#include "server/CourierPage.h"

#include <algorithm>
#include <array>

#include "server/PayOtherPage.h"

namespace pelora::server {

namespace {

// The app's own colours, as on the pay-for-another page.
constexpr const char* kStyle = R"(
* { box-sizing: border-box; }
body { margin: 0; background: #FFF6E9; color: #4A235A;
  font-family: "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif; }
main { max-width: 420px; margin: 0 auto; padding: 20px 16px 32px; }
h1 { font-size: 22px; text-align: center; margin: 4px 0 16px; }
.card { background: #FFFFFF; border-radius: 18px; padding: 16px;
  box-shadow: 0 3px 10px rgba(74, 35, 90, 0.10); margin-bottom: 16px; }
.label { font-size: 13px; color: #967AA4; margin: 0; }
.value { font-size: 18px; font-weight: bold; margin: 2px 0 12px; overflow-wrap: anywhere; }
.value:last-child { margin-bottom: 0; }
h2 { font-size: 16px; margin: 0 0 12px; }
ol { list-style: none; margin: 0; padding: 0; }
li { position: relative; padding: 0 0 16px 24px; border-left: 2px solid #F3E3EC;
  margin-left: 6px; }
li:last-child { border-left-color: transparent; padding-bottom: 0; }
li::before { content: ""; position: absolute; left: -7px; top: 3px; width: 12px; height: 12px;
  border-radius: 50%; background: #E8C9D6; }
li:first-child::before { background: #FF5E8A; }
.step { font-size: 16px; margin: 0; }
li:first-child .step { color: #FF5E8A; font-weight: bold; }
.time { font-size: 12px; color: #967AA4; margin: 2px 0 0; }
.note { text-align: center; font-size: 12px; color: #967AA4; }
)";

// The nonce goes into the attribute unescaped, so it must hold no quotes or markup. Under a
// content security policy that uses nonces, the browser applies this style only when the value
// matches the one in the response's header.
std::string head(const std::string& title, const std::string& nonce) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           PayOtherPage::escape(title) + "</title><style nonce=\"" + nonce + "\">" + kStyle +
           "</style></head><body><main><h1>快递查询</h1>";
}

// The title is used twice, in the browser's title through head() and in the card, and is escaped
// separately for each.
std::string notice(const std::string& title, const std::string& text, const std::string& nonce) {
    return head(title + " - Pelora", nonce) + "<div class=\"card\"><h2 id=\"notice\">" +
           PayOtherPage::escape(title) + "</h2><p>" + PayOtherPage::escape(text) +
           "</p></div></main></body></html>\n";
}

}  // namespace

std::string CourierPage::cityOf(std::string_view address) {
    // This mark is tried alone first because the others can occur inside a city's name: "杭州市西湖区"
    // gives "杭州市", where taking the earliest of all four marks would stop at "杭州".
    const size_t city = address.find("市");
    if (city != std::string_view::npos) {
        return std::string(address.substr(0, city + std::string_view("市").size()));
    }
    size_t end = std::string_view::npos;
    for (std::string_view mark : std::array<std::string_view, 3>{"区", "县", "州"}) {
        const size_t at = address.find(mark);
        if (at != std::string_view::npos) {
            // Keeps the earliest mark, whatever the order of the array; npos is the largest
            // size_t, so the first hit replaces it. In "大理州祥云县" the marks end at bytes 18 and 9 in
            // UTF-8, and 9 gives "大理州". Adding the mark's size keeps its character whole.
            end = std::min(end, at + mark.size());
        }
    }
    // Without a mark the result is empty, not the full address; render() shows a fixed text for an
    // empty city.
    return end == std::string_view::npos ? std::string() : std::string(address.substr(0, end));
}

std::string CourierPage::render(const View& view, const std::string& nonce) {
    std::string page = head("快递 " + view.expressId + " - Pelora", nonce);
    page +=
        "<div class=\"card\"><p class=\"label\">快递单号</p><p class=\"value\" id=\"express\">" +
        PayOtherPage::escape(view.expressId) +
        "</p><p class=\"label\">寄往</p><p class=\"value\" id=\"city\">" +
        PayOtherPage::escape(view.city.empty() ? "收件城市未知" : view.city) + "</p></div>";
    page += "<div class=\"card\"><h2>物流进度</h2><ol id=\"steps\">";
    // Steps appear in the order given, and the style highlights the first one, so the latest step
    // has to come first. With no steps the list is empty.
    for (const Step& step : view.steps) {
        page += "<li><p class=\"step\">" + PayOtherPage::escape(step.text) +
                "</p><p class=\"time\">" + PayOtherPage::escape(step.time) + "</p></li>";
    }
    page += "</ol></div><p class=\"note\">演示服务器的快递页面，只列出已知的进度。</p>";
    return page + "</main></body></html>\n";
}

// An empty id means the page was opened without a number, so it gets its own advice instead of a
// message quoting a blank one.
std::string CourierPage::missing(const std::string& expressId, const std::string& nonce) {
    if (expressId.empty()) {
        return notice("没有快递单号", "请从发货信息里打开这个页面。", nonce);
    }
    return notice("查不到这个快递单号", "单号 " + expressId + " 还没有物流信息，请稍后再查。",
                  nonce);
}

std::string CourierPage::failed(const std::string& nonce) {
    return notice("页面出了点问题", "请稍后再打开这个页面。", nonce);
}

}  // namespace pelora::server
