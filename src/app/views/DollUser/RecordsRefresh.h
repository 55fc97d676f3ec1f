#pragma once

#include <string_view>

namespace pelora {

// How the forms opened from the catch records tell the records screen that a record
// changed. They post a notification rather than call the screen, because a reply may come
// after the form has gone (an appeal) and because the form never holds its opener. The
// records screen registers both names with itself as the owner, so only an open records
// screen hears them and a closed one drops its own handlers; posting with no handler does
// nothing.
//
// After a shipment: set the tab filter to "SUCCESS", empty the list of ids to ship, empty
// the list loader (removeAllItem) and ask for the first page (queryNextPage). No parameter.
inline constexpr std::string_view kResetActionRecord = "RESET_ACTION_RECORD";
// After an accepted appeal: empty the list loader and ask for the first page, keeping the
// filter and the selection. No parameter.
inline constexpr std::string_view kReloadActionRecord = "RELOAD_ACTION_RECORD";

}  // namespace pelora
