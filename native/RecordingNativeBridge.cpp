/*
 * Stands in for the platform by writing down each call instead of acting on it. Every call adds
 * its method name to one shared order list and its details to a list of its own kind, so both the
 * sequence and the arguments can be checked later. Replies and images come from what the caller
 * has set up, with plain defaults otherwise.
 */
#include "native/RecordingNativeBridge.h"

#include "platform/scene/Node.h"

namespace pelora {

RecordingNativeBridge::RecordingNativeBridge() = default;
RecordingNativeBridge::~RecordingNativeBridge() = default;

std::string RecordingNativeBridge::invorkNativeService(std::string_view service,
                                                       std::string_view param) {
    callOrder_.emplace_back("invorkNativeService");
    ServiceCall call{std::string(service), std::string(param)};
    // Recorded before any reply is chosen, so the call is on the list by the time the replier
    // runs.
    serviceCalls_.push_back(call);
    // A fixed reply set for the service wins over the replier; with neither, the reply is empty.
    if (auto it = replies_.find(service); it != replies_.end())
        return it->second;
    return replier_ ? replier_(call) : std::string();
}

std::string RecordingNativeBridge::getEnvHTTPUrl(std::string_view endpoint) {
    callOrder_.emplace_back("getEnvHTTPUrl");
    endpoints_.emplace_back(endpoint);
    return baseUrl_ + "/" + std::string(endpoint);
}

std::shared_ptr<Node> RecordingNativeBridge::downloadImage(const std::string& name,
                                                           const std::string& placeholder,
                                                           int index, float height, float width,
                                                           const std::shared_ptr<Node>& parent,
                                                           int mode) {
    callOrder_.emplace_back("downloadImage");
    DownloadCall call{name, placeholder, index, height, width, parent, mode};
    downloads_.push_back(call);
    if (imageFactory_)
        return imageFactory_(call);
    // Without a factory the caller gets a bare node of the requested size. It is not added to the
    // parent, and no arrival notification is posted in any mode.
    auto image = Node::create();
    image->setContentSize({width, height});
    return image;
}

void RecordingNativeBridge::addAnalyzeEvent(std::string_view json) {
    callOrder_.emplace_back("addAnalyzeEvent");
    analytics_.emplace_back(json);
}

void RecordingNativeBridge::addObserver(std::string_view name) {
    callOrder_.emplace_back("addObserver");
    observed_.emplace_back(name);
}

void RecordingNativeBridge::playEffect(std::string_view path, bool loop, bool music) {
    callOrder_.emplace_back("playEffect");
    effects_.push_back({std::string(path), loop, music});
}

void RecordingNativeBridge::stopBackgroundMusic() {
    callOrder_.emplace_back("stopBackgroundMusic");
    ++stopMusic_;
}

void RecordingNativeBridge::setReply(std::string_view service, std::string reply) {
    // Setting a reply again for the same service replaces the earlier one.
    replies_.insert_or_assign(std::string(service), std::move(reply));
}

// Returns copies in call order, so the result stays valid after clearRecords().
std::vector<RecordingNativeBridge::ServiceCall> RecordingNativeBridge::callsTo(
    std::string_view service) const {
    std::vector<ServiceCall> out;
    for (const auto& call : serviceCalls_) {
        if (call.service == service)
            out.push_back(call);
    }
    return out;
}

std::vector<std::string> RecordingNativeBridge::commands() const {
    std::vector<std::string> out;
    for (const auto& call : serviceCalls_) {
        if (call.service == kNativeNotificationService)
            out.push_back(call.param);
    }
    return out;
}

// Forgets only what was recorded: fixed replies, the replier, the image factory and the base
// address stay in force. A long run over one bridge needs this between rounds, since the lists
// otherwise keep growing.
void RecordingNativeBridge::clearRecords() {
    callOrder_.clear();
    serviceCalls_.clear();
    endpoints_.clear();
    downloads_.clear();
    analytics_.clear();
    observed_.clear();
    effects_.clear();
    stopMusic_ = 0;
}

}  // namespace pelora
