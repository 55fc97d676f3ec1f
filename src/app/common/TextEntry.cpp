/*
 * Asks the native side for a typed text and passes the answer on. The request is written as JSON
 * and sent by one of two calls, depending on the platform; an observer then waits for the text,
 * closes the input and calls the handler.
 */
#include "src/app/common/TextEntry.h"

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "platform/storage/JsonReader.h"
#include "src/app/common/AppContext.h"

namespace pelora {

namespace {
constexpr std::string_view kShowTextView = "SHOW_KIVO_TEXT_VIEW";
constexpr std::string_view kTextFinished = "KIVO_SEND_TEXT_FINISHED";
constexpr std::string_view kSendText = "KIVO_SEND_TEXT";
}  // namespace

// ordered_json keeps the members in the order they are set here. The title must be valid UTF-8, or
// dump() throws.
std::string textEntryRequestParam(const TextEntryRequest& request) {
    nlohmann::ordered_json object;
    object["textLimitCount"] = request.textLimitCount;
    object["titleText"] = request.titleText;
    return object.dump();
}

std::string textEntryFinishedParam() {
    nlohmann::ordered_json object;
    object["success"] = true;
    object["returnCode"] = "success";
    object["resultView"] = "操作成功";
    object["resultDesc"] = "操作成功";
    object["resultCode"] = "00000";
    return object.dump();
}

void openTextEntry(AppContext& context, const TextEntryRequest& request, ObserverOwner owner,
                   TextEntryHandler onText) {
    const std::string param = textEntryRequestParam(request);
    if (context.session().isAndroid()) {
        sendNativeCommand(context.native(), kShowTextView, param);
    } else {
        context.native().invorkNativeService(kShowTextView, param);
    }
    // Registered after the input is asked for: the text can only come once it is open.
    context.notifications().addObserver(
        kSendText, std::move(owner),
        [&context, alive = context.lifetime(),
         onText = std::move(onText)](const NotificationParam& delivered) {
            // The lambda holds the context by plain reference, so this test has to come before any
            // use of it.
            if (alive.expired())
                return;
            // Stays unset unless `textContent` is a string. {"textContent":5} only closes the
            // input, while {"textContent":""} still reaches the handler with an empty text.
            std::optional<std::string> text;
            if (delivered) {
                auto reply = readJson(*delivered);
                if (reply.is_object()) {
                    auto it = reply.find("textContent");
                    if (it != reply.end() && it->is_string())
                        text = it->get<std::string>();
                }
            }
            // Closed first, so a receiver that opens another input is not closed by it.
            context.native().invorkNativeService(kTextFinished, textEntryFinishedParam());
            if (text && onText)
                onText(*text);
        });
}

}  // namespace pelora
