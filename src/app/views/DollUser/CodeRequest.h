#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/scene/Node.h"
#include "src/app/dao/OtherDao.h"

namespace pelora {

class AppContext;

// One code redemption on its way: an invitation code or a welfare code. It hangs on a node
// that outlives the screen that sent it (the lobby, else the running scene), so that coins
// the server granted reach the stored balance even when the player has left the screen
// before the reply came; it takes itself away once the reply has been heard. What a reply
// does is the sender's: handlers that need only the context and reach the screen weakly.
class CodeRequest : public Node {
  public:
    enum class Kind { invitation, welfare };
    using Handler = std::function<void(const std::string& text)>;

    // Sends `code` and hangs the request on its host. Null when nothing was sent.
    static std::shared_ptr<CodeRequest> send(AppContext& context, Kind kind, std::string_view code,
                                             Handler onFinish, Handler onFail);

    explicit CodeRequest(AppContext& context);
    ~CodeRequest() override;

  private:
    void heard(const Handler& handler, const std::string& text);

    OtherDao dao_;
    std::shared_ptr<OtherDao::Receiver> receiver_;
};

}  // namespace pelora
