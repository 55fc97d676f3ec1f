#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/common/NotificationCenter.h"
#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;
class ImageView;
class ScrollView;
class Widget;
class scrollManager;

// The pictures of one kind of doll, one under the other, opened over the room. The list
// stays hidden behind a spinner until the native layer has reported every picture
// ("UPDATE_SCROLL_VIEW"), then is laid out once with the pictures' real heights and shown.
class goodDetail : public Screen {
  public:
    static constexpr const char* kLayout = "GoodDetail";
    static constexpr const char* kName = "goodDetail";
    static constexpr const char* kPictureMessage = "UPDATE_SCROLL_VIEW";
    static constexpr const char* kSpinnerPicture = "HudLayer/LoadingIcon.png";
    // Between two pictures, and below the last one.
    static constexpr float kPictureGap = 12.0f;
    static constexpr float kBottomRoom = 15.0f;

    // From the doll item record of the room. Throws LayoutError when the layout lacks a
    // widget the screen needs.
    static std::shared_ptr<goodDetail> create(AppContext& context, const nlohmann::json& record);

    goodDetail(AppContext& context, nlohmann::json record);
    ~goodDetail() override;

    // Slides the content away, then removes the screen. Once; later calls do nothing.
    void close();

    // The record as the screen uses it (a card picture standing in for the detail
    // pictures is written into it as `itemImg`).
    const nlohmann::json& record() const { return record_; }
    const std::vector<std::string>& pictureNames() const { return pictureNames_; }
    size_t arrivedCount() const { return arrived_; }
    const std::shared_ptr<scrollManager>& loader() const { return loader_; }

  private:
    void build();
    void loadPictures();
    void pictureArrived(const NotificationParam& param);
    void layOutAndShow();

    nlohmann::json record_;
    std::vector<std::string> pictureNames_;
    size_t arrived_ = 0;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<ScrollView> scroll_;
    std::shared_ptr<Widget> template_;
    std::shared_ptr<ImageView> spinner_;
    std::shared_ptr<scrollManager> loader_;
};

}  // namespace pelora
