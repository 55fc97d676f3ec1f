#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/app/common/Screen.h"
#include "src/app/dao/LimitDao.h"
#include "src/app/views/DollSetting/SpendLimit/SpendLimitRules.h"

namespace pelora {

class AppContext;
class Text;
class Widget;

// The daily spending limit, a sub-page of the settings: the limit in force, what today has
// cost, a change that waits its 24 hours, and the choices none, 100, 300, 1000 or a typed
// amount. Each choice goes to the server at once and the page shows what the server then
// holds; one change is under way at a time.
class SpendLimitLayer : public Screen {
  public:
    static constexpr const char* kLayout = "SpendLimitLayer";
    static constexpr const char* kName = "SpendLimitLayer";
    static constexpr const char* kTitle = "消费限额";
    static constexpr const char* kInputTitle = "请输入每日限额（游戏币）";
    static constexpr int kTextLimit = 9;
    // The card grows by the waiting change's note and this much, so that the note keeps the
    // room below it that the amount spent has without it.
    static constexpr float kNoteGap = 4.0f;

    // Throws LayoutError when the layout lacks a widget the page needs.
    static std::shared_ptr<SpendLimitLayer> create(AppContext& context);

    explicit SpendLimitLayer(AppContext& context);
    ~SpendLimitLayer() override;

    // Sends the choice unless a change is already under way.
    void choose(int64_t dailyLimit);
    void enterAmount();

    const std::optional<spendlimit::LimitState>& state() const { return state_; }
    bool isBusy() const { return asked_.has_value(); }

  private:
    struct Option {
        std::shared_ptr<Widget> panel;
        std::shared_ptr<Widget> onMark;
        std::shared_ptr<Text> text;
        std::optional<int64_t> limit;  // none: the typed amount
    };

    void build();
    void show(const spendlimit::LimitState& state);
    // The card holds the waiting change's note only while one waits: it grows by the note
    // and what lies below it on the page moves down with its bottom edge.
    void fitCard();
    void replied(const std::string& reply);
    void typed(const std::string& text);

    LimitDao dao_;
    std::shared_ptr<LimitDao::Receiver> receiver_;

    std::shared_ptr<Text> limitText_;
    std::shared_ptr<Text> spentText_;
    std::shared_ptr<Text> pendingText_;
    std::shared_ptr<Widget> card_;
    std::vector<std::shared_ptr<Widget>> belowCard_;
    float cardGrowth_ = 0;
    std::vector<Option> options_;
    std::optional<spendlimit::LimitState> state_;
    // The limit asked for while its reply is awaited.
    std::optional<int64_t> asked_;
};

}  // namespace pelora
