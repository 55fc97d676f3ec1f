#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/net/HttpClient.h"
#include "src/app/dao/DaoEnvironment.h"
#include "src/app/dao/Envelope.h"

namespace pelora {

// A receiver's method: called with the reply text, or with the failure text.
using ReplyHandler = std::function<void(const std::string& text)>;

// The outcome of a finished request: the text a completion receives and, for a failure,
// the toast the request layer shows.
struct RequestOutcome {
    bool success = false;
    std::string text;
    std::string toast;
};

// Posts envelopes to the app server and judges the replies. Every failure shows exactly one
// "FAILURE" toast before the completion hears of it; a success shows none.
//
// Receivers are held weakly: a screen keeps its receiver alive for as long as it is open,
// and a reply that arrives once the receiver is gone reaches nobody. The request layer's
// own work (the toast, storing configuration) still happens, since it belongs to the app
// rather than to the screen.
//
// A screen keeps its receiver as a member, fills in the methods it has and hands it over:
//     receiver_ = std::make_shared<DollDao::Receiver>();
//     receiver_->queryMachineFinish = [this](const std::string& reply) { showState(reply); };
//     dollDao_.setCallback(receiver_);
// The screen owns both, so a handler's `this` is alive whenever the handler runs.
class BaseDao {
  public:
    using Completion = std::function<void(bool success, const std::string& text)>;

    static constexpr std::string_view kNetworkError = "network error";
    static constexpr std::string_view kNetworkNoResponse = "network no response";
    static constexpr std::string_view kNetworkErrorToast = "网络出错啦~";
    static constexpr std::string_view kNoResponseToast = "网络无应答";

    explicit BaseDao(const DaoEnvironment& environment);
    virtual ~BaseDao() = default;
    BaseDao(const BaseDao&) = delete;
    BaseDao& operator=(const BaseDao&) = delete;

    // Whether a failure shows the request layer's toast. Only requests the player never
    // asked for (a gauge, a notice) stay quiet, so that a slow or failing server does not
    // cover the screen with toasts about things the player cannot act on.
    enum class FailureToast { show, quiet };

    // Sends the envelope to the endpoint. An unsendable envelope (a bare value that is not
    // a number) sends nothing, runs no completion and answers false.
    bool sendRequest(std::string_view endpoint, const Envelope& envelope, Completion completion,
                     FailureToast toast = FailureToast::show);

    // The outcome rules, apart from any transport.
    static RequestOutcome judge(const HttpResponse& response);

  protected:
    const DaoEnvironment& environment() const { return *environment_; }
    // Shared with the completions in flight, so they outlive the request object.
    const std::shared_ptr<const DaoEnvironment>& sharedEnvironment() const { return environment_; }
    std::string userToken() const;
    std::string userId() const;
    // An envelope whose first field is the stored user token, as most requests begin.
    Envelope withUserToken() const;

    // A completion that calls the receiver's success or failure method, each only when the
    // receiver still exists and has that method.
    template <class Receiver>
    static Completion deliver(std::weak_ptr<Receiver> receiver,
                              std::type_identity_t<ReplyHandler Receiver::*> onSuccess,
                              std::type_identity_t<ReplyHandler Receiver::*> onFailure) {
        return [receiver = std::move(receiver), onSuccess, onFailure](bool success,
                                                                      const std::string& text) {
            call(receiver, success ? onSuccess : onFailure, text);
        };
    }

    template <class Receiver>
    static void call(const std::weak_ptr<Receiver>& receiver,
                     std::type_identity_t<ReplyHandler Receiver::*> method,
                     const std::string& text) {
        std::shared_ptr<Receiver> alive = receiver.lock();
        if (!alive || !method || !((*alive).*method)) {
            return;
        }
        // A copy runs, so a handler may close its screen or replace its own method.
        ReplyHandler handler = (*alive).*method;
        handler(text);
    }

  private:
    std::shared_ptr<const DaoEnvironment> environment_;
};

}  // namespace pelora
