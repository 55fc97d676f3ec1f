/*
 * Works out what the lobby shows from loosely typed JSON: its tabs, the order and size of the doll
 * cards, their price texts, the banners, and which machine a player gets. member() and numberOf()
 * absorb missing or mistyped values, so the rules above them need few checks of their own.
 * cardGeometry() gives a card's size, placeCards() stacks card heights into a page, and pageView()
 * turns the page height into scroll sizes. No state is kept between calls; the random choices draw
 * on the caller's generator.
 */
#include "src/app/views/DollMain/MainLayer/LobbyRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/base/FloatChars.h"
#include "platform/storage/JsonReader.h"
#include "src/app/views/DollMain/BannerInfo/BannerInfoRules.h"

namespace pelora::lobby {

using nlohmann::json;

namespace {

// A group or tab number as an int; a value beyond one (or not finite) names no group, like
// text that is no number, rather than being converted, which would be undefined.
int groupNumber(double value) {
    // The cast cuts the fraction off, so 2.9 gives 2 and 2147483647.5 still fits; 2147483648 gives
    // 0.
    return std::isfinite(value) && std::fabs(value) < 2147483648.0 ? static_cast<int>(value) : 0;
}

const json& member(const json& object, const char* key) {
    // One shared null stands for whatever is absent, so lookups can be chained unchecked.
    // Otherwise the reference points into `object` and lives no longer than it does.
    static const json none;
    if (!object.is_object())
        return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = floatFromChars(text.data(), end, value);
    // The whole text must be one finite number: "12a" gives nothing. Refusing NaN also matters to
    // sortDollItems(), whose comparison would lose its order with it.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// 0: has a free machine, 1: has machines, none free, 2: has no machine.
int availabilityClass(const json& item) {
    const json& machines = member(item, "doMachineModels");
    if (!machines.is_array() || machines.empty())
        return 2;
    for (const json& machine : machines) {
        // A machine without a readable status counts as not free.
        const json& status = member(machine, "machineStatus");
        if (status.is_string() && status.get<std::string>() == "FREE")
            return 0;
    }
    return 1;
}

}  // namespace

std::vector<TabRecord> parseTabs(std::string_view stored) {
    std::vector<TabRecord> tabs;
    const json list = readJson(stored);
    if (!list.is_array())
        return tabs;
    for (const json& record : list) {
        if (!record.is_object())
            continue;
        TabRecord tab;
        // Missing members do not drop the tab: it gets an empty name, group 0 or no badge.
        tab.name = displayText(member(record, "name"));
        tab.bizType = groupNumber(numberOf(member(record, "biz_type")));
        tab.badge = numberOf(member(record, "dai")) != 0;
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

int groupOf(const json& item) {
    const json& bizType = member(item, "bizType");
    // An absent group means 1, whereas one that cannot be read as a number ends up as 0.
    if (bizType.is_null())
        return 1;
    return groupNumber(numberOf(bizType));
}

double numberOf(const json& value) {
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return parseNumber(value.get_ref<const std::string&>()).value_or(0.0);
    return 0;
}

void sortDollItems(std::vector<json>& items) {
    // Availability outranks weight: a doll with a free machine and weight 1 comes before a busy
    // one with weight 9. Within a class the heavier comes first, and equal items keep their
    // incoming order.
    std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
        const int ca = availabilityClass(a), cb = availabilityClass(b);
        if (ca != cb)
            return ca < cb;
        return numberOf(member(a, "weight")) > numberOf(member(b, "weight"));
    });
}

double freeChance(int hour) {
    if (hour >= 2 && hour < 11)
        return 0.6;
    if (hour >= 11 && hour < 19)
        return 0.4;
    // Hours 19 to 23 and 0 to 1, and any value outside the day.
    return 0.2;
}

std::string drawMachineState(int hour, std::mt19937_64& random) {
    const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    // At hour 12 the chance is 0.4, so a draw of 0.3 gives "FREE" and 0.5 gives "BUSY".
    return draw > freeChance(hour) ? "BUSY" : "FREE";
}

std::optional<size_t> pickMachine(const json& machines, std::string_view drawnState,
                                  std::mt19937_64& random) {
    if (!machines.is_array() || machines.empty())
        return std::nullopt;
    // A lone machine is taken whatever its state, without using up a random number.
    if (machines.size() == 1)
        return 0;
    std::vector<size_t> candidates;
    for (size_t i = 0; i < machines.size(); ++i) {
        const json& status = member(machines[i], "machineStatus");
        if (status.is_string() && status.get_ref<const std::string&>() == drawnState)
            candidates.push_back(i);
    }
    // When no machine is in the drawn state, all of them compete. This also keeps the list from
    // being empty, where size() - 1 below would wrap around.
    if (candidates.empty()) {
        for (size_t i = 0; i < machines.size(); ++i)
            candidates.push_back(i);
    }
    std::uniform_int_distribution<size_t> pick(0, candidates.size() - 1);
    return candidates[pick(random)];
}

double crystalNumber(const std::string& stored) {
    return parseNumber(stored).value_or(0.0);
}

std::optional<Size> pictureSize(const json& imgDetail) {
    if (!imgDetail.is_string())
        return std::nullopt;
    const std::string& text = imgDetail.get_ref<const std::string&>();
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    const std::optional<double> width = parseNumber(std::string_view(text).substr(0, x));
    const std::optional<double> height = parseNumber(std::string_view(text).substr(x + 1));
    // cardGeometry() divides by the width, so zero and negative sizes are refused here and it
    // falls back to the standard size.
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    return Size{static_cast<float>(*width), static_cast<float>(*height)};
}

CardGeometry cardGeometry(const json& item) {
    const Size picture =
        pictureSize(member(item, "imgDetail")).value_or(Size{kPictureWidth, kPictureHeight});
    // The picture is scaled to the standard width, and `extra` is how much taller than standard it
    // then is, negative for a flatter one. With an extra of 20 the card is 180 by 225, the
    // background 540 by 670, and the tag image sits at 188.
    const float drawnHeight = picture.height * kPictureWidth / picture.width;
    CardGeometry g;
    g.extra = drawnHeight - kPictureHeight;
    g.card = {180.0f, 205.0f + g.extra};
    g.background = {540.0f, 610.0f + 3.0f * g.extra};
    g.picturePanel = {kPictureWidth, kPictureHeight + g.extra};
    g.tagImageY = 168.0f + g.extra;
    g.tagTextY = 171.5f + g.extra;
    return g;
}

bool hasPrice(const json& item) {
    const json& price = member(item, "price");
    // A price of 0, or a text that is no number, counts as no price.
    return !price.is_null() && numberOf(price) != 0;
}

std::string displayText(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    // Integers skip the "%g" below, which keeps six digits and would turn 1234567 into
    // 1.23457e+06.
    if (value.is_number_integer())
        return value.dump();
    if (value.is_number()) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value.get<double>());
        return text;
    }
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    return {};
}

std::string costText(const json& item) {
    const std::string cost = displayText(member(item, "takeCry")) + "/次";
    if (!hasPrice(item))
        return cost;
    // With a price of 50 and a cost of 30 this reads "50 30/次"; without a price, "30/次".
    return oldPriceText(item) + " " + cost;
}

std::string oldPriceText(const json& item) {
    return hasPrice(item) ? displayText(member(item, "price")) : std::string();
}

std::vector<ShownBanner> shownBanners(const json& banners, bool newerBuild) {
    std::vector<ShownBanner> shown;
    if (!banners.is_array())
        return shown;
    for (size_t i = 0; i < banners.size(); ++i) {
        const json& record = banners[i];
        if (!record.is_object())
            continue;
        if (newerBuild && !banner::shownToNewerBuilds(banner::kindOf(record)))
            continue;
        // The entry points into `banners`, which must outlive the result unchanged. The number is
        // the place in the full list, counted from 1: if the second of three is left out, the
        // others keep 1 and 3.
        shown.push_back({&record, static_cast<int>(i + 1)});
    }
    return shown;
}

PagePlacement placeCards(const std::vector<float>& cardHeights, int tab) {
    PagePlacement placement;
    const float pageX = kPageWidth * static_cast<float>(tab - 1);
    // Each column's depth so far, including the gap under its last card. The next card goes to the
    // shallower column, and to the left on a tie.
    float left = kColumnGap, right = kColumnGap;
    for (float h : cardHeights) {
        if (left > right) {
            // Positions run downwards from 0, and y is the card's lower edge. With heights 200,
            // 100 and 100 the first goes left and the other two right.
            placement.positions.push_back({pageX + kRightColumnX, -right - h});
            right += h + kColumnGap;
        } else {
            placement.positions.push_back({pageX, -left - h});
            left += h + kColumnGap;
        }
    }
    // The deeper column sets the height; with no cards it is one gap plus the extra.
    placement.pageHeight = std::max(left, right) + kPageExtra;
    return placement;
}

PageView pageView(float pageHeight, float visibleHeight, float panelHeight) {
    // A page shorter than the visible part gets the fixed short-page size for both values; one
    // exactly as tall is sized by its cards.
    if (pageHeight < visibleHeight)
        return {kShortPageContent, kShortPageContent.height};
    return {{kPageWidth, panelHeight + pageHeight}, pageHeight};
}

}  // namespace pelora::lobby
