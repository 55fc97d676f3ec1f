// Every picture a layout or the code names is one the build provides: a PNG rasterised
// from res/art/ into the build's res/ folder, or a file under res/.
//
// Names are read from the sources at run time, so a new layout or a new literal is
// checked without touching this test:
// - layouts: the picture keys of the loader ("picture" of an ImageView; "normal",
//   "pressed", "disabled" of a Button) in every layout folder;
// - code: every string literal in src/ and native/ that is a whole picture name ending in
//   ".png" (letters, digits, "_", "-", ".", "/"), outside line comments.
// A name the app hands to the picture server (the simulated login's avatars) is provided
// when the server's build draws it. Names the code builds at run time (a doll's picture
// from the catalogue, downloaded from the server) are not literals and are out of reach
// here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace pelora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSource = PELORA_SOURCE_DIR;
const fs::path kBinary = PELORA_BINARY_DIR;

bool provided(const std::string& name) {
    return fs::is_regular_file(kBinary / "res" / name) ||
           fs::is_regular_file(kSource / "res" / name) ||
           fs::is_regular_file(kBinary / "server" / "pictures" / name);
}

// Literals that name no picture to read: files the app itself writes.
const std::set<std::string> kWrittenByTheApp = {
    "shareImage.png",  // the share card, drawn into the writable folder before it is shared
};

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Picture name -> where it is named, the first place only.
using Named = std::map<std::string, std::string>;

void collectFromWidget(const json& widget, const std::string& where, Named& named) {
    if (!widget.is_object())
        return;
    for (const char* key : {"picture", "normal", "pressed", "disabled"}) {
        if (auto it = widget.find(key); it != widget.end() && it->is_string())
            named.emplace(it->get<std::string>(), where);
    }
    if (auto it = widget.find("children"); it != widget.end() && it->is_array()) {
        for (const json& child : *it)
            collectFromWidget(child, where, named);
    }
}

Named namedByLayouts() {
    Named named;
    for (const char* folder :
         {"res/layouts", "native/desktop/layouts", "tools/layouts", "tests/ui/layouts"}) {
        for (const auto& entry : fs::directory_iterator(kSource / folder)) {
            if (entry.path().extension() != ".json")
                continue;
            const json layout = json::parse(readAll(entry.path()), nullptr, false);
            EXPECT_FALSE(layout.is_discarded()) << entry.path();
            if (!layout.is_discarded() && layout.contains("root"))
                collectFromWidget(layout["root"], fs::relative(entry.path(), kSource).string(),
                                  named);
        }
    }
    return named;
}

Named namedByCode() {
    Named named;
    const std::regex literal(R"re("([A-Za-z0-9_./-]+\.png)")re");
    for (const char* folder : {"src", "native"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            std::istringstream lines(readAll(entry.path()));
            std::string line;
            for (int number = 1; std::getline(lines, line); ++number) {
                const std::string code = line.substr(0, line.find("//"));
                for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end;
                     ++it) {
                    named.emplace((*it)[1].str(), fs::relative(entry.path(), kSource).string() +
                                                      ":" + std::to_string(number));
                }
            }
        }
    }
    return named;
}

TEST(Pictures, EveryPictureALayoutOrTheCodeNamesIsProvidedByTheBuild) {
    struct Source {
        const char* what;
        Named named;
    };
    const Source sources[] = {{"layouts", namedByLayouts()}, {"code", namedByCode()}};
    for (const Source& source : sources) {
        SCOPED_TRACE(source.what);
        // The scan itself works: a broken one would find nothing and pass.
        EXPECT_GT(source.named.size(), 10u);
        for (const auto& [name, where] : source.named) {
            if (!kWrittenByTheApp.contains(name)) {
                EXPECT_TRUE(provided(name)) << name << " (named in " << where << ") is not there";
            }
        }
    }
    // An exemption for a name nobody uses any more would hide the next one.
    const Named code = namedByCode();
    for (const std::string& name : kWrittenByTheApp)
        EXPECT_TRUE(code.contains(name)) << name;
}

TEST(Pictures, AMissingPictureIsReported) {
    EXPECT_FALSE(provided("HudLayer/NoSuchPicture.png"));
    EXPECT_TRUE(provided("HudLayer/SuccessIcon.png"));
}

}  // namespace
}  // namespace pelora::test
