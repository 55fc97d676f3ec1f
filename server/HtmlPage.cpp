/*
 * Builds the opening part of an HTML page as a string and escapes text for use in it. Only the
 * title is escaped by head; the nonce and the rules go in exactly as given, so callers must pass
 * values fit for those places.
 */
#include "server/HtmlPage.h"

namespace pelora::server::html {

namespace {

// The app's own colours, on every page the server shows a person.
constexpr std::string_view kBaseStyle = R"(
* { box-sizing: border-box; }
body { margin: 0; background: #FFF6E9; color: #4A235A;
  font-family: "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif; }
main { max-width: 420px; margin: 0 auto; padding: 20px 16px 32px; }
h1 { font-size: 22px; text-align: center; margin: 4px 0 16px; }
.card { background: #FFFFFF; border-radius: 18px; padding: 16px;
  box-shadow: 0 3px 10px rgba(74, 35, 90, 0.10); margin-bottom: 16px; })";

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input means the "&" of an entity just written is not escaped again: "<&"
    // becomes "&lt;&amp;".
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

std::string head(const std::string& title, const std::string& nonce, std::string_view rules) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>" +
        escape(title) + "</title><style nonce=\"" + nonce + "\">";
    page += kBaseStyle;
    // The page's rules follow the base style, so they win where both set the same property with
    // equal specificity.
    page += rules;
    // The main, body and html elements stay open here, for the caller to fill and close.
    return page + "</style></head><body><main>";
}

}  // namespace pelora::server::html
