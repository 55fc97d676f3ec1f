/*
 * Publishes resource packs with the server's admin command and checks that the app downloads,
 * installs and shows them. One test starts the app four times on the same data folder: with
 * nothing published, after pack 1, after pack 2 with --delete-old, and after a refused pack 3.
 * Each start must find what the previous one installed, so the order of the steps matters. Results
 * are read from the session's trace, from the installed files and from the colour of one pixel in
 * a screenshot.
 */
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <random>
#include <set>

#include "tests/e2e/EndToEndSession.h"

namespace pelora::test {
namespace {

namespace fs = std::filesystem;

// Must equal the text in res/layouts/WechatLoginLayer.json byte for byte: packFolder() searches
// for it there, and the run without a pack expects it on screen.
constexpr const char* kPackagedSlogan = "真实娃娃机 · 在家也能抓娃娃";
constexpr const char* kFirstSlogan = "来自更新包的第一句口号";
constexpr const char* kSecondSlogan = "第二个更新包换了口号";

// Channels run from 0 to 255; -1 in each marks a shot that could not be read.
struct Colour {
    int r, g, b;
};

// The colour of a shot at a point given in design coordinates (750 × 1334, origin bottom
// left), read back from the PNG the script saved.
Colour pixelAt(const fs::path& png, double x, double y) {
    SDL_Surface* loaded = IMG_Load(png.c_str());
    if (!loaded) {
        ADD_FAILURE() << "cannot read " << png << ": " << IMG_GetError();
        // The failure is already recorded, and -1 is far from the green the test looks for (201
        // away in the green channel), so an unreadable shot never passes for the new logo.
        return {-1, -1, -1};
    }
    // Converted to RGBA32 so that the bytes of a pixel lie in the order red, green, blue, alpha
    // whatever format the PNG was loaded in.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    // Scales to the shot's real size, so a window of another resolution works too. x must stay
    // below 750 and y above 0, or the index leaves the picture.
    const int px = static_cast<int>(x / 750.0 * rgba->w);
    // Image rows count from the top, hence the flip: y = 910 in a shot 1334 high is row 1334 - 910
    // = 424.
    const int py = static_cast<int>((1334.0 - y) / 1334.0 * rgba->h);
    // Rows are pitch bytes apart, which can be more than width times 4 because of padding.
    const auto* row = static_cast<const uint8_t*>(rgba->pixels) + py * rgba->pitch;
    const Colour colour{row[px * 4], row[px * 4 + 1], row[px * 4 + 2]};
    SDL_FreeSurface(rgba);
    return colour;
}

// The helpers fall into two groups: those that prepare the server and the packs, and static ones
// that pick lines out of a trace.
class ResourcePackEndToEnd : public EndToEndSession {
  protected:
    ResourcePackEndToEnd() : EndToEndSession("pack") {}

    // `pelora-server admin ...` on the server's data folder, as an operator runs it.
    int admin(const std::string& words, std::string* output = nullptr) {
        // Each call overwrites this log, so it holds the output of the latest command only.
        const fs::path log = dir_ / "admin.out";
        const std::string command = ServerProcess::program().string() + " --data-dir " +
                                    (dir_ / "server-data").string() + " admin " + words + " > " +
                                    log.string() + " 2>&1";
        const int status = std::system(command.c_str());
        if (output)
            *output = readFile(log);
        // std::system returns a wait status, not the exit code. A command that was killed gives
        // -1, which keeps it apart from a refusal's exit code 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Call before the first runApp(). It writes keys such as hotupdate_ios_txt and
    // hotupdate_ios_zip for both platforms, so the test does not depend on which one the app takes
    // itself for.
    void pointUpdatesAt(const std::string& server) {
        json addresses;
        for (const char* platform : {"android", "ios"}) {
            addresses[std::string("hotupdate_") + platform + "_txt"] =
                server + "/update/" + platform + "/version.json";
            addresses[std::string("hotupdate_") + platform + "_zip"] =
                server + "/update/" + platform + "/pack.zip";
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(dir_ / "res" / "config" / "downloadURL.json") << addresses.dump(2);
    }

    // A pack folder whose login layout says `slogan`; with `logo`, it also holds a logo of
    // one bright green and a few megabytes more, so the download takes many pieces.
    fs::path packFolder(const std::string& name, const std::string& slogan, bool logo) {
        const fs::path folder = dir_ / name;
        fs::create_directories(folder / "res" / "layouts");
        std::string layout =
            readFile(fs::path(PELORA_SOURCE_DIR) / "res" / "layouts" / "WechatLoginLayer.json");
        // Starts from the layout in the source tree, so apart from the slogan the pack's login
        // screen is the packaged one. Position and length are in bytes, which lets the new UTF-8
        // text be longer or shorter than the old.
        const size_t at = layout.find(kPackagedSlogan);
        EXPECT_NE(at, std::string::npos);
        layout.replace(at, std::string(kPackagedSlogan).size(), slogan);
        std::ofstream(folder / "res" / "layouts" / "WechatLoginLayer.json") << layout;
        if (logo) {
            fs::create_directories(folder / "res" / "Normal");
            std::ofstream(dir_ / "logo.svg")
                << R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="220">)"
                   R"(<rect width="200" height="220" fill="#00C800"/></svg>)";
            const std::string convert = "rsvg-convert " + (dir_ / "logo.svg").string() + " -o " +
                                        (folder / "res" / "Normal" / "PeloraLogo.png").string();
            EXPECT_EQ(std::system(convert.c_str()), 0) << "rsvg-convert comes with scripts/setup";
            // The fixed seed gives the same bytes on every run. Random bytes hardly compress, so
            // these 6 << 20 = 6291456 bytes stay about 6 MB even inside a zip.
            std::mt19937 random(7);
            std::string noise(6 << 20, '\0');
            for (char& c : noise)
                c = static_cast<char>(random());
            std::ofstream(folder / "res" / "padding.bin", std::ios::binary) << noise;
        }
        return folder;
    }

    // Keeps the order of the trace, which lets callers use [0] and back() as first and last in
    // time.
    static std::vector<json> kind(const std::vector<json>& lines, const std::string& name) {
        std::vector<json> out;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                     [&](const json& line) { return line["kind"] == name; });
        return out;
    }

    static std::vector<json> native(const std::vector<json>& lines, const std::string& service) {
        std::vector<json> out;
        for (const json& line : kind(lines, "native"))
            if (line["service"] == service)
                out.push_back(line);
        return out;
    }

    // Takes the first probe of that widget which found it. The fallback text equals none of the
    // slogans, so a missing widget fails the comparison with a readable message.
    static std::string probedText(const std::vector<json>& lines, const std::string& widget) {
        for (const json& line : kind(lines, "probe"))
            if (line["name"] == widget && line["found"] == true)
                return line["text"];
        return "(not found)";
    }

    // The start-up scene, then the main scene once: one hand-over.
    static void expectOneHandOver(const std::vector<json>& lines) {
        // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
        // test goes on.
        std::vector<std::string> scenes;
        for (const json& line : kind(lines, "scene"))
            scenes.push_back(line["name"]);
        ASSERT_EQ(scenes.size(), 2u) << json(scenes).dump();
        EXPECT_EQ(scenes[0], "StartupScene");
        EXPECT_EQ(native(lines, "CLEAR_LOADING_VIEW").size(), 1u);
    }

    // Installed files keep their path inside the pack, so res/padding.bin of a pack folder is
    // looked up as assetUpdate/res/padding.bin.
    fs::path installed(const std::string& name) const {
        return dir_ / "app-data" / "assetUpdate" / name;
    }
};

TEST_F(ResourcePackEndToEnd, APublishedPackReachesTheScreenAndANewerOneWithDeleteOldClearsIt) {
    ServerProcess server(dir_ / "server-data");
    writeSettings(server.address());
    pointUpdatesAt(server.address());
    // NAME is a placeholder that script() fills in, so each run saves its own picture:
    // script("plain") shoots to plain.png. The pref line comes after the shot and reports the
    // stored pack version.
    const std::string probeAndShoot = "probe sloganText\nshot " + (dir_ / "NAME.png").string() +
                                      "\npref saveUpdateVersion\nquit\n";
    auto script = [&](const std::string& shotName) {
        std::string text = "wait 4\n" + probeAndShoot;
        text.replace(text.find("NAME"), 4, shotName);
        return text;
    };
    // The same colour as the #00C800 in the logo's SVG, 0xC8 being 200. Each channel may be off by
    // up to 7.
    const Colour green{0, 200, 0};
    auto isGreen = [&](const Colour& c) {
        return std::abs(c.r - green.r) < 8 && std::abs(c.g - green.g) < 8 &&
               std::abs(c.b - green.b) < 8;
    };
    // The logo's middle: (187.5, 455) in the layout, scaled by 2.
    const double logoX = 375, logoY = 910;

    // Nothing published: the version file answers 404 and start-up goes on at once, well
    // before its 5-second wait would end.
    ASSERT_EQ(runApp("plain", script("plain")), 0) << readFile(dir_ / "plain.stderr");
    const std::vector<json> plain = trace("plain");
    expectOneHandOver(plain);
    // Asserted, because the next expectation reads element 0.
    ASSERT_EQ(native(plain, "SHOW_LOADING_VIEW").size(), 1u);
    EXPECT_LT(native(plain, "CLEAR_LOADING_VIEW")[0]["t"].get<double>() -
                  native(plain, "SHOW_LOADING_VIEW")[0]["t"].get<double>(),
              3.0);
    EXPECT_TRUE(kind(plain, "updateProgress").empty());
    EXPECT_EQ(probedText(plain, "sloganText"), kPackagedSlogan);
    // Shows that the packaged logo is not green at this point, without which the green check after
    // pack 1 would prove nothing.
    EXPECT_FALSE(isGreen(pixelAt(dir_ / "plain.png", logoX, logoY)));

    // The first pack: a changed text and a changed picture.
    std::string said;
    ASSERT_EQ(
        admin("publish-pack " + packFolder("pack1", kFirstSlogan, true).string() + " --version 1",
              &said),
        0)
        << said;
    ASSERT_EQ(runApp("first", script("first")), 0) << readFile(dir_ / "first.stderr");
    const std::vector<json> first = trace("first");
    expectOneHandOver(first);
    // The set drops repeated values and sorts the rest, so its size counts distinct steps and
    // rbegin() is the highest percentage reported.
    std::set<int> percents;
    for (const json& line : kind(first, "updateProgress"))
        percents.insert(line["percent"].get<int>());
    EXPECT_GE(percents.size(), 3u) << "the bar moves";
    // A value strictly between 0 and 100 rules out a bar that only jumps from empty to full.
    EXPECT_TRUE(
        std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }));
    EXPECT_EQ(*percents.rbegin(), 100);
    EXPECT_GE(native(first, "UPDATE_LOADING_VIEW").size(), 3u) << "the loading view heard it";
    // The hand-over waits for the install.
    EXPECT_GT(native(first, "CLEAR_LOADING_VIEW")[0]["t"].get<double>(),
              native(first, "UPDATE_LOADING_VIEW").back()["t"].get<double>());
    EXPECT_EQ(probedText(first, "sloganText"), kFirstSlogan);
    EXPECT_TRUE(isGreen(pixelAt(dir_ / "first.png", logoX, logoY)));
    EXPECT_EQ(kind(first, "pref").at(0)["value"], "1");
    // Also the baseline for the second run, where the absence of this file shows that it was
    // deleted.
    EXPECT_TRUE(fs::exists(installed("res/Normal/PeloraLogo.png")));

    // The second, with --delete-old and no picture: the first pack's files go, the packaged
    // logo is back.
    ASSERT_EQ(admin("publish-pack " + packFolder("pack2", kSecondSlogan, false).string() +
                        " --version 2 --delete-old",
                    &said),
              0)
        << said;
    ASSERT_EQ(runApp("second", script("second")), 0) << readFile(dir_ / "second.stderr");
    const std::vector<json> second = trace("second");
    expectOneHandOver(second);
    EXPECT_EQ(probedText(second, "sloganText"), kSecondSlogan);
    EXPECT_FALSE(fs::exists(installed("res/Normal/PeloraLogo.png")));
    EXPECT_FALSE(fs::exists(installed("res/padding.bin")));
    // The clearing must spare what pack 2 itself brought, though pack 1 had a file of the same
    // name.
    EXPECT_TRUE(fs::exists(installed("res/layouts/WechatLoginLayer.json")));
    EXPECT_FALSE(isGreen(pixelAt(dir_ / "second.png", logoX, logoY)));
    EXPECT_EQ(kind(second, "pref").at(0)["value"], "2");

    // A pack the app would refuse is refused by the operator's command, naming the file,
    // and phones are offered nothing new.
    const fs::path bad = packFolder("pack3", "不该出现", false);
    // Otherwise pack 3 is built just like pack 2 with another slogan, so the refusal comes down to
    // this link, whose target lies outside the pack folder.
    fs::create_symlink("/etc/passwd", bad / "res" / "layouts" / "passwd.json");
    EXPECT_EQ(admin("publish-pack " + bad.string() + " --version 3", &said), 1);
    EXPECT_NE(said.find("res/layouts/passwd.json"), std::string::npos) << said;
    EXPECT_NE(said.find("nothing published"), std::string::npos) << said;
    ASSERT_EQ(admin("list-packs", &said), 0);
    // The comma is part of the search, so a version such as 20 would not match.
    EXPECT_NE(said.find("ios: version 2,"), std::string::npos) << said;
    ASSERT_EQ(runApp("third", script("third")), 0) << readFile(dir_ / "third.stderr");
    const std::vector<json> third = trace("third");
    expectOneHandOver(third);
    EXPECT_TRUE(kind(third, "updateProgress").empty()) << "version 2 is installed already";
    // The second slogan, not the packaged one, shows that the installed pack is used again without
    // a new download.
    EXPECT_EQ(probedText(third, "sloganText"), kSecondSlogan);
}

}  // namespace
}  // namespace pelora::test
