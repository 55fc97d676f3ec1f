#pragma once

#include <memory>
#include <string>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;
class Text;
class Widget;

// The form that appeals a lost round: what went wrong, a phone number, and a claim for the
// doll or for the coins. It leaves as soon as the appeal is sent; the reply is heard by the
// request itself, which the lobby keeps (the running scene when there is no lobby), so the
// toast shows and the records list reloads (kReloadActionRecord, RecordsRefresh.h) even
// after the form has gone.
//
// The records screen opens it through the screen registry with the row's record (its `id`,
// a number or a text of digits), adds it as its own child and guards its own touches.
class AppealConfirm : public Screen {
  public:
    static constexpr const char* kLayout = "AppealConfirm";
    static constexpr const char* kName = "AppealConfirm";
    static constexpr const char* kAcceptedToast = "提交成功 我们会尽快处理";
    static constexpr const char* kFailedToast = "当前网络好像有问题~";

    // Throws LayoutError when the layout lacks a widget the form needs.
    static std::shared_ptr<AppealConfirm> create(AppContext& context, std::string recordId);

    AppealConfirm(AppContext& context, std::string recordId);
    ~AppealConfirm() override;

    void enterPhone();
    void enterReason();
    // `accType` 1 claims the doll, 2 the coins.
    void submit(int accType);
    void close();

  protected:
  private:
    void build();
    void applyTheme(const std::shared_ptr<Widget>& root);
    void leave();

    std::string recordId_;
    std::shared_ptr<Widget> panelRoot_;
    std::shared_ptr<Text> phoneText_;
    std::shared_ptr<Text> reasonText_;
    std::string reason_;
    bool leaving_ = false;
};

}  // namespace pelora
