#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/DollUserScreens.h"
#include "src/app/views/DollUser/RecordsRefresh.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {

// One fresh app for the forms opened from the catch records: the theme, a stand-in lobby
// that hosts what outlives a form, and a stand-in records screen that counts the reloads it
// is asked for.
struct UserFormApp : AppFixture {
    UserFormApp() : AppFixture(dataDir("user-forms")) {
        context.setMainDataManager(MainDataManager::load(files));
        signIn("token-1", "");
        registerDollUserScreens(context.screens());
        addLobbyStandIn(app.scene(), {0, 0}, true, 0, "lobbyStandIn");
        records = makeTapCountingScreen("recordsStandIn", &recordTaps);
        records->setBackgroundColor({255, 244, 230});
        app.scene().addChild(records);
        std::weak_ptr<const void> owner = records;
        context.notifications().addObserver(kResetActionRecord, owner,
                                            [this](const auto&) { ++resets; });
        context.notifications().addObserver(kReloadActionRecord, owner,
                                            [this](const auto&) { ++reloads; });
    }

    // The screen of `type` for `record`, added to the records screen as the records screen
    // adds it.
    std::shared_ptr<Node> open(const std::string& type, const nlohmann::json& record,
                               int zOrder = 0) {
        auto screen = context.screens().makeForRecord(type, context, record);
        if (screen)
            records->addChild(screen, zOrder);
        app.advance(0.35);
        return screen;
    }

    // A tap on a widget, then time for the form's touch cover to lift.
    void tap(std::string_view name) {
        app.tap(name);
        app.advance(0.6);
    }

    // Saves the picture for a reader, and checks what a reader would look for first: that
    // every shown text fits its box.
    void shoot(const std::string& folderName, const std::string& file) {
        const std::string misfit = shot(folderName, file);
        EXPECT_TRUE(misfit.empty()) << file << ":" << misfit;
    }

    std::shared_ptr<Panel> records;
    int recordTaps = 0;
    int resets = 0;
    int reloads = 0;
};

}  // namespace pelora::test
