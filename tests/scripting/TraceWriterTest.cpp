/*
 * Checks that a trace comes out as one JSON object per line with secret values hidden, and that
 * the masking function copes with awkward secrets. The first test writes two entries through a
 * clock and a secret list that change in between, then reads the file back; the second calls the
 * static masking function directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/scripting/TraceWriter.h"

namespace pelora {
namespace {

TEST(TraceWriter, WritesOneMaskedObjectPerLine) {
    const auto path = std::filesystem::temp_directory_path() / "pelora-trace-test.jsonl";
    std::string token = "tok-1234";
    TraceWriter trace;
    ASSERT_TRUE(trace.open(path.string(), nullptr));
    double now = 0.25;
    trace.setClock([&] { return now; });
    trace.setSecrets([&] { return std::vector<std::string>{token, "", "s3cret"}; });

    trace.write("request",
                {{"endpoint", "hxImOAuth.json"},
                 {"body", "requestData={'userToken':'tok-1234', 'x':'tok-1234tok-1234'}"}});
    token = "tok-5678";  // a new sign-in: the new token is masked from now on
    now = 1.5;
    trace.write("native", {{"service", "NATIVE_NOTIFICATION"},
                           {"param", {{"nested", {"s3cret", "tok-5678 and tok-1234"}}}}});

    // The writer is still open here, so both lines must have reached the file by the time write
    // returns.
    std::ifstream in(path);
    std::string first, second;
    ASSERT_TRUE(std::getline(in, first));
    ASSERT_TRUE(std::getline(in, second));
    const auto a = nlohmann::ordered_json::parse(first);
    const auto b = nlohmann::ordered_json::parse(second);
    EXPECT_EQ(a["t"], 0.25);
    EXPECT_EQ(a["kind"], "request");
    EXPECT_EQ(a["body"], "requestData={'userToken':'***', 'x':'******'}");
    EXPECT_EQ(b["t"], 1.5);
    EXPECT_EQ(b["param"]["nested"][0], "***");
    // The old token is no longer a known secret; only the current one is hidden.
    EXPECT_EQ(b["param"]["nested"][1], "*** and tok-1234");
    EXPECT_EQ(first.find("tok-1234"), std::string::npos);
    std::filesystem::remove(path);
}

TEST(TraceWriter, MaskTextHandlesOverlapsAndSecretsContainingMask) {
    // Matches do not overlap: "aaaa" is "aa" twice, each replaced by three stars. In the next
    // check the inserted stars contain the secret "**" themselves and must not be scanned again.
    EXPECT_EQ(TraceWriter::maskText("aaaa", {"aa"}), "******");
    EXPECT_EQ(TraceWriter::maskText("x**y", {"**"}), "x***y");
    EXPECT_EQ(TraceWriter::maskText("plain", {""}), "plain");
}

}  // namespace
}  // namespace pelora
