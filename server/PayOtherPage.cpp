/*
 * Builds complete HTML documents as strings, for a request that can be shown, one that can't be
 * found and a page that failed. The main page writes the request and its packs into data
 * attributes; the fixed script reads them back, posts the chosen pack to open an order, then posts
 * that order's id and secret to the sandbox to confirm it. Element ids, class names and data
 * attributes are therefore a contract between the markup, the style sheet and the script, and
 * renaming one means changing the others. The same nonce must reach the style and script tags and
 * the response that carries the page.
 */
#include "server/PayOtherPage.h"

namespace pelora::server {

namespace {

// The app's own colours: cream page, warm pink actions, sunny yellow coins, deep purple
// text, white cards with round corners.
constexpr const char* kStyle = R"(
* { box-sizing: border-box; }
body { margin: 0; background: #FFF6E9; color: #4A235A;
  font-family: "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif; }
main { max-width: 420px; margin: 0 auto; padding: 20px 16px 32px; }
h1 { font-size: 22px; text-align: center; margin: 4px 0 16px; }
.card { background: #FFFFFF; border-radius: 18px; padding: 16px;
  box-shadow: 0 3px 10px rgba(74, 35, 90, 0.10); margin-bottom: 16px; }
.asker { display: flex; align-items: center; gap: 12px; }
.avatar { width: 48px; height: 48px; border-radius: 50%; background: #FF5E8A; color: #FFFFFF;
  display: flex; align-items: center; justify-content: center; font-size: 22px;
  flex-shrink: 0; }
.who { font-size: 15px; color: #967AA4; }
.who b { color: #4A235A; }
.memo { margin: 12px 0 0; padding: 12px 14px; background: #FFF0F4; border-radius: 14px;
  font-size: 17px; line-height: 1.5; overflow-wrap: anywhere; }
h2 { font-size: 16px; margin: 0 0 10px; }
.packs { display: grid; grid-template-columns: 1fr 1fr; gap: 10px; }
.pack { border: 2px solid #F3E3EC; border-radius: 14px; padding: 10px; text-align: center;
  background: #FFFFFF; color: #4A235A; font: inherit; cursor: pointer; }
.pack.chosen { border-color: #FF5E8A; background: #FFF0F4; }
.coins { font-size: 20px; font-weight: bold; color: #F09200; }
.intro { font-size: 12px; color: #967AA4; margin: 2px 0 6px; }
.price { font-size: 16px; font-weight: bold; }
.pay { display: block; width: 100%; border: none; border-radius: 26px; padding: 14px;
  background: #FF5E8A; color: #FFFFFF; font: inherit; font-size: 18px; font-weight: bold;
  cursor: pointer; }
.pay:disabled { background: #E8C9D6; cursor: default; }
.status { text-align: center; min-height: 1.5em; margin: 12px 0 0; }
.status.done { color: #FF5E8A; font-weight: bold; font-size: 18px; }
.status.error { color: #C0392B; }
.note { text-align: center; font-size: 12px; color: #967AA4; }
)";

// Picks a pack, then opens the order and confirms it in the sandbox, as the payment kit
// and the provider would. Everything it needs it reads from the page's data attributes,
// never from text spliced into the script.
constexpr const char* kScript = R"(
(function () {
  var page = document.getElementById('page');
  var button = document.getElementById('pay');
  var status = document.getElementById('status');
  var chosen = null;
  function say(text, kind) { status.textContent = text; status.className = 'status ' + kind; }
  function post(path, fields) {
    return fetch(path, { method: 'POST', body: new URLSearchParams(fields) })
      .then(function (r) { return r.json(); });
  }
  document.querySelectorAll('.pack').forEach(function (pack) {
    pack.addEventListener('click', function () {
      if (button.dataset.done) { return; }
      document.querySelectorAll('.pack').forEach(function (p) { p.classList.remove('chosen'); });
      pack.classList.add('chosen');
      chosen = pack;
      button.disabled = false;
      button.textContent = '支付 ¥' + pack.dataset.price;
    });
  });
  button.addEventListener('click', function () {
    if (!chosen) { return; }
    button.disabled = true;
    say('支付中…', '');
    post('/online_zww_api/payOther/order', { userId: page.dataset.user,
        payOrder: page.dataset.order, productId: chosen.dataset.product,
        price: chosen.dataset.price })
      .then(function (order) {
        if (!order.success) { throw new Error(order.resultView); }
        return post('/sandbox/confirm', { orderId: order.orderId,
            paySecret: order.paySecret });
      })
      .then(function (paid) {
        if (!paid.success) { throw new Error(paid.resultView); }
        button.dataset.done = '1';
        button.textContent = '已代付';
        say('代付成功！TA 收到了 ' + chosen.dataset.coins + ' 游戏币', 'done');
      })
      .catch(function (e) {
        button.disabled = false;
        say('支付失败：' + (e && e.message ? e.message : '请稍后再试'), 'error');
      });
  });
})();
)";

// Opens the document up to and including the main element, which the caller has to close. The
// title is escaped here, so pass it raw. The nonce is written as it stands and must hold no quote
// or markup.
std::string head(const std::string& title, const std::string& nonce) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           PayOtherPage::escape(title) + "</title><style nonce=\"" + nonce + "\">" + kStyle +
           "</style></head><body><main>";
}

// A one-card page without a script. Both texts are escaped here, so callers pass plain text, and
// the title serves as browser title and card heading alike.
std::string notice(const std::string& title, const std::string& text, const std::string& nonce) {
    return head(title, nonce) + "<h1>Pelora 抓娃娃</h1><div class=\"card\"><h2>" +
           PayOtherPage::escape(title) + "</h2><p>" + PayOtherPage::escape(text) +
           "</p></div></main></body></html>\n";
}

// The first character of the name (whole, not a byte of it) fills the round avatar.
std::string initial(const std::string& name) {
    // render puts a default in place of an empty name before it calls this, so the question mark
    // covers other callers.
    if (name.empty()) {
        return "?";
    }
    size_t length = 1;
    // In UTF-8 the bytes after a character's first have 10 as their top bits. "好" is E5 A5 BD, so
    // length grows from 1 to 3; for "Amy" the loop stops at once and gives "A". The size check
    // ends the loop when the name is a single character.
    while (length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        ++length;
    }
    return name.substr(0, length);
}

}  // namespace

// Replaces the five characters that matter in HTML text and quoted attributes; other bytes, UTF-8
// included, pass unchanged. Each input character is handled once, so the ampersand of a new entity
// isn't escaped again. Calling it twice on one text would do that: "<" would become "&amp;lt;" and
// show as "&lt;".
std::string PayOtherPage::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Writes the asker's card first, then either a thank-you or the packs with the pay button. View
// holds raw text, and each string from it is escaped at the point where it joins the page.
std::string PayOtherPage::render(const View& view, const std::string& nonce) {
    const std::string name = view.askerName.empty() ? "好友" : view.askerName;
    std::string page = head("帮TA充值 - Pelora", nonce);
    page += "<h1>帮TA充值</h1>";
    // The script sends these two values back as userId and payOrder, and the server looks the
    // request up by them again.
    page += "<div class=\"card\" id=\"page\" data-user=\"" + escape(view.userId) +
            "\" data-order=\"" + escape(view.payOrder) + "\">";
    // The initial is cut from the raw name and escaped afterwards. The other way round, a name
    // starting with "<" would show "&" in the avatar.
    page += "<div class=\"asker\"><div class=\"avatar\">" + escape(initial(name)) +
            "</div><div class=\"who\"><b id=\"asker\">" + escape(name) +
            "</b> 请你帮忙充值游戏币</div></div>";
    page += "<p class=\"memo\" id=\"memo\">" + escape(view.memo) + "</p></div>";
    // A paid request ends here without packs, button or script. The script attaches a handler to
    // the button as soon as it runs, so it can't be put on a page that lacks one.
    if (view.paid) {
        page +=
            "<div class=\"card\"><p class=\"status "
            "done\">这个请求已经有人代付啦，谢谢你！</p></div>";
        return page + "</main></body></html>\n";
    }
    page += "<div class=\"card\"><h2>选一个游戏币礼包</h2><div class=\"packs\">";
    for (const Pack& pack : view.packs) {
        // data-price goes back to the server as the price to check, so it must be text that
        // openOrder reads as this pack's price, such as "6.00". The coin count is a number and
        // needs no escaping; the script uses it in the success message.
        page += "<button type=\"button\" class=\"pack\" data-product=\"" + escape(pack.productId) +
                "\" data-price=\"" + escape(pack.price) + "\" data-coins=\"" +
                std::to_string(pack.coins) + "\"><div class=\"coins\">" +
                std::to_string(pack.coins) + " 币</div><div class=\"intro\">" + escape(pack.intro) +
                "</div><div class=\"price\">¥" + escape(pack.price) + "</div></button>";
    }
    page += "</div></div>";
    // Starts disabled; the script enables it once a pack is chosen.
    page += "<button type=\"button\" class=\"pay\" id=\"pay\" disabled>选好礼包再支付</button>";
    page += "<p class=\"status\" id=\"status\" role=\"status\"></p>";
    page += "<p class=\"note\">演示服务器的沙盒支付，不会扣真实的钱。</p>";
    // Has to come after the elements above, because the script looks them up the moment it is
    // parsed and doesn't wait for the page to load.
    page += "<script nonce=\"" + nonce + "\">" + kScript + "</script>";
    return page + "</main></body></html>\n";
}

std::string PayOtherPage::missing(const std::string& nonce) {
    return notice("找不到这个代付请求", "链接可能不完整或已经失效，请让好友重新分享一次。", nonce);
}

std::string PayOtherPage::failed(const std::string& nonce) {
    return notice("页面出了点问题", "请稍后再打开这个链接。", nonce);
}

}  // namespace pelora::server
