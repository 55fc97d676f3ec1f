#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native/desktop/PictureLoader.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/ImageView.h"
#include "src/app/dao/ConfigDao.h"
#include "src/app/dao/ItemDao.h"
#include "src/app/dao/UserDao.h"
#include "tests/integration/ServerProcess.h"
#include "tests/support/HeadlessApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// Every picture the demo catalogue names, fetched the way the app fetches it: the names
// come from the server's own replies through the request layer, and the pictures through
// the desktop picture download, addressed under pictureUrl. A name that resolves to no
// file, or a file of another size than the reply states, shows as a wrong card in the lobby.
class CataloguePicturesTest : public ::testing::Test {
  protected:
    CataloguePicturesTest()
        : dataDir_(std::filesystem::temp_directory_path() /
                   ("pelora-catalogue-pictures-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(dataDir_);
        server_ = std::make_unique<ServerProcess>(dataDir_ / "server");
    }

    ~CataloguePicturesTest() override {
        server_.reset();
        std::filesystem::remove_all(dataDir_);
    }

    DaoEnvironment environment() {
        return DaoEnvironment{
            .prefs = *prefs_,
            .http = http_,
            .endpointUrl =
                [this](std::string_view endpoint) {
                    return server_->address() + "/" + std::string(endpoint);
                },
            .showHud = [this](const std::string& text,
                              const std::string&) { toasts_.push_back(text); },
            .clientInfo =
                [] {
                    return ClientInfo{"12", "ios"};
                },
            .isLocalVersionBiggerThanServer = [] { return false; },
            .wechatPayIds = [] { return WechatPayIds{}; },
            .onRequest = {},
            .onReply = {},
        };
    }

    // Runs frames until `done`, for at most 20 seconds of wall time: the replies and the
    // pictures come from worker threads through the Director's queue.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            app_.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The configuration and the doll list as a freshly signed-in guest gets them.
    void fetchCatalogue() {
        auto user = std::make_shared<UserDao::Receiver>();
        bool signedIn = false;
        user->genUserSuccess = [&](const std::string& text) {
            json reply = json::parse(text);
            prefs_->setString("userToken", reply["userToken"]["tokenValue"].get<std::string>());
            signedIn = true;
        };
        UserDao userDao(environment());
        userDao.setCallback(user);
        ASSERT_TRUE(userDao.genUser());
        ASSERT_TRUE(runUntil([&] { return signedIn; })) << "no user from the server";

        auto config = std::make_shared<ConfigDao::Receiver>();
        bool configured = false;
        config->getSystemConfigFinish = [&](const std::string&) { configured = true; };
        ConfigDao configDao(environment());
        configDao.setCallback(config);
        configDao.getSystemConfig("MobileConfig", "");

        auto items = std::make_shared<ItemDao::Receiver>();
        items->queryDollFinish = [&](const std::string& text) { dolls_ = json::parse(text); };
        ItemDao itemDao(environment());
        itemDao.setCallback(items);
        itemDao.queryDoll();
        ASSERT_TRUE(runUntil([&] { return configured && !dolls_.is_null(); }))
            << "no catalogue from the server";
        ASSERT_TRUE(toasts_.empty()) << toasts_.front();
        banners_ = json::parse(prefs_->getString("DOLL_BANNER"));
    }

    // Downloads every name as the lobby does (doll picture store, the picture filling its
    // parent's width) and gives each picture's pixel size, or 0 × 0 for one that never came.
    std::map<std::string, Size> download(const std::vector<std::string>& names) {
        int resized = 0;
        PictureLoader loader(PictureLoader::Options{
            .http = &http_,
            .post = [this](std::function<void()> task) { app_.director().post(std::move(task)); },
            .cacheFolder = dataDir_ / "pictures",
            .pictureUrl = server_->address() + "/pictures",
            .onParentResized = [&] { ++resized; },
        });
        std::map<std::string, std::shared_ptr<ImageView>> images;
        for (const std::string& name : names) {
            NodePtr parent = Node::create();
            parent->setContentSize({180, 166});
            app_.scene().addChild(parent);
            NodePtr image = loader.load(name, "Image/PhotoLoading.png",
                                        PictureLoader::kDollPictureIndex, 166, 180, parent, 2);
            parent->addChild(image);
            images[name] = std::dynamic_pointer_cast<ImageView>(image);
        }
        EXPECT_TRUE(runUntil([&] { return resized >= static_cast<int>(images.size()); }))
            << resized << " of " << images.size() << " pictures arrived";
        std::map<std::string, Size> sizes;
        for (const auto& [name, image] : images) {
            const std::optional<std::string> address =
                loader.addressFor(PictureLoader::kDollPictureIndex, name);
            EXPECT_EQ(address, server_->address() + "/pictures/" + name);
            std::ifstream cached(loader.cacheFileFor(*address), std::ios::binary);
            std::string magic(8, '\0');
            cached.read(magic.data(), 8);
            EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n") << name << " is not a PNG";
            sizes[name] = image && image->frame() ? image->frame()->region.size : Size{};
        }
        return sizes;
    }

    std::filesystem::path dataDir_;
    std::unique_ptr<ServerProcess> server_;
    HeadlessApp app_;
    CurlHttpClient http_{
        [this](std::function<void()> task) { app_.director().post(std::move(task)); }};
    std::unique_ptr<Preferences> prefs_ = Preferences::inMemory();
    std::vector<std::string> toasts_;
    json dolls_;
    json banners_;
};

std::string sizeText(Size size) {
    return std::to_string(static_cast<int>(size.width)) + "x" +
           std::to_string(static_cast<int>(size.height));
}

TEST_F(CataloguePicturesTest, EveryNamedPictureIsServedAtTheSizeTheCatalogueStates) {
    fetchCatalogue();
    ASSERT_FALSE(dolls_["dollItemModels"].empty());

    // Card pictures: img + ".png", exactly imgDetail. Detail pictures: each itemImg name +
    // ".png"; a "_detail" picture is the card picture drawn twice as large.
    std::map<std::string, std::string> expected;
    for (const json& item : dolls_["dollItemModels"]) {
        const std::string img = item["img"];
        const std::string detail = item.value("imgDetail", "");
        expected[img + ".png"] = detail;
        const size_t x = detail.find('x');
        ASSERT_NE(x, std::string::npos) << img;
        const int w = std::stoi(detail.substr(0, x));
        const int h = std::stoi(detail.substr(x + 1));
        std::string names = item.value("itemImg", "");
        for (size_t start = 0; start < names.size();) {
            const size_t bar = std::min(names.find('|', start), names.size());
            const std::string name = names.substr(start, bar - start);
            expected[name + ".png"] = name == img + "_detail"
                                          ? std::to_string(2 * w) + "x" + std::to_string(2 * h)
                                      : name == img ? detail
                                                    : "";
            EXPECT_NE(expected[name + ".png"], "") << name << " belongs to no doll picture";
            start = bar + 1;
        }
    }
    // Banner pictures: the name as it stands, no extension added, the strip's 750 × 300.
    ASSERT_FALSE(banners_.empty());
    for (const json& banner : banners_) {
        expected[banner["image"].get<std::string>()] = "750x300";
    }

    std::vector<std::string> names;
    for (const auto& [name, size] : expected) {
        names.push_back(name);
    }
    const std::map<std::string, Size> sizes = download(names);
    for (const auto& [name, size] : expected) {
        EXPECT_EQ(sizeText(sizes.at(name)), size) << name;
    }
}

}  // namespace
}  // namespace pelora::test
