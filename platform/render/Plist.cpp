/*
 * Turns the text of a flat XML property list into a sorted map from key to typed value, in one
 * forward pass with no tree in between. parseDict drives a Reader whose cursor moves forward as
 * tags and text are consumed, so the calls have to follow the order of the document. A value's
 * text is read and its closing tag matched before the value is converted and stored. Failures
 * raised through the reader carry the line the cursor has reached; the size check runs before
 * there is a reader and so gives no line.
 */
#include "platform/render/Plist.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/base/FloatChars.h"

namespace pelora {

namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(why + " (line " + std::to_string(line()) + ")");
    }

    // Counts the newlines before the cursor from the start of the text, a cost paid when an error
    // is being built. With two newlines behind the cursor the result is 3.
    int line() const {
        int n = 1;
        for (size_t i = 0; i < pos_ && i < s_.size(); ++i)
            n += s_[i] == '\n' ? 1 : 0;
        return n;
    }

    void skipBlanks() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    // Blanks, comments, and before the root also the XML declaration and the doctype.
    void skipMisc(bool prolog) {
        // Loops because blanks and comments can alternate; it returns at the first thing that is
        // neither, with the cursor on it.
        for (;;) {
            skipBlanks();
            if (startsWith("<!--")) {
                skipPast("-->");
            } else if (prolog && startsWith("<?")) {
                skipPast("?>");
            } else if (prolog && startsWith("<!DOCTYPE")) {
                skipPast(">");
            } else {
                return;
            }
        }
    }

    // substr throws if pos_ is beyond the size. The cursor can reach the size but not pass it, and
    // there the view is empty and the test is false.
    bool startsWith(std::string_view what) const { return s_.substr(pos_).starts_with(what); }

    void skipPast(std::string_view end) {
        const size_t at = s_.find(end, pos_);
        // The cursor has not moved yet, so the message quotes the first four characters of the
        // unclosed construct and gives the line where it starts.
        if (at == std::string_view::npos)
            fail("unterminated \"" + std::string(s_.substr(pos_, 4)) + "\"");
        pos_ = at + end.size();
    }

    // The next tag: its name, whether it closes (</x>) and whether it is empty (<x/>).
    struct Tag {
        std::string name;
        bool closing = false;
        bool empty = false;
    };
    Tag tag() {
        skipMisc(false);
        if (pos_ >= s_.size() || s_[pos_] != '<')
            fail(pos_ >= s_.size() ? "unexpected end of file" : "text where a tag belongs");
        const size_t end = s_.find('>', pos_);
        if (end == std::string_view::npos)
            fail("unterminated tag");
        std::string_view inner = s_.substr(pos_ + 1, end - pos_ - 1);
        // The cursor passes the tag before the caller has judged its name, so a complaint about
        // the tag gives the line on which it ends.
        pos_ = end + 1;
        Tag t;
        if (inner.starts_with("/")) {
            t.closing = true;
            inner.remove_prefix(1);
        }
        if (inner.ends_with("/")) {
            t.empty = true;
            inner.remove_suffix(1);
        }
        // Attributes (plist's version) carry nothing we read.
        t.name = std::string(inner.substr(0, inner.find_first_of(" \t\r\n")));
        return t;
    }

    void expectClose(const std::string& name) {
        // Blanks and comments before the closing tag are skipped by tag(), but a nested element or
        // leftover text fails here.
        const Tag t = tag();
        if (!t.closing || t.name != name)
            fail("expected </" + name + ">, got <" + (t.closing ? "/" : "") + t.name + ">");
    }

    // Text up to the next '<', with the five XML entities decoded.
    std::string text() {
        // The cursor stops on the '<' itself, so the expectClose that follows finds its tag.
        // Blanks inside the text are kept.
        const size_t end = s_.find('<', pos_);
        if (end == std::string_view::npos)
            fail("unexpected end of file");
        const std::string_view raw = s_.substr(pos_, end - pos_);
        pos_ = end;
        std::string out;
        // Decoded characters go to `out` and are not scanned again, so an escaped ampersand
        // followed by "lt;" stays the four characters "&lt;".
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            static constexpr std::pair<std::string_view, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool known = false;
            for (const auto& [name, c] : kEntities) {
                if (raw.substr(i).starts_with(name)) {
                    out += c;
                    // The loop's own ++i takes the last character: for the four of "&lt;" this
                    // adds 3.
                    i += name.size() - 1;
                    known = true;
                    break;
                }
            }
            // A bare ampersand or a numeric character reference also ends here.
            if (!known)
                fail("unknown entity in \"" + std::string(raw) + "\"");
        }
        return out;
    }

    bool atEnd() {
        skipMisc(false);
        return pos_ >= s_.size();
    }

  private:
    // A view, not a copy: the caller's text has to outlive the reader.
    std::string_view s_;
    size_t pos_ = 0;
};

double toNumber(Reader& r, const std::string& key, const std::string& text, bool integer) {
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\t'))
        t.remove_suffix(1);
    double value = 0;
    const auto [end, ec] = floatFromChars(t.data(), t.data() + t.size(), value);
    // The parse has to end exactly at the end of the trimmed text, so "12px" is refused. An
    // integer is judged by value: 4.0 passes, 4.5 does not. The result stays a double, so range
    // checks are left to the caller.
    const bool ok = ec == std::errc() && end == t.data() + t.size() && !t.empty() &&
                    std::isfinite(value) && (!integer || value == std::floor(value));
    if (!ok)
        r.fail("\"" + key + "\" is not " + (integer ? "an integer" : "a number") + ": \"" +
               std::string(t) + "\"");
    return value;
}

}  // namespace

std::map<std::string, PlistValue, std::less<>> Plist::parseDict(std::string_view xml) {
    if (xml.size() > kMaxBytes)
        throw std::runtime_error("larger than " + std::to_string(kMaxBytes / 1024) + " KiB");
    Reader r(xml);
    r.skipMisc(true);
    Reader::Tag t = r.tag();
    if (t.closing || t.empty || t.name != "plist")
        r.fail("the root is not <plist>");
    t = r.tag();
    if (t.closing || t.name != "dict")
        r.fail("the plist does not hold a <dict>");
    std::map<std::string, PlistValue, std::less<>> dict;
    // The self-closed form has no closing tag to look for, so the loop is skipped and the map
    // stays empty.
    if (!t.empty) {
        for (;;) {
            t = r.tag();
            if (t.closing && t.name == "dict")
                break;
            if (t.closing || t.empty || t.name != "key")
                r.fail("expected <key>, got <" + t.name + ">");
            const std::string key = r.text();
            r.expectClose("key");
            if (dict.contains(key))
                r.fail("\"" + key + "\" appears twice");
            // Tested before the insertion: with 256 keys stored, the next new one fails.
            if (dict.size() >= kMaxEntries)
                r.fail("more than " + std::to_string(kMaxEntries) + " keys");
            PlistValue v;
            t = r.tag();
            if (t.closing)
                r.fail("\"" + key + "\" has no value");
            if (t.name == "true" || t.name == "false") {
                v.kind = PlistValue::Kind::Bool;
                v.flag = t.name == "true";
                // Both the self-closed form and an open and close pair are accepted, the pair with
                // nothing but blanks or comments between.
                if (!t.empty)
                    r.expectClose(t.name);
            } else if (t.name == "real" || t.name == "integer" || t.name == "string") {
                // A self-closed value reads as empty text, which is a valid string but which
                // toNumber refuses.
                const std::string text = t.empty ? std::string() : r.text();
                if (!t.empty)
                    r.expectClose(t.name);
                if (t.name == "string") {
                    v.kind = PlistValue::Kind::String;
                    v.text = text;
                } else {
                    v.kind = t.name == "real" ? PlistValue::Kind::Real : PlistValue::Kind::Integer;
                    v.number = toNumber(r, key, text, t.name == "integer");
                }
            } else {
                r.fail("\"" + key + "\" has a <" + t.name +
                       "> value; only real, integer, string, true and false are read");
            }
            dict.emplace(key, std::move(v));
        }
    }
    r.expectClose("plist");
    if (!r.atEnd())
        r.fail("text after </plist>");
    return dict;
}

}  // namespace pelora
