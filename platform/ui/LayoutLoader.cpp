/*
 * Turns the JSON text of a layout into a tree of widgets and reports mistakes as LayoutError. load
 * checks the name, gets the text through the resolver and hands it to parse, which checks the top
 * level and calls build on the root. build makes one widget, applies its keys and calls itself for
 * the children. Each widget object has its own WidgetReader, which notes the keys looked up
 * through it, so that keys left over at the end can be refused. A new key must therefore be asked
 * for before checkAllRead runs.
 */
#include "platform/ui/LayoutLoader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/storage/JsonReader.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WebView.h"

namespace pelora {

using nlohmann::json;

namespace {

// Font sizes in layout units; the biggest text of our layouts is far below the top.
constexpr float kMinFontSize = 1;
constexpr float kMaxFontSize = 200;

// Reads one widget object, remembering where it is for messages.
class WidgetReader {
  public:
    WidgetReader(const json& object, std::string layout, std::string path)
        : obj_(object), layout_(std::move(layout)), path_(std::move(path)) {}

    // Marked noreturn so that readers which return a value, such as colour and choice, can end in
    // a call to it without a return statement.
    [[noreturn]] void fail(const std::string& what) const {
        throw LayoutError(layout_ + ": " + path_ + ": " + what);
    }

    // The typed readers all come through here, because this is where a key is marked as read,
    // whether or not it is present. Null means the key is absent; a JSON null is present, so it is
    // returned as a value and then fails the reader's type check.
    const json* get(const char* key) {
        seen_.insert(key);
        auto it = obj_.find(key);
        return it == obj_.end() ? nullptr : &*it;
    }

    std::optional<float> number(const char* key) {
        const json* v = get(key);
        if (!v)
            return std::nullopt;
        if (!v->is_number())
            fail(std::string("\"") + key + "\" must be a number");
        return v->get<float>();
    }

    // A number the layout may only give within [lo, hi]: beyond it the engine below would
    // fail where the layout cannot say why (a font size the font library refuses).
    std::optional<float> number(const char* key, float lo, float hi) {
        std::optional<float> v = number(key);
        // Both ends are allowed: with 1 and 200, 200 passes and 200.5 fails. The message cuts the
        // bounds to whole numbers, so a bound of 0.5 would be shown as 0.
        if (v && !(*v >= lo && *v <= hi)) {
            fail(std::string("\"") + key + "\" must be from " + std::to_string(int(lo)) + " to " +
                 std::to_string(int(hi)));
        }
        return v;
    }

    std::optional<int> integer(const char* key, int lo, int hi) {
        const json* v = get(key);
        if (!v)
            return std::nullopt;
        // A number written as 5.0 is refused where 5 passes. The range is checked as long long
        // before narrowing to int, so 4294967296 is reported as out of range instead of wrapping
        // to 0.
        if (!v->is_number_integer() || v->get<long long>() < lo || v->get<long long>() > hi) {
            fail(std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) +
                 " to " + std::to_string(hi));
        }
        return v->get<int>();
    }

    std::optional<bool> boolean(const char* key) {
        const json* v = get(key);
        if (!v)
            return std::nullopt;
        if (!v->is_boolean())
            fail(std::string("\"") + key + "\" must be true or false");
        return v->get<bool>();
    }

    std::optional<std::string> text(const char* key) {
        const json* v = get(key);
        if (!v)
            return std::nullopt;
        if (!v->is_string())
            fail(std::string("\"") + key + "\" must be a string");
        return v->get<std::string>();
    }

    std::optional<Vec2> pair(const char* key) {
        const json* v = get(key);
        if (!v)
            return std::nullopt;
        if (!v->is_array() || v->size() != 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) {
            fail(std::string("\"") + key + "\" must be two numbers, [x, y]");
        }
        return Vec2((*v)[0].get<float>(), (*v)[1].get<float>());
    }

    std::optional<Color3B> colour(const char* key) {
        const json* v = get(key);
        if (!v)
            return std::nullopt;
        if (v->is_string()) {
            const std::string s = v->get<std::string>();
            // The six digits are checked before the conversion because stoul accepts a leading
            // sign and stops quietly at the first character that is no digit. The unsigned char
            // parameter keeps isxdigit defined for bytes above 127.
            const bool hex = s.size() == 7 && s[0] == '#' &&
                             std::all_of(s.begin() + 1, s.end(),
                                         [](unsigned char c) { return std::isxdigit(c) != 0; });
            if (hex) {
                // For "#FF8000" the shift by 16 leaves FF, or 255. The shift by 8 leaves FF80, of
                // which the cast keeps the low byte 80, or 128, and the last cast keeps 00.
                const unsigned long rgb = std::stoul(s.substr(1), nullptr, 16);
                return Color3B{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                               static_cast<uint8_t>(rgb)};
            }
        } else if (v->is_array() && v->size() == 3 &&
                   std::all_of(v->begin(), v->end(), [](const json& c) {
                       return c.is_number_integer() && c.get<long long>() >= 0 &&
                              c.get<long long>() <= 255;
                   })) {
            return Color3B{(*v)[0].get<uint8_t>(), (*v)[1].get<uint8_t>(), (*v)[2].get<uint8_t>()};
        }
        // A string that is not a proper colour also ends up here, since the branch above returns
        // only for a good one.
        fail(std::string("\"") + key + "\" must be a colour, \"#RRGGBB\" or [r, g, b]");
    }

    // Compares exactly, case included, and returns at the first match. The names passed over are
    // collected on the way, so when nothing matches the message can list all the allowed ones.
    template <class E>
    std::optional<E> choice(const char* key,
                            std::initializer_list<std::pair<const char*, E>> options) {
        std::optional<std::string> s = text(key);
        if (!s)
            return std::nullopt;
        std::string names;
        for (const auto& [name, value] : options) {
            if (*s == name)
                return value;
            names += names.empty() ? "" : ", ";
            names += std::string("\"") + name + "\"";
        }
        fail(std::string("\"") + key + "\" must be one of " + names);
    }

    // Rejects keys nobody read: a typo must not be silently dropped.
    void checkAllRead() const {
        for (auto it = obj_.begin(); it != obj_.end(); ++it) {
            if (!seen_.count(it.key()))
                fail("unknown key \"" + it.key() + "\"");
        }
    }

    const std::string& layout() const { return layout_; }
    const std::string& path() const { return path_; }

  private:
    // Held by reference, so the parsed document must outlive the reader. parse ensures this by
    // keeping the document in a local variable until build has returned.
    const json& obj_;
    std::string layout_;
    std::string path_;
    std::set<std::string, std::less<>> seen_;
};

WidgetPtr build(const json& object, const std::string& layout, const std::string& parentPath);

// The load has already been done in the caller's argument list; only its result arrives here. The
// widget classes just leave a missing picture out and return false, and this turns that into an
// error naming the widget.
void loadPicture(WidgetReader& r, const std::string& name, bool loaded) {
    if (!loaded)
        r.fail("picture \"" + name + "\" not found");
}

void readPanel(WidgetReader& r, Panel& p) {
    if (auto c = r.colour("backgroundColor"))
        p.setBackgroundColor(*c);
    if (auto o = r.integer("backgroundOpacity", 0, 255)) {
        p.setBackgroundOpacity(static_cast<uint8_t>(*o));
    }
    if (auto c = r.boolean("clipping"))
        p.setClippingEnabled(*c);
}

// Used for a ListView too, where "both" becomes vertical and a given innerSize lasts only until
// refreshView next computes the size from the items.
void readScrollView(WidgetReader& r, ScrollView& v) {
    using D = ScrollView::Direction;
    if (auto d = r.choice<D>(
            "direction",
            {{"vertical", D::Vertical}, {"horizontal", D::Horizontal}, {"both", D::Both}})) {
        v.setDirection(*d);
    }
    if (auto s = r.pair("innerSize"))
        v.setInnerContainerSize({s->x, s->y});
    if (auto b = r.boolean("bounce"))
        v.setBounceEnabled(*b);
    if (auto b = r.boolean("inertia"))
        v.setInertiaScrollEnabled(*b);
    if (auto b = r.boolean("scrollBar"))
        v.setScrollBarEnabled(*b);
}

void readListView(WidgetReader& r, ListView& v) {
    using G = ListView::Gravity;
    if (auto m = r.number("itemsMargin"))
        v.setItemsMargin(*m);
    if (auto g =
            r.choice<G>("gravity", {{"start", G::Start}, {"center", G::Center}, {"end", G::End}})) {
        v.setGravity(*g);
    }
}

void readButton(WidgetReader& r, Button& b) {
    if (auto n = r.text("normal"))
        loadPicture(r, *n, b.loadTextureNormal(*n));
    if (auto n = r.text("pressed"))
        loadPicture(r, *n, b.loadTexturePressed(*n));
    if (auto n = r.text("disabled"))
        loadPicture(r, *n, b.loadTextureDisabled(*n));
    if (auto f = r.number("titleFontSize", kMinFontSize, kMaxFontSize))
        b.setTitleFontSize(*f);
    if (auto c = r.colour("titleColor"))
        b.setTitleColor(*c);
    if (auto t = r.text("title"))
        b.setTitleText(*t);
    if (auto z = r.boolean("pressedZoom"))
        b.setPressedActionEnabled(*z);
    if (auto z = r.number("zoomScale"))
        b.setZoomScale(*z);
}

void readText(WidgetReader& r, Text& t) {
    if (auto f = r.number("fontSize", kMinFontSize, kMaxFontSize))
        t.setFontSize(*f);
    if (auto c = r.colour("textColor"))
        t.setTextColor(*c);
    if (auto a = r.choice<TextAlignment>("align", {{"left", TextAlignment::Left},
                                                   {"center", TextAlignment::Center},
                                                   {"right", TextAlignment::Right}})) {
        t.setTextHorizontalAlignment(*a);
    }
    if (auto w = r.number("areaWidth"))
        t.setTextAreaWidth(*w);
    if (auto s = r.text("text"))
        t.setString(*s);
}

// Type names match exactly, and null tells build to report an unknown type. A new type needs a
// branch here and a place in that message, and, if it has keys of its own, a branch in build's
// chain of casts.
WidgetPtr make(const std::string& type) {
    if (type == "Panel")
        return Panel::create();
    if (type == "Button")
        return Button::create();
    if (type == "Text")
        return Text::create();
    if (type == "ImageView")
        return ImageView::create();
    if (type == "ScrollView")
        return ScrollView::create();
    if (type == "ListView")
        return ListView::create();
    if (type == "WebView")
        return WebView::create();
    if (type == "Widget")
        return Widget::create();
    return nullptr;
}

// An empty parentPath marks the root. The widget is returned only when its whole subtree has been
// read, so an error deep inside discards the part built so far and the caller never gets half a
// tree.
WidgetPtr build(const json& object, const std::string& layout, const std::string& parentPath) {
    if (!object.is_object()) {
        throw LayoutError(layout + ": " + (parentPath.empty() ? "root" : parentPath) +
                          ": a widget must be a JSON object");
    }
    // The name is looked up without the reader because the reader's path is made from it. A name
    // that is not a string passes for "(unnamed)" here and is refused by r.text("name") further
    // down. An unnamed child of Panel_root has the path "Panel_root/(unnamed)".
    const auto nameIt = object.find("name");
    const std::string name =
        nameIt != object.end() && nameIt->is_string() ? nameIt->get<std::string>() : "(unnamed)";
    const std::string path = parentPath.empty() ? name : parentPath + "/" + name;
    WidgetReader r(object, layout, path);

    const std::optional<std::string> type = r.text("type");
    if (!type)
        r.fail("\"type\" is missing");
    WidgetPtr w = make(*type);
    if (!w) {
        r.fail("unknown type \"" + *type +
               "\" (Panel, Button, Text, ImageView, ScrollView, ListView, WebView, Widget)");
    }

    if (auto n = r.text("name"))
        w->setName(*n);
    // The size is set before pictures are loaded, because an image view or button without a size
    // takes that of its picture. With "size": [100, 40], a 64 x 32 picture is stretched to 100 x
    // 40. Zero is allowed, and [0, 0] leaves an ImageView to be sized by its picture.
    if (auto s = r.pair("size")) {
        if (*type == "Text")
            r.fail("a Text takes its size from its text; use \"areaWidth\"");
        if (s->x < 0 || s->y < 0)
            r.fail("\"size\" cannot be negative");
        w->setContentSize({s->x, s->y});
    }
    if (auto a = r.pair("anchor"))
        w->setAnchorPoint(*a);
    if (auto p = r.pair("position"))
        w->setPosition(*p);
    // Either one number for both axes, such as 2, or a pair such as [2, 0.5]. The key is known to
    // be present here, so pair either gives a value or throws.
    if (const json* s = r.get("scale")) {
        if (s->is_number()) {
            w->setScale(s->get<float>());
        } else if (auto xy = r.pair("scale")) {
            w->setScaleX(xy->x);
            w->setScaleY(xy->y);
        }
    }
    if (auto d = r.number("rotation"))
        w->setRotation(*d);
    // The range makes the cast to uint8_t exact; without it 256 would become 0.
    if (auto o = r.integer("opacity", 0, 255))
        w->setOpacity(static_cast<uint8_t>(*o));
    if (auto c = r.colour("color"))
        w->setColor(*c);
    if (auto t = r.integer("tag", -1, 1 << 30))
        w->setTag(*t);
    if (auto z = r.integer("zOrder", -100000, 100000))
        w->setLocalZOrder(*z);
    if (auto v = r.boolean("visible"))
        w->setVisible(*v);
    if (auto t = r.boolean("touchEnabled"))
        w->setTouchEnabled(*t);
    if (auto s = r.boolean("swallowTouches"))
        w->setSwallowTouches(*s);
    if (auto e = r.boolean("enabled"))
        w->setEnabled(*e);
    if (auto b = r.boolean("bright"))
        w->setBright(*b);

    // The casts run from the most derived class to the base. A ListView is also a ScrollView and a
    // Panel, so if Panel were tested first, a list's "gravity" would stay unread and checkAllRead
    // would refuse it. A plain Widget matches no branch and has only the common keys.
    if (auto* list = dynamic_cast<ListView*>(w.get())) {
        readPanel(r, *list);
        readScrollView(r, *list);
        readListView(r, *list);
    } else if (auto* scroll = dynamic_cast<ScrollView*>(w.get())) {
        readPanel(r, *scroll);
        readScrollView(r, *scroll);
    } else if (auto* web = dynamic_cast<WebView*>(w.get())) {
        readPanel(r, *web);
        if (auto u = r.text("url"))
            web->loadURL(*u);
    } else if (auto* panel = dynamic_cast<Panel*>(w.get())) {
        readPanel(r, *panel);
    } else if (auto* button = dynamic_cast<Button*>(w.get())) {
        readButton(r, *button);
    } else if (auto* text = dynamic_cast<Text*>(w.get())) {
        readText(r, *text);
    } else if (auto* image = dynamic_cast<ImageView*>(w.get())) {
        if (auto n = r.text("picture"))
            loadPicture(r, *n, image->loadTexture(*n));
    }

    // Children come after the widget's own keys, so a list already has its size, direction and
    // margin when its items arrive.
    if (const json* children = r.get("children")) {
        if (!children->is_array())
            r.fail("\"children\" must be an array of widgets");
        for (const json& c : *children) {
            // The child is complete, with its size and scale set, before it is attached; a
            // ListView measures each item as it is added.
            WidgetPtr child = build(c, layout, path);
            if (auto* list = dynamic_cast<ListView*>(w.get())) {
                list->pushBackCustomItem(child);
            } else if (auto* scroll = dynamic_cast<ScrollView*>(w.get())) {
                // Children of a scroll view belong in its inner container, which is the part that
                // scrolls, and not in the view itself.
                scroll->innerContainer().addChild(child);
            } else {
                w->addChild(child);
            }
        }
    }
    // This must stay last, after the type's own keys and "children" have been asked for, or valid
    // keys would be refused. It also catches keys meant for another type, such as "fontSize" on a
    // Button, which knows only "titleFontSize".
    r.checkAllRead();
    return w;
}

}  // namespace

std::vector<std::string> LayoutLoader::packagedFolders() {
#ifdef PELORA_LAYOUT_RES_DIR
    return {PELORA_LAYOUT_RES_DIR};
#else
    // A relative folder, so files are looked up from the working directory of the process.
    return {"res"};
#endif
}

// The returned function owns its list of folders and opens the file afresh on each call, so a
// changed file is seen by the next load. Folder order is priority: the first file that opens wins,
// even an empty one, which gives an empty text instead of moving on to the next folder.
LayoutLoader::Resolver LayoutLoader::folderResolver(std::vector<std::string> folders) {
    return
        [folders = std::move(folders)](const std::string& relative) -> std::optional<std::string> {
            for (const std::string& folder : folders) {
                std::ifstream in(std::filesystem::path(folder) / relative, std::ios::binary);
                if (!in)
                    continue;
                std::ostringstream text;
                text << in.rdbuf();
                return text.str();
            }
            return std::nullopt;
        };
}

LayoutLoader::LayoutLoader() : resolver_(folderResolver(packagedFolders())) {}

LayoutLoader::LayoutLoader(Resolver resolver) : resolver_(std::move(resolver)) {}

// Takes 1 to 128 characters. A dot is refused as well, so "roomLayer" passes and "roomLayer.json"
// does not; load adds the folder and the ending itself.
bool LayoutLoader::isValidLayoutName(const std::string& name) {
    return !name.empty() && name.size() <= 128 &&
           std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

WidgetPtr LayoutLoader::load(const std::string& name) const {
    if (!isValidLayoutName(name)) {
        throw LayoutError("\"" + name + "\" is not a layout name (letters, digits, '_' and '-')");
    }
    const std::string relative = "layouts/" + name + ".json";
    // An empty resolver counts as finding nothing, since calling an empty std::function would
    // throw std::bad_function_call instead of a LayoutError.
    std::optional<std::string> text = resolver_ ? resolver_(relative) : std::nullopt;
    if (!text)
        throw LayoutError(name + ": no file " + relative + " in the resource folders");
    return parse(*text, name);
}

// Works without any file: the name serves only for messages and as the layout name set on the
// root.
WidgetPtr LayoutLoader::parse(const std::string& text, const std::string& name) {
    std::string why;
    const json doc = readJson(text, &why);
    if (doc.is_discarded())
        throw LayoutError(name + ": not valid JSON: " + why);
    if (!doc.is_object())
        throw LayoutError(name + ": the file must hold a JSON object");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.key() != "root" && it.key() != "designSize") {
            throw LayoutError(name + ": unknown top-level key \"" + it.key() + "\"");
        }
    }
    auto design = doc.find("designSize");
    // The key may be left out, but when given it must equal [375, 667] in that order. It is only
    // checked; no widget is scaled by it.
    if (design != doc.end() && *design != json::array({375, 667})) {
        throw LayoutError(name + ": layouts are authored at [375, 667]");
    }
    auto root = doc.find("root");
    if (root == doc.end())
        throw LayoutError(name + ": \"root\" is missing");
    // The empty parent path makes the root's own name the start of every path in messages.
    WidgetPtr widget = build(*root, name, "");
    widget->setLayoutName(name);
    return widget;
}

}  // namespace pelora
