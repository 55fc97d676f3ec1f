#pragma once

#include <memory>
#include <string>

#include "src/app/common/Screen.h"
#include "src/app/dao/OtherDao.h"

namespace pelora {

class AppContext;
class ScrollView;
class Widget;
class scrollManager;
struct PageTicket;

// Every change of the user's coin balance, in the server's order, 20 a page: the amount,
// the date and the kind, each as the server sent it. The user centre opens it as its own
// child and rises with it.
class DepositRecordLayer : public Screen {
  public:
    static constexpr const char* kLayout = "DepositRecordLayer";
    static constexpr const char* kName = "DepositRecordLayer";

    // Requests the first page at once. Throws LayoutError when the layout lacks a widget
    // the screen needs.
    static std::shared_ptr<DepositRecordLayer> create(AppContext& context);

    explicit DepositRecordLayer(AppContext& context);
    ~DepositRecordLayer() override;

    const std::shared_ptr<scrollManager>& loader() const { return loader_; }

    void cleanup() override;

  private:
    void build();
    void queryPage(const PageTicket& ticket);
    void pageArrived(const PageTicket& ticket, const std::string& reply);
    void pageRefused(const std::string& reply);
    void close();

    OtherDao dao_;
    std::shared_ptr<OtherDao::Receiver> receiver_;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<ScrollView> list_;
    std::shared_ptr<Widget> template_;
    std::shared_ptr<Widget> emptyPicture_;
    std::shared_ptr<scrollManager> loader_;
};

}  // namespace pelora
