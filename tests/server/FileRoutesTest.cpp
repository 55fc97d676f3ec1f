/*
 * Runs the update pack routes and the web folder routes of a live server over raw sockets, and
 * checks WebRoot's static helpers directly. A route test writes or publishes files in a temporary
 * folder, asks for them through get, which turns the raw bytes into a Reply, and compares status,
 * headers and body with what lies on disk. Compressed bodies first pass through gunzip or
 * unbrotli. Files are changed while the server runs, so the tests also show that a reply follows
 * the current state of the folder and not the state at start.
 */
#include <brotli/decode.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/PackStore.h"
#include "server/WebRoot.h"
#include "tests/server/LiveServer.h"

namespace pelora::server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Missing parent folders are made first, so a test can name a nested file straight away. An
// existing file is truncated and replaced, which the tests use to change a file under a running
// server.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a request sent on the next line finds all the bytes.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // Give the name in lower case, since parse stores it so. An absent header reads as "", which
    // lets a test expect "" where no such header should be sent.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Splits the reply at its first blank line. What follows is kept byte for byte as the body, so a
// body may hold blank lines of its own, and a transfer coding would not be undone. If a header is
// repeated, the last value wins.
Reply parse(const std::string& raw) {
    Reply reply;
    const size_t headEnd = raw.find("\r\n\r\n");
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // "HTTP/1.1 " is nine characters long, so the three digits start at index 9: "HTTP/1.1 304 Not
    // Modified" gives 304.
    reply.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        // getline stops at the line feed and leaves the carriage return. The last header line has
        // none, because the head was cut just before the blank line, hence the test before
        // removing it.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        // Header names do not depend on case, so they are folded once here and looked up in one
        // form. The cast to unsigned char is needed because tolower is undefined for negative
        // values.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and the one space after it: in "ETag: x" the colon is at 4 and the value
        // starts at 6.
        reply.headers[name] = line.substr(colon + 2);
    }
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

// One GET exactly as written (the path is sent as it stands, "..", "%2e" and all).
Reply get(int port, const std::string& path, const std::string& headers = "") {
    RawConnection connection(port);
    // Extra headers must each end with their own line break, since the last "\r\n" here closes the
    // head. Each call opens a connection of its own, so no request depends on the one before.
    connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    headers + "\r\n");
    std::optional<std::string> raw = connection.receiveReply(5s);
    // ADD_FAILURE marks the test as failed without leaving the function, which must return a
    // value. The caller then goes on with status 0 and empty fields instead of reading an empty
    // optional.
    if (!raw) {
        ADD_FAILURE() << "no reply to " << path;
        return {};
    }
    return parse(*raw);
}

// Unpacks in a single call into a buffer of 1 MiB, so the result must fit in that. A stream that
// is not gzip, is cut short or is too long gives a marker text, which then differs from the
// expected file.
std::string gunzip(const std::string& bytes) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib demand a gzip header and trailer, so a
    // bare deflate or zlib stream is an error.
    inflateInit2(&stream, 15 + 16);
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    // Z_STREAM_END comes only once the whole stream is decoded and its trailer matches, so a
    // truncated body cannot pass as a shorter file.
    return result == Z_STREAM_END ? out : "(not gzip)";
}

std::string unbrotli(const std::string& bytes) {
    std::string out(1 << 20, '\0');
    // Goes in as the room available and comes back as the number of bytes written, which is what
    // the resize below relies on.
    size_t size = out.size();
    if (BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data())) !=
        BROTLI_DECODER_RESULT_SUCCESS)
        return "(not brotli)";
    out.resize(size);
    return out;
}

// The server starts before anything is published, so going from 404 to 200 shows that a new pack
// is picked up without a restart.
TEST(UpdateRoutes, TheVersionFileAndThePackOfEachPlatformFollowWhatIsPublished) {
    TempDir data;
    PackStore packs(data.path());
    HttpServer::Settings settings;
    settings.packs = &packs;
    LiveServer server(settings);

    EXPECT_EQ(get(server.port(), "/update/ios/version.json").status, 404);
    EXPECT_EQ(get(server.port(), "/update/android/pack.zip").status, 404);

    write(data.path() / "source" / "res" / "layouts" / "A.json", std::string(200'000, 'a'));
    // The "5" and the true come back below as version and isDeleteOld. Only ios is named, so
    // android and web must still answer 404 at the end.
    const PackStore::Pack pack = packs.publish(data.path() / "source", "5", {"ios"}, true, "t");
    const Reply version = get(server.port(), "/update/ios/version.json");
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(version.header("cache-control"), "no-store");
    // Compares parsed values, so spacing and the order of members do not matter, but a member too
    // many or too few fails.
    EXPECT_EQ(nlohmann::json::parse(version.body),
              (nlohmann::json{{"version", "5"}, {"isDeleteOld", true}}));
    const Reply zip = get(server.port(), "/update/ios/pack.zip");
    EXPECT_EQ(zip.status, 200);
    EXPECT_EQ(zip.header("content-type"), "application/zip");
    EXPECT_EQ(zip.header("content-length"), std::to_string(pack.packBytes));
    EXPECT_EQ(zip.body, readFile(packs.folder() / pack.file));
    // The tag goes back exactly as it was received, quotes included, and must be enough to spare a
    // second transfer of the pack.
    EXPECT_EQ(
        get(server.port(), "/update/ios/pack.zip", "If-None-Match: " + zip.header("etag") + "\r\n")
            .status,
        304);
    // get can only send a GET, so this request is written by hand. The reply must announce the
    // length of the whole pack although no body follows.
    RawConnection head(server.port());
    head.send("HEAD /update/ios/pack.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::optional<std::string> headReply = head.receiveOnce(5s);
    ASSERT_TRUE(headReply);
    const Reply headOnly = parse(*headReply);
    EXPECT_EQ(headOnly.status, 200);
    EXPECT_EQ(headOnly.header("content-length"), std::to_string(pack.packBytes));
    EXPECT_EQ(headOnly.body, "") << "a HEAD has no body";
    EXPECT_EQ(get(server.port(), "/update/android/version.json").status, 404)
        << "published for iOS only";
    EXPECT_EQ(get(server.port(), "/update/web/version.json").status, 404);
}

// Larger than the socket buffers on both sides, so most of it is still to be read from the
// server's file when the newer pack replaces it.
TEST(UpdateRoutes, ADownloadUnderWayFinishesWithThePackItBeganWhenANewerOneIsPublished) {
    TempDir data;
    PackStore packs(data.path());
    HttpServer::Settings settings;
    settings.packs = &packs;
    LiveServer server(settings);
    // The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the zip
    // stays near the 24 MiB of its source, where repeated text would shrink to almost nothing.
    std::mt19937 random(3);
    std::string noise(24 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    write(data.path() / "one" / "res" / "noise.png", noise);
    const PackStore::Pack first = packs.publish(data.path() / "one", "1", {"ios"}, false, "t");
    // Copied now because the second publish removes this file, and the copy is what the download
    // is compared with.
    const std::string firstZip = readFile(packs.folder() / first.file);

    RawConnection download(server.port());
    download.send("GET /update/ios/pack.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Takes only the first piece and then stops reading, which leaves the transfer under way while
    // the next pack is published.
    std::string received = download.receiveOnce(5s).value_or("");
    ASSERT_FALSE(received.empty());

    write(data.path() / "two" / "res" / "noise.png", "small");
    packs.publish(data.path() / "two", "2", {"ios"}, true, "t");
    // From here on the name is gone, so the rest of the download cannot come from opening it
    // again.
    ASSERT_FALSE(fs::exists(packs.folder() / first.file)) << "the old zip is removed";

    const size_t headEnd = received.find("\r\n\r\n");
    // The request did not ask for the connection to be closed, so the end is found by counting:
    // the head, its four bytes of blank line and the size of the first zip.
    while (received.size() < headEnd + 4 + firstZip.size()) {
        std::optional<std::string> more = download.receiveOnce(5s);
        ASSERT_TRUE(more && !more->empty()) << "stopped at " << received.size();
        received += *more;
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both packs, some 24 MiB each, on a
    // mismatch.
    EXPECT_TRUE(received.substr(headEnd + 4) == firstZip) << "the first pack, whole";
    EXPECT_EQ(nlohmann::json::parse(get(server.port(), "/update/ios/version.json").body)["version"],
              "2");
}

// Each test gets a fixture of its own, with new files and a new server, so tests may overwrite,
// rename or add files freely.
class WebRootRoutes : public ::testing::Test {
  protected:
    WebRootRoutes() {
        // Long runs of one character make this and the other large files shrink to far below a
        // quarter of their size, which the compression test counts on.
        write(root() / "index.html", "<!doctype html><title>Pelora</title>" +
                                         std::string(2000, '\n') + "<script src=pelora.js>");
        write(root() / "tiny.txt", "tiny");
        write(root() / "pelora.js", "console.log('pelora');\n" + std::string(5000, ' '));
        // The length has to be given, because the text starts with a NUL and would otherwise be
        // taken as empty.
        write(root() / "pelora.wasm", std::string("\0asm\1\0\0\0", 8) + std::string(9000, '\0'));
        write(root() / "pelora.3f9a2c1d.wasm", std::string("\0asm", 4) + std::string(100, 'w'));
        write(root() / "pelora.data", std::string(20000, 'd'));
        write(root() / "fonts" / "cjk.ttf", std::string(7000, 't'));
        write(root() / "fonts" / "latin.woff2", std::string(700, 'f'));
        write(root() / "logo.png", "\x89PNG" + std::string(300, 'p'));
        write(root() / "notes.xyz", "?");
        write(root() / "sub" / "index.html", "<p>sub</p>");
        write(root() / ".hidden", "hidden");
        // Lies beside the web folder and not in it, so its text in a reply would mean that a path
        // had left the root.
        write(dir_.path() / "secret.txt", "SECRET");
        // This link and secret-link lead out of the root and must be refused. alias.js points to a
        // file inside it and is served as that file.
        fs::create_directory_symlink(dir_.path(), root() / "out");
        fs::create_symlink(dir_.path() / "secret.txt", root() / "secret-link");
        fs::create_symlink("pelora.js", root() / "alias.js");
        web_ = std::make_unique<WebRoot>(root(), "/app/");
        HttpServer::Settings settings;
        settings.webRoot = web_.get();
        server_ = std::make_unique<LiveServer>(settings);
    }

    fs::path root() const { return dir_.path() / "web"; }
    int port() const { return server_->port(); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // server goes before the WebRoot it was given a pointer to, and that goes before the folder.
    TempDir dir_;
    std::unique_ptr<WebRoot> web_;
    std::unique_ptr<LiveServer> server_;
};

TEST_F(WebRootRoutes, EachFileGoesOutWithItsTypeCachingRuleAndTheIsolationHeaders) {
    struct Case {
        std::string path;
        std::string file;
        std::string type;
        std::string cache;
    };
    const std::string revalidate = "no-cache";
    // 31536000 seconds are 365 days. Of the cases below only the one with a hash in its name gets
    // this, since new content would come under a new name and the old reply never needs checking.
    const std::string forever = "public, max-age=31536000, immutable";
    const std::vector<Case> cases = {
        {"/app/", "index.html", "text/html; charset=utf-8", revalidate},
        {"/app/index.html", "index.html", "text/html; charset=utf-8", revalidate},
        {"/app/pelora.js", "pelora.js", "text/javascript; charset=utf-8", revalidate},
        {"/app/pelora.wasm", "pelora.wasm", "application/wasm", revalidate},
        {"/app/pelora.3f9a2c1d.wasm", "pelora.3f9a2c1d.wasm", "application/wasm", forever},
        {"/app/pelora.data", "pelora.data", "application/octet-stream", revalidate},
        {"/app/fonts/cjk.ttf", "fonts/cjk.ttf", "font/ttf", revalidate},
        {"/app/fonts/latin.woff2", "fonts/latin.woff2", "font/woff2", revalidate},
        {"/app/logo.png", "logo.png", "image/png", revalidate},
        {"/app/notes.xyz", "notes.xyz", "application/octet-stream", revalidate},
        {"/app/sub/", "sub/index.html", "text/html; charset=utf-8", revalidate},
        {"/app/alias.js", "pelora.js", "text/javascript; charset=utf-8", revalidate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply reply = get(port(), c.path);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), c.type);
        EXPECT_EQ(reply.header("cache-control"), c.cache);
        // Browsers isolate a page, and so allow it shared memory between threads, only when both
        // this header and the next one are sent.
        EXPECT_EQ(reply.header("cross-origin-opener-policy"), "same-origin");
        EXPECT_EQ(reply.header("cross-origin-embedder-policy"), "require-corp");
        EXPECT_EQ(reply.header("content-encoding"), "") << "the client accepted none";
        EXPECT_EQ(reply.body, readFile(root() / c.file));
        EXPECT_EQ(reply.header("etag").size(), 34u);
    }
}

TEST_F(WebRootRoutes, CompressesWhatShrinksAsTheBrowserAcceptsAndPrefersABuiltSibling) {
    struct Case {
        std::string path;
        std::string accept;
        std::string encoding;
    };
    // A weight of q=0 forbids a coding, so the third case falls back to gzip. The png and woff2
    // files here would shrink well but still go out plain, so their type decides. tiny.txt has 4
    // bytes, fewer than the 18 that a gzip wrapper alone takes.
    const std::vector<Case> cases = {
        {"/app/pelora.wasm", "gzip, deflate, br", "br"},
        {"/app/pelora.wasm", "gzip", "gzip"},
        {"/app/pelora.js", "br;q=0, gzip;q=0.8", "gzip"},
        {"/app/pelora.data", "identity", ""},
        {"/app/fonts/cjk.ttf", "br", "br"},
        {"/app/index.html", "gzip, br", "br"},
        {"/app/logo.png", "gzip, br", ""},
        {"/app/fonts/latin.woff2", "gzip, br", ""},
        {"/app/tiny.txt", "gzip, br", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " with " + c.accept);
        const Reply reply = get(port(), c.path, "Accept-Encoding: " + c.accept + "\r\n");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-encoding"), c.encoding);
        // Drops the five characters of "/app/", so "/app/fonts/cjk.ttf" is read from fonts/cjk.ttf
        // under the root.
        const std::string original = readFile(root() / c.path.substr(5));
        const std::string body = c.encoding == "br"     ? unbrotli(reply.body)
                                 : c.encoding == "gzip" ? gunzip(reply.body)
                                                        : reply.body;
        EXPECT_EQ(body, original);
        if (!c.encoding.empty()) {
            // For pelora.wasm, 9008 bytes on disk, the reply has to stay below 2252.
            EXPECT_LT(reply.body.size(), original.size() / 4);
        }
    }

    // A sibling made with the build goes out as it is, while it is not older than its file.
    write(root() / "pelora.data.br", "built with the app");
    // The sibling holds plain text that is not brotli at all, so receiving it unchanged shows that
    // it is sent as stored. The content type is still that of pelora.data.
    const Reply built = get(port(), "/app/pelora.data", "Accept-Encoding: br\r\n");
    EXPECT_EQ(built.header("content-encoding"), "br");
    EXPECT_EQ(built.header("content-type"), "application/octet-stream");
    EXPECT_EQ(built.body, "built with the app");
    // Set back to an hour before its file, the sibling counts as stale, and the server has to
    // compress pelora.data itself.
    const auto old = fs::last_write_time(root() / "pelora.data") - std::chrono::hours(1);
    fs::last_write_time(root() / "pelora.data.br", old);
    EXPECT_EQ(unbrotli(get(port(), "/app/pelora.data", "Accept-Encoding: br\r\n").body),
              readFile(root() / "pelora.data"))
        << "a stale sibling is passed over";
}

TEST_F(WebRootRoutes, AnUnchangedFileIsRevalidatedWithoutItsBodyAndAChangedOneIsNot) {
    const Reply first = get(port(), "/app/pelora.js", "Accept-Encoding: gzip\r\n");
    const std::string etag = first.header("etag");
    ASSERT_FALSE(etag.empty());
    // Asks with the same Accept-Encoding as before, since the tag belongs to the gzip form and the
    // plain form has another.
    const Reply again =
        get(port(), "/app/pelora.js", "Accept-Encoding: gzip\r\nIf-None-Match: " + etag + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_NE(get(port(), "/app/pelora.js").header("etag"), etag)
        << "the uncompressed bytes are another representation";

    // 523 bytes against 5023 before, so the file differs in size even if both writes fall within
    // one tick of the file clock.
    const std::string newer = "console.log('changed');" + std::string(500, ' ');
    write(root() / "pelora.js", newer);
    const Reply changed =
        get(port(), "/app/pelora.js", "Accept-Encoding: gzip\r\nIf-None-Match: " + etag + "\r\n");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(gunzip(changed.body), newer);
}

TEST_F(WebRootRoutes, NothingOutsideTheFolderOrHiddenIsServed) {
    // get sends these as written, where a usual client would resolve the dots first. They cover
    // plain and encoded parent steps, links that lead out, a hidden file, a "." step, absolute
    // paths, backslashes and an encoded NUL.
    const std::vector<std::string> refused = {
        "/app/../secret.txt",
        "/app/%2e%2e/secret.txt",
        "/app/sub/../../secret.txt",
        "/app/sub/%2E%2E/../secret.txt",
        "/app/out/secret.txt",
        "/app/secret-link",
        "/app/.hidden",
        "/app/sub/./index.html",
        "/app//etc/passwd",
        "/app/%2fetc/passwd",
        "/app/a%5c..%5csecret.txt",
        "/app/x%00.js",
        "/app/missing.js",
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        const Reply reply = get(port(), path);
        // Which error is sent is left open, but a redirect fails too. The bodies are searched as
        // well, so an error page may not quote the file.
        EXPECT_GE(reply.status, 400);
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
        EXPECT_EQ(reply.body.find("hidden"), std::string::npos);
    }
    EXPECT_EQ(get(port(), "/app/missing.js").status, 404);

    // A folder without its closing slash is redirected, because relative links in its page would
    // otherwise resolve against the parent.
    const Reply bare = get(port(), "/app");
    EXPECT_EQ(bare.status, 301);
    EXPECT_EQ(bare.header("location"), "/app/");
    const Reply folder = get(port(), "/app/sub");
    EXPECT_EQ(folder.status, 301);
    EXPECT_EQ(folder.header("location"), "/app/sub/");
    // The name is decoded to find the folder and must be encoded again in the header, as a bare
    // space is not valid in a URL.
    fs::create_directories(root() / "my sub");
    EXPECT_EQ(get(port(), "/app/my%20sub").header("location"), "/app/my%20sub/");
}

TEST_F(WebRootRoutes, AFolderReplacedByARebuildIsServedFromTheNextRequestOn) {
    EXPECT_EQ(get(port(), "/app/sub/").body, "<p>sub</p>");
    // The old folder lives on under another name, so a server that held it open would still answer
    // "sub". Only looking the path up anew gives the rebuilt page.
    fs::rename(root(), dir_.path() / "old-web");
    write(root() / "sub" / "index.html", "<p>rebuilt</p>");
    EXPECT_EQ(get(port(), "/app/sub/").body, "<p>rebuilt</p>");
}

TEST(WebRoot, ChoosesTheSmallestAcceptedEncodingAndKnowsHashedNames) {
    // Any weight above zero accepts a coding, so "br;q=0.1" gives br. "x-gzip" is the old alias of
    // gzip, while "brotli" is not the name of a coding and is ignored.
    const std::vector<std::pair<std::string, std::string>> encodings = {
        {"", ""},
        {"gzip", "gzip"},
        {"br", "br"},
        {"gzip, deflate, br", "br"},
        {"br;q=0, gzip", "gzip"},
        {"br;q=0.0, gzip;q=0", ""},
        {"br;q=0.1", "br"},
        {"identity", ""},
        {" gzip ;q=1", "gzip"},
        {"x-gzip", "gzip"},
        {"brotli", ""},
    };
    for (const auto& [header, expected] : encodings)
        EXPECT_EQ(WebRoot::chooseEncoding(header), expected) << header;

    // The hash must be a part of the file name after a "." or "-", with enough hex digits: eight
    // pass and the six of "3f9a2c" do not. A name that starts with the digits, or a folder made of
    // them, does not count.
    const std::vector<std::pair<std::string, bool>> names = {
        {"pelora.3f9a2c1d.wasm", true},
        {"pelora-3f9a2c1d.js", true},
        {"fonts/cjk.0123456789abcdef.ttf", true},
        {"pelora.wasm", false},
        {"index.html", false},
        {"deadbeefcafe.js", false},
        {"3f9a2c1d", false},
        {"pelora.3f9a2c.wasm", false},
        {"a/3f9a2c1d0/pelora.js", false},
    };
    for (const auto& [name, hashed] : names)
        EXPECT_EQ(WebRoot::hasContentHash(name), hashed) << name;

    // The query is cut off and %2F becomes a real slash, so checks on the path have to follow
    // decoding. Bad hex digits and an encoded NUL, which would end a C path early, give no path at
    // all.
    EXPECT_EQ(WebRoot::decodePath("/a%20b%2Fc?x=1"), "/a b/c");
    EXPECT_EQ(WebRoot::decodePath("/a%zz"), std::nullopt);
    EXPECT_EQ(WebRoot::decodePath("/a%00"), std::nullopt);
}

}  // namespace
}  // namespace pelora::server::testing
