#pragma once

namespace pelora {

class ScreenRegistry;

// The screens and small dialogs of the user group that other groups open by type name.
// Made with no argument (make): "LackMoneyLayer", "PayAnotherLayer", "UserLayer",
// "ActionRecordLayer", "DepositRecordLayer", and the codes, "PromCodeLayer" (welfare codes)
// and "InvFriendLayer" (invitation codes), which the layer manager and the settings open.
// Screens made from a record (makeForRecord), and the record each takes:
// - "SendDollLayer": {"shipText": "NAME等3个娃娃", "actionIdList": [101, 102, 103]}, the
//   held records to ship in the list's order (senddoll::shipmentRecord writes it);
// - "PostLayer" and "AppealConfirm": the row's record, of which they read `id`.
// A record they cannot read (no ids, an id that is not a whole number above 0) opens
// nothing. How they tell the records screen to reload: RecordsRefresh.h.
void registerDollUserScreens(ScreenRegistry& screens);

}  // namespace pelora
