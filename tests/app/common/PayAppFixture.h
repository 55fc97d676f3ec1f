#pragma once

#include "platform/scene/Node.h"
#include "src/app/common/CommonHelpers.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {

// A signed-in app with a stand-in lobby on the running scene, for the payment pieces: the
// catalogue database is found where the build puts it.
struct PayAppFixture : AppFixture {
    PayAppFixture() : AppFixture(dataDir("pay")) {
        signIn("tok-secret-1");
        addLobbyStandIn(app.scene(), {0, 0}, true, 0);
    }

    bool loadingShown() { return app.scene().getChildByTag(kLoadingTag) != nullptr; }
};

}  // namespace pelora::test
