#pragma once

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scene/Geometry.h"

namespace pelora::lobby {

// --- Tabs ----------------------------------------------------------------------------

// One tab of the lobby's tag bar.
struct TabRecord {
    std::string name;
    int bizType = 0;
    bool badge = false;
};

// The tabs of the stored tab list, in its order. Text that is not a JSON array gives none;
// an element that is not an object is skipped, and so are missing members' values (an
// absent name shows nothing, an absent badge flag counts as 0).
std::vector<TabRecord> parseTabs(std::string_view stored);

// The card group a doll item belongs to: its bizType, or 1 when it has none.
int groupOf(const nlohmann::json& item);

// --- Sorting -------------------------------------------------------------------------

// A number, or a text that holds one; anything else counts as 0.
double numberOf(const nlohmann::json& value);

// Free machines first, then busy ones, then items without machines; higher weight first
// within each. Stable, so items that compare equal keep the reply's order.
void sortDollItems(std::vector<nlohmann::json>& items);

// --- The machine state a card draws -------------------------------------------------

// The chance that a card draws "FREE" at hour `hour` (0 to 23) of the device's day.
double freeChance(int hour);
// "FREE" or "BUSY", drawn once per card from the run's random numbers.
std::string drawMachineState(int hour, std::mt19937_64& random);

// The machine a visit takes, as an index into `machines`: one whose state equals the
// drawn one when there is any, otherwise any of them, uniformly. Absent for no machines.
std::optional<size_t> pickMachine(const nlohmann::json& machines, std::string_view drawnState,
                                  std::mt19937_64& random);

// The balance as a number for the room: 0 when the stored text is not a number.
double crystalNumber(const std::string& stored);

// --- Cards ---------------------------------------------------------------------------

inline constexpr float kPictureWidth = 178.5f;
inline constexpr float kPictureHeight = 166.0f;

// The card's sizes and places, all growing with how much taller than the standard the
// picture is drawn (negative for wide pictures).
struct CardGeometry {
    float extra = 0;
    Size card;
    Size background;
    Size picturePanel;
    float tagImageY = 0;
    float tagTextY = 0;
};

// The picture's width and height from "WxH"; absent unless both are numbers above 0.
std::optional<Size> pictureSize(const nlohmann::json& imgDetail);
CardGeometry cardGeometry(const nlohmann::json& item);

// The cost line: "<takeCry>/次", or "<price> <takeCry>/次" when the item has a price (not 0):
// the item is on offer and the price before the cost is the old one, which the card strikes
// through. Without a price the old price is empty.
bool hasPrice(const nlohmann::json& item);
std::string costText(const nlohmann::json& item);
std::string oldPriceText(const nlohmann::json& item);

// A text as the card shows it: a text as it stands, a number in its shortest form.
std::string displayText(const nlohmann::json& value);

// --- Banners -------------------------------------------------------------------------

// A banner the strip shows, with its place in the stored list (counted from 1), by which
// a tap finds its record even when banners before it were left out.
struct ShownBanner {
    const nlohmann::json* record = nullptr;
    int position = 0;
};
// Every banner of the stored list, or, for a build newer than the server's, only the room
// discounts and coin offers. Elements that are not objects are left out.
std::vector<ShownBanner> shownBanners(const nlohmann::json& banners, bool newerBuild);

// --- Pages ---------------------------------------------------------------------------

inline constexpr float kPageWidth = 375.0f;
inline constexpr float kColumnGap = 3.0f;
inline constexpr float kRightColumnX = 183.0f;
// Room under the cards for the strip and the tag bar above them, and a margin.
inline constexpr float kPageExtra = 236.0f + 3.0f + 15.0f;

struct PagePlacement {
    std::vector<Vec2> positions;  // each card's bottom-left corner, in card order
    float pageHeight = 0;
};

// Two columns filled from the top of tab `tab`'s page (counted from 1): each card goes to
// the shorter column, the left one on a tie.
PagePlacement placeCards(const std::vector<float>& cardHeights, int tab);

// What showing a page of height `pageHeight` does to the scroll view.
struct PageView {
    Size content;
    float panelY = 0;
};
inline constexpr Size kShortPageContent{375.0f, 600.0f};
PageView pageView(float pageHeight, float visibleHeight, float panelHeight);

}  // namespace pelora::lobby
