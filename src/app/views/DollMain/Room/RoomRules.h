#pragma once

#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scene/Geometry.h"

namespace pelora::room {

// --- Machine state ---------------------------------------------------------------------

enum class StartButton { start, queue };

// What the machine query's state does to the room: the start button's state, or the
// maintenance close, or nothing.
struct MachineState {
    std::optional<StartButton> button;
    bool underMaintenance = false;
};
MachineState machineState(const nlohmann::json& reply);

// --- Balance ---------------------------------------------------------------------------

// The stored balance as a number: an empty or non-numeric text counts as 0.
long long balanceOf(const std::string& stored);
// The cost of one play from the record's takeCry (a number or a numeric text; 0 otherwise).
long long costOf(const nlohmann::json& record);
// The stored balance after an accepted start: the server's figure when the reply carries
// one (`crystal`, a whole number or its digits, 0 or more), so that coins credited or taken
// elsewhere show; otherwise the stored balance less the cost.
std::string balanceAfterStart(std::string_view reply, const std::string& stored, long long cost);

// --- Room messages ---------------------------------------------------------------------

// One room message as the room reads it. `extra` is exraJson whether it came as an object
// or as a text holding one (anything else reads as an empty object).
struct RoomMessage {
    std::string type;
    std::string nickName;
    std::string senderUserId;
    std::optional<std::string> chatText;
    nlohmann::json extra = nlohmann::json::object();
};
// Absent for a text that is not a JSON object or whose action is not "NOTIFICATION".
std::optional<RoomMessage> readRoomMessage(std::string_view text);

// The result of the player's own round.
struct PlayResult {
    bool win = false;
    int consolation = 0;  // always 0 for a win
};
PlayResult playResultOf(const RoomMessage& message);
// A non-empty queue shows the queue state, an empty or absent one the start state.
StartButton queueStateOf(const RoomMessage& message);
// The bullet comment for a join, a leave or another player's result; absent otherwise.
std::optional<std::string> bulletTextOf(const RoomMessage& message);
// A chat message worth showing: from someone else, with a non-empty text.
bool showsChat(const RoomMessage& message, const std::string& ownUserId);

// --- Social ----------------------------------------------------------------------------

// The member count after `change`, never below 0, and how it reads.
int countAfter(int count, int change);
std::string peopleText(int count);
// The member count the native layer reports, as a whole number (0 when it is not one).
int memberCountOf(const std::optional<std::string>& param);

inline constexpr std::array<Color3B, 9> kBulletColours{{{255, 255, 0},
                                                        {0, 255, 0},
                                                        {0, 255, 255},
                                                        {0, 0, 255},
                                                        {133, 96, 168},
                                                        {255, 0, 255},
                                                        {0, 174, 239},
                                                        {0, 166, 81},
                                                        {239, 78, 73}}};
inline constexpr Color3B kOwnChatColour{71, 227, 255};
inline constexpr Color3B kOthersChatColour{255, 255, 255};

Color3B drawBulletColour(std::mt19937_64& random);
// A whole number from 0 to `bandHeight`, each as likely.
int drawBulletY(float bandHeight, std::mt19937_64& random);

// The chat line: the name, a full-width colon, the text.
std::string chatLine(const std::string& name, const std::string& text);
// What the room sends for its own chat message.
nlohmann::json chatMessage(const std::string& text, const std::string& myName,
                           const std::string& userId);

}  // namespace pelora::room
