#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/common/Screen.h"
#include "src/app/dao/OtherDao.h"
#include "src/app/dao/ReplayDao.h"
#include "src/app/views/DollUser/ActionRecord/ActionRecordRules.h"

namespace pelora {

class AppContext;
class Button;
class Panel;
class ScrollView;
class Text;
class Widget;
class scrollManager;
struct PageTicket;

// The user's rounds, 20 a page, under two tabs: my catches (won rounds) and all catches.
// Each row shows the doll from the local catalogue, the outcome, the time, a serial
// number and the prize's state; a posted doll's row opens its shipment information, a lost
// round's row its appeal, and the ship bar offers the held dolls of the last page.
//
// Every row has a replay button of its own, on both tabs: it asks the server for that
// round's replay and hands it to the native player. One replay is asked at a time.
//
// The forms opened from here change records and then reload the list: they reach this
// screen as their parent and call resetToMyCatches() or reloadList().
class ActionRecordLayer : public Screen {
  public:
    static constexpr const char* kLayout = "ActionRecordLayer";
    static constexpr const char* kName = "ActionRecordLayer";
    static constexpr const char* kMyCatches = "SUCCESS";
    static constexpr const char* kShipScreen = "SendDollLayer";
    static constexpr const char* kPostScreen = "PostLayer";
    static constexpr const char* kAppealScreen = "AppealConfirm";
    static constexpr int kPostZOrder = 1000;
    static constexpr float kTouchCoverTime = 0.5f;
    static constexpr const char* kReplayButton = "replayBtn";

    // Requests the first page of my catches at once. Throws LayoutError when the layout
    // lacks a widget the screen needs.
    static std::shared_ptr<ActionRecordLayer> create(AppContext& context,
                                                     CatalogueReader catalogue = catalogueQuery);

    ActionRecordLayer(AppContext& context, CatalogueReader catalogue);
    ~ActionRecordLayer() override;

    // The tab filter: "SUCCESS" on my catches, empty on all catches.
    const std::string& isSuccess() const { return isSuccess_; }
    void setIsSuccess(std::string filter) { isSuccess_ = std::move(filter); }
    const std::vector<int64_t>& actionIdList() const { return actionIdList_; }
    void clearActionIdList() { actionIdList_.clear(); }
    const std::string& shipText() const { return shipText_; }
    const std::shared_ptr<scrollManager>& loader() const { return loader_; }
    // A replay request is on its way.
    bool isAskingReplay() const { return replayReceiver_ != nullptr; }

    // Empties the list and asks for its first page again, under the tab shown.
    void reloadList();
    // After a shipment: back to my catches with nothing selected, then reloaded.
    void resetToMyCatches();

    void cleanup() override;

  private:
    void build();
    void applyTheme();
    void selectTab(bool myCatches);
    void showTab(bool myCatches);
    void queryPage(const PageTicket& ticket);
    void pageArrived(const PageTicket& ticket, const std::string& reply);
    void pageRefused(const std::string& reply);
    void addRows(const nlohmann::json& records);
    void fillRow(const std::shared_ptr<Widget>& row, const RecordRow& model);
    void placePicture(const std::shared_ptr<Widget>& row, const CatalogueDoll& doll);
    void rowTapped(RowTap tap, const nlohmann::json& record);
    void askReplay(int64_t actionId);
    void replayArrived(const std::string& reply);
    void ship();
    void openChild(const std::shared_ptr<Node>& screen, int zOrder);
    void close();

    CatalogueReader catalogue_;
    OtherDao dao_;
    std::shared_ptr<OtherDao::Receiver> receiver_;
    ReplayDao replayDao_;
    // Set while a replay request is on its way; the reply reaches the screen through it.
    std::shared_ptr<ReplayDao::Receiver> replayReceiver_;

    std::string isSuccess_ = kMyCatches;
    std::vector<int64_t> actionIdList_;
    std::vector<nlohmann::json> heldRecords_;
    std::string shipName_;
    int shipCount_ = 0;
    std::string shipText_;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<ScrollView> list_;
    std::shared_ptr<Widget> template_;
    std::shared_ptr<Widget> buyPanel_;
    std::shared_ptr<Text> buyText_;
    std::shared_ptr<Button> buyButton_;
    std::shared_ptr<Widget> emptyPicture_;
    std::shared_ptr<Widget> myMark_;
    std::shared_ptr<Text> myCaption_;
    std::shared_ptr<Widget> allMark_;
    std::shared_ptr<Text> allCaption_;
    std::shared_ptr<scrollManager> loader_;
};

}  // namespace pelora
