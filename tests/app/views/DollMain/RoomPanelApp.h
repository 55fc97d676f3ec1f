#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/scene/Scene.h"
#include "platform/ui/Panel.h"
#include "src/app/views/DollMain/Room/RoomHost.h"
#include "tests/app/views/DollMain/SignInApp.h"

namespace pelora::test {

// The room as its panels see it: it records what they ask of it, in order, and can take
// its panels away on gameOver as the real room does.
class FakeRoomHost : public RoomHost {
  public:
    bool isCameraMain() const override { return cameraMain; }
    const std::string& machineId() const override { return machine; }
    void setWaitingResult(bool waiting) override {
        calls.push_back(waiting ? "setWaitingResult(true)" : "setWaitingResult(false)");
        waitingResult = waiting;
    }
    void showCatchingCover() override { calls.push_back("showCatchingCover"); }
    void directionAnswered(const std::string& command, double seconds) override {
        answered.push_back({command, seconds});
    }
    void gameOver() override {
        calls.push_back("gameOver");
        if (onGameOver)
            onGameOver();
    }
    void restart() override {
        calls.push_back("restart");
        if (onGameOver)
            onGameOver();
    }
    void leftGameQueue() override { calls.push_back("leftGameQueue"); }

    bool cameraMain = true;
    bool waitingResult = false;
    std::string machine = "17";
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, double>> answered;
    std::function<void()> onGameOver;
};

// A signed-in app with a stand-in for the room's layout: a node scaled from 375 units to
// the screen's width, as the room's own layout is, that the panels are added to.
class RoomPanelApp : public SignInApp {
  public:
    RoomPanelApp() {
        signIn();
        host = Scene::create();
        app.director().replaceScene(host);
        roomLayout = Panel::create();
        roomLayout->setContentSize({375, 667});
        roomLayout->setBackgroundColor({64, 140, 170});
        roomLayout->setScale(app.director().winSize().width / 375);
        host->addChild(roomLayout);
        app.frame();
    }

    // The command words sent to the machine so far, in order.
    std::vector<std::string> sentCommands() const {
        std::vector<std::string> out;
        static const std::string key = "'commandType':'";
        for (const auto& line : traces.of("request")) {
            if (line["endpoint"] != "dollCommand.json")
                continue;
            const std::string body = line["body"];
            const size_t at = body.find(key);
            if (at == std::string::npos)
                continue;
            const size_t start = at + key.size();
            out.push_back(body.substr(start, body.find('\'', start) - start));
        }
        return out;
    }
    size_t sent(const std::string& word) const {
        size_t count = 0;
        for (const auto& w : sentCommands())
            count += w == word ? 1 : 0;
        return count;
    }
    size_t clicks() const {
        size_t count = 0;
        for (const auto& effect : native.effects())
            count += effect.path == kClickButtonSound ? 1 : 0;
        return count;
    }

    std::shared_ptr<FakeRoomHost> room = std::make_shared<FakeRoomHost>();
    std::shared_ptr<Panel> roomLayout;
};

}  // namespace pelora::test
