/*
 * Sends one code to the server and routes the reply back through a node hung in the scene. The
 * sender's two handlers are wrapped with a weak link to the request, then stored in the receiver
 * slots for the chosen kind. Both slots end in one function, which takes the node off its host
 * before calling the sender's handler.
 */
#include "src/app/views/DollUser/CodeRequest.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/scene/Scene.h"
#include "src/app/common/AppContext.h"

namespace pelora {

CodeRequest::CodeRequest(AppContext& context) : dao_(context.daoEnvironment()) {}

CodeRequest::~CodeRequest() = default;

std::shared_ptr<CodeRequest> CodeRequest::send(AppContext& context, Kind kind,
                                               std::string_view code, Handler onFinish,
                                               Handler onFail) {
    auto request = std::make_shared<CodeRequest>(context);
    request->setName("CodeRequest");
    // The wrapper holds the request weakly, because the request owns the receiver that holds the
    // wrapper; a strong pointer would make a cycle.
    auto finish = withWeak(request.get(), [onFinish = std::move(onFinish)](
                                              CodeRequest& self, const std::string& text) {
        self.heard(onFinish, text);
    });
    auto fail = withWeak(request.get(),
                         [onFail = std::move(onFail)](CodeRequest& self, const std::string& text) {
                             self.heard(onFail, text);
                         });
    request->receiver_ = std::make_shared<OtherDao::Receiver>();
    if (kind == Kind::invitation) {
        request->receiver_->changeDiscountCodeFinish = std::move(finish);
        request->receiver_->changeDiscountCodeFail = std::move(fail);
    } else {
        request->receiver_->changePromCodeCodeFinish = std::move(finish);
        request->receiver_->changePromCodeCodeFail = std::move(fail);
    }
    request->dao_.setCallback(request->receiver_);

    std::shared_ptr<Node> host = context.session().mainLayer();
    if (!host)
        host = context.director().runningScenePtr();
    if (host)
        host->addChild(request);
    const bool sent = kind == Kind::invitation ? request->dao_.changeDiscountCode(code)
                                               : request->dao_.changePromCodeCode(code);
    if (!sent) {
        // Nothing was sent, so no reply would ever take the node off its host.
        request->removeFromParent();
        return nullptr;
    }
    return request;
}

void CodeRequest::heard(const Handler& handler, const std::string& text) {
    // Off its host first: whatever the handler does, this request has been answered.
    auto keepAlive = self();
    removeFromParent();
    if (handler)
        handler(text);
}

}  // namespace pelora
