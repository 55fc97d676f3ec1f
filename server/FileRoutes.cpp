#include "server/FileRoutes.h"

#include <algorithm>
#include <vector>

namespace pelora::server {

namespace {

constexpr size_t kPiece = 64 * 1024;

}  // namespace

void sendFileReply(const FileReply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        res.set_header(name, value);
    }
    // A refusal is small and never encoded; as a plain body the front's own error pages
    // leave it alone.
    if (reply.status >= 400 && reply.bytes && !reply.file) {
        res.set_content(*reply.bytes, reply.contentType);
        return;
    }
    if (reply.size() == 0) {
        if (reply.status != 304) {
            res.set_content("", reply.contentType);
        }
        return;
    }
    // Given with its length, the body goes out as it is: the library neither chunks nor
    // compresses it again, and a file is never read whole into memory.
    if (reply.file) {
        res.set_content_provider(
            reply.file->size(), reply.contentType,
            [file = reply.file](size_t offset, size_t length, httplib::DataSink& sink) {
                std::vector<char> buffer(std::min(length, kPiece));
                const ssize_t n = file->read(offset, buffer.data(), buffer.size());
                return n > 0 && sink.write(buffer.data(), static_cast<size_t>(n));
            });
        return;
    }
    res.set_content_provider(
        reply.bytes->size(), reply.contentType,
        [bytes = reply.bytes](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(bytes->data() + offset, std::min(length, kPiece));
        });
}

void addFileRoutes(httplib::Server& server, const PackStore* packs, WebRoot* web) {
    if (packs) {
        server.Get(R"(/update/(android|ios)/version\.json)",
                   [packs](const httplib::Request& req, httplib::Response& res) {
                       sendFileReply(packs->versionReply(req.matches[1].str()), res);
                   });
        server.Get(R"(/update/(android|ios)/pack\.zip)", [packs](const httplib::Request& req,
                                                                 httplib::Response& res) {
            sendFileReply(
                packs->packReply(req.matches[1].str(), req.get_header_value("If-None-Match")), res);
        });
    }
    if (web) {
        const std::string prefix = web->prefix();
        const std::string bare = prefix.substr(0, prefix.size() - 1);
        server.Get(bare, [prefix](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", prefix);
            res.set_content("moved to " + prefix + "\n", "text/plain; charset=utf-8");
        });
        // The library hands over the path percent-decoded already.
        server.Get(prefix + "(.*)", [web](const httplib::Request& req, httplib::Response& res) {
            sendFileReply(web->serve(req.matches[1].str(), req.get_header_value("Accept-Encoding"),
                                     req.get_header_value("If-None-Match")),
                          res);
        });
    }
}

}  // namespace pelora::server
