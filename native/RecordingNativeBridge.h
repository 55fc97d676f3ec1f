#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native/NativeBridge.h"

namespace pelora {

// A NativeBridge for tests: records every call in order and answers services with replies
// the test scripts. Deliveries back into the app go through the inherited entries, so a
// test plays the native side with deliverNativeNotification / postMessage.
class RecordingNativeBridge : public NativeBridge {
  public:
    struct ServiceCall {
        std::string service;
        std::string param;
    };
    struct DownloadCall {
        std::string name;
        std::string placeholder;
        int index = 0;
        float height = 0;
        float width = 0;
        std::weak_ptr<Node> parent;
        int mode = 0;
    };
    struct EffectCall {
        std::string path;
        bool loop = false;
        bool music = false;
    };
    using ServiceReplier = std::function<std::string(const ServiceCall&)>;
    using ImageFactory = std::function<std::shared_ptr<Node>(const DownloadCall&)>;

    RecordingNativeBridge();
    ~RecordingNativeBridge() override;

    std::string invorkNativeService(std::string_view service, std::string_view param) override;
    std::string getEnvHTTPUrl(std::string_view endpoint) override;
    std::shared_ptr<Node> downloadImage(const std::string& name, const std::string& placeholder,
                                        int index, float height, float width,
                                        const std::shared_ptr<Node>& parent, int mode) override;
    void addAnalyzeEvent(std::string_view json) override;
    void addObserver(std::string_view name) override;
    void playEffect(std::string_view path, bool loop, bool music) override;
    void stopBackgroundMusic() override;

    // --- Scripting -------------------------------------------------------------------
    // A fixed reply for every call of `service` (replaces an earlier one).
    void setReply(std::string_view service, std::string reply);
    // Computes replies for services without a fixed reply; "" when neither is set.
    void setReplier(ServiceReplier replier) { replier_ = std::move(replier); }
    // Endpoint addresses are baseUrl + "/" + endpoint.
    void setBaseUrl(std::string baseUrl) { baseUrl_ = std::move(baseUrl); }
    // The node downloadImage returns; by default a fresh empty node of the parent's size.
    void setImageFactory(ImageFactory factory) { imageFactory_ = std::move(factory); }

    // --- Records -------------------------------------------------------------------
    // Every call's method name in order ("invorkNativeService", "addObserver", ...).
    const std::vector<std::string>& callOrder() const { return callOrder_; }
    const std::vector<ServiceCall>& serviceCalls() const { return serviceCalls_; }
    // The calls of one service, in order.
    std::vector<ServiceCall> callsTo(std::string_view service) const;
    // The parameters of "NATIVE_NOTIFICATION" calls, in order.
    std::vector<std::string> commands() const;
    const std::vector<std::string>& endpointsAsked() const { return endpoints_; }
    const std::vector<DownloadCall>& downloads() const { return downloads_; }
    const std::vector<std::string>& analyticsEvents() const { return analytics_; }
    const std::vector<std::string>& observedNames() const { return observed_; }
    const std::vector<EffectCall>& effects() const { return effects_; }
    int stopMusicCount() const { return stopMusic_; }
    void clearRecords();

  private:
    std::map<std::string, std::string, std::less<>> replies_;
    ServiceReplier replier_;
    ImageFactory imageFactory_;
    std::string baseUrl_ = "http://127.0.0.1:1";

    std::vector<std::string> callOrder_;
    std::vector<ServiceCall> serviceCalls_;
    std::vector<std::string> endpoints_;
    std::vector<DownloadCall> downloads_;
    std::vector<std::string> analytics_;
    std::vector<std::string> observed_;
    std::vector<EffectCall> effects_;
    int stopMusic_ = 0;
};

}  // namespace pelora
