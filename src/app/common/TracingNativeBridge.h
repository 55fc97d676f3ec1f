#pragma once

#include "native/NativeBridge.h"
#include "src/app/common/Diagnostics.h"

namespace pelora {

// Stands in front of the real bridge so that every service call the app makes reaches the
// trace, with the parameter text exactly as sent. Deliveries from the native side do not
// pass here: they go from the real bridge to the notification centre.
class TracingNativeBridge : public NativeBridge {
  public:
    TracingNativeBridge(NativeBridge& inner, const Diagnostics& diagnostics)
        : inner_(inner), diagnostics_(diagnostics) {}

    NativeBridge& inner() const { return inner_; }

    std::string invorkNativeService(std::string_view service, std::string_view param) override;
    std::string getEnvHTTPUrl(std::string_view endpoint) override;
    std::shared_ptr<Node> downloadImage(const std::string& name, const std::string& placeholder,
                                        int index, float height, float width,
                                        const std::shared_ptr<Node>& parent, int mode) override;
    void addAnalyzeEvent(std::string_view json) override;
    void addObserver(std::string_view name) override;
    void playEffect(std::string_view path, bool loop, bool music) override;
    void stopBackgroundMusic() override;

  private:
    NativeBridge& inner_;
    const Diagnostics& diagnostics_;
};

}  // namespace pelora
