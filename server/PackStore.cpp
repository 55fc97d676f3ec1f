/*
 * Builds, checks and lists zip packs of app resources, and answers the requests for them.
 * PackStore::publish judges the source folder, takes a lock, builds an archive under a hidden
 * name, reads it back, renames it into place and then replaces packs.json, so the list never names
 * an archive before it is complete. versionReply and packReply take no lock; they read the list
 * afresh through current, so a publish by another process shows at the next request. The packs
 * folder on disk is the state they all share, and the list in it decides which archives stay.
 */
#include "server/PackStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace pelora::server {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kListingName = "packs.json";
constexpr const char* kLockName = ".publish.lock";
// The leading dot keeps an unfinished archive out of use: packFromJson refuses such a name, and
// the sweep at the end of publish passes over it.
constexpr const char* kBuildingPrefix = ".building-";
// The only folders of an update folder that the app searches besides its own root.
constexpr std::array<std::string_view, 2> kTopFolders = {"src", "res"};

// Unix file types as zip tools keep them in the high half of the external attributes.
constexpr zip_uint32_t kRegularFile = 0100644;
constexpr zip_uint32_t kFolder = 0040755;

bool validUtf8(std::string_view text);

// A name as a message shows it: control characters, and the bytes of a name that is not
// UTF-8, written as \xNN.
std::string nameText(std::string_view name) {
    const bool utf8 = validUtf8(name);
    std::string out = "\"";
    for (unsigned char c : name) {
        // In valid UTF-8 the bytes from 0x80 up are kept, so accented names stay readable; in
        // anything else each of them is escaped. Byte 0x1b becomes \x1b: 0x1b >> 4 is 1, and 0x1b
        // & 15 is 11, the digit b.
        if (c < 0x20 || c == 0x7f || (!utf8 && c >= 0x80)) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Decodes one character per pass and checks the decoded value too, since well-formed bits alone
// can still spell a forbidden code. Empty text is valid.
bool validUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length of the character. A continuation byte
        // (10xxxxxx) in this place matches none of the patterns and gets 0, which is refused.
        size_t length = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        // The mask drops the length bits. For C3 A9 the length is 2, 0x7F >> 2 is 0x1F, and 0xC3 &
        // 0x1F is 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // kSmallest is indexed by length and catches characters written longer than needed: C0 80
        // decodes to 0, below the 0x80 that two bytes must reach. Surrogates and codes past
        // 0x10FFFF are not characters in UTF-8 either.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The version becomes the start of the archive's file name, so it may hold no slash, and no
// leading dot, which packFromJson would refuse when the list is read back.
bool validVersion(const std::string& version) {
    return !version.empty() && version.size() <= PackStore::kMaxVersionChars &&
           version.front() != '.' && version.front() != '-' &&
           std::all_of(version.begin(), version.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '.' || c == '_' || c == '-';
           });
}

// Reads errno when called, so it belongs directly after the failed call, before another one can
// change errno.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The digest as lowercase hex, 64 characters. The file goes through a fixed 64 KiB buffer, so
// memory use does not grow with the pack.
std::string sha256Of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw PackError("cannot read " + file.string());
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw PackError("cannot compute a digest");
    }
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read comes up short and puts the stream in a failed state, yet its bytes count:
        // a file of 100000 bytes arrives as 65536 and then 34464.
        if (in.gcount() > 0) {
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
        }
    }
    // The loop also ends on a read error; only the end of the file means that the digest covers
    // all of it.
    if (!in.eof()) {
        throw PackError("cannot read " + file.string());
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// Written whole or not at all: a temporary file beside it, flushed to disk, renamed over it,
// and the folder flushed so the rename survives a crash.
void writeAtomically(const fs::path& file, const std::string& text) {
    // The temporary name is fixed, so two writers at once would spoil each other's text; the lock
    // held by publish prevents that.
    const fs::path temporary = file.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw PackError(systemError("cannot write " + temporary.string()));
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            continue;
        }
        if (n <= 0) {
            // The message is made first because close and unlink may overwrite errno.
            const std::string problem = systemError("cannot write " + temporary.string());
            ::close(fd);
            ::unlink(temporary.c_str());
            throw PackError(problem);
        }
        // write may take fewer bytes than offered; the loop goes on from where it stopped.
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temporary.c_str());
        throw PackError(systemError("cannot write " + temporary.string()));
    }
    // The rename swaps the name in one step, so a reader without a lock opens either the old list
    // or the new one, never a part.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string problem = systemError("cannot replace " + file.string());
        ::unlink(temporary.c_str());
        throw PackError(problem);
    }
    // The new list is in place by now, so a folder that cannot be opened or flushed is not
    // reported as a failed publish.
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// Flushes a file that other code wrote and closed; fsync covers the file's data whichever
// descriptor wrote it. publish needs this before the list names the archive, or a crash could
// leave a listed pack without its contents.
void syncFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const std::string problem = systemError("cannot flush " + file.string());
        if (fd >= 0) {
            ::close(fd);
        }
        throw PackError(problem);
    }
    ::close(fd);
}

// One publish at a time per data folder; a second one is told rather than made to wait.
class PublishLock {
  public:
    // The lock belongs to the open descriptor, so the system drops it even when the process is
    // killed. The lock file itself stays behind: removing it would let another process lock a new
    // file of the same name while this one still holds the old.
    explicit PublishLock(const fs::path& folder) {
        const fs::path file = folder / kLockName;
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            throw PackError(systemError("cannot open " + file.string()));
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            throw PackError("another publish-pack is running on " + folder.string() +
                            "; try again when it has finished");
        }
    }
    // Closing the descriptor releases the lock, as nothing else here duplicates it.
    ~PublishLock() { ::close(fd_); }
    PublishLock(const PublishLock&) = delete;
    PublishLock& operator=(const PublishLock&) = delete;

  private:
    int fd_ = -1;
};

struct SourceFile {
    std::string name;  // inside the update folder, e.g. "res/layouts/AboutLayer.json"
    fs::path path;
    // The size when the folder was listed. The file may change before it is packed, which is why
    // checkZip measures again.
    uint64_t bytes = 0;
};

// Every file of the source folder, checked as the app checks a pack's entries, before any
// byte is packed.
std::vector<SourceFile> collect(const fs::path& source, const PackLimits& limits) {
    std::error_code ec;
    // status follows links, so the source folder itself may be given as a link; everything inside
    // is looked at with symlink_status, which sees the link and not its target.
    const fs::file_status rootStatus = fs::status(source, ec);
    if (ec || !fs::is_directory(rootStatus)) {
        throw PackError(nameText(source.string()) + " is not a folder");
    }
    std::vector<SourceFile> files;
    uint64_t total = 0;
    // The folder entry "assetUpdate/" counts as one of the archive's entries.
    uint64_t entries = 1;
    // An error while stepping ends the loop like the last entry does, so ec has to be checked
    // after it; otherwise a half-read folder would pass as complete.
    for (fs::directory_iterator top(source, ec), end; !ec && top != end; top.increment(ec)) {
        const std::string topName = top->path().filename().string();
        const fs::file_status status = fs::symlink_status(top->path(), ec);
        if (ec) {
            break;
        }
        const bool known =
            std::find(kTopFolders.begin(), kTopFolders.end(), topName) != kTopFolders.end();
        if (fs::is_symlink(status)) {
            throw PackError(nameText(topName) + " is a link; a pack holds plain files and folders");
        }
        // Anything beside src/ and res/ stops the publish instead of being left out silently, even
        // a stray file such as a desktop's folder settings.
        if (!known || !fs::is_directory(status)) {
            throw PackError(nameText(topName) +
                            ": a pack's folder holds only the folders src/ and res/, laid out "
                            "as the app's own (res/layouts/..., res/Normal/...)");
        }
    }
    if (ec) {
        throw PackError("cannot list " + nameText(source.string()) + ": " + ec.message());
    }
    // One of the two folders is enough; the loop below skips the one that is missing.
    if (std::none_of(kTopFolders.begin(), kTopFolders.end(), [&](std::string_view top) {
            return fs::is_directory(fs::symlink_status(source / top, ec));
        })) {
        throw PackError(nameText(source.string()) +
                        " holds neither src/ nor res/; a pack's folder is laid out as the app's "
                        "update folder (res/layouts/..., res/Normal/...)");
    }
    for (std::string_view top : kTopFolders) {
        const fs::path folder = source / top;
        if (!fs::is_directory(fs::symlink_status(folder, ec))) {
            continue;
        }
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().lexically_relative(source).generic_string();
            // The name is judged first, for folders as well as files, so a bad folder name is
            // reported even when the folder is empty.
            if (auto problem = PackStore::nameProblem(name)) {
                throw PackError(nameText(name) + ": " + *problem);
            }
            const fs::file_status status = it->symlink_status(ec);
            if (ec) {
                break;
            }
            if (fs::is_symlink(status)) {
                throw PackError(nameText(name) +
                                " is a link; the app refuses links in a pack (copy the file in)");
            }
            if (fs::is_directory(status)) {
                // Folders are walked into but not recorded or counted, so an empty folder leaves
                // no trace in the pack.
                continue;
            }
            if (!fs::is_regular_file(status)) {
                throw PackError(nameText(name) + " is not a plain file (a device, pipe or socket)");
            }
            const uint64_t bytes = it->file_size(ec);
            if (ec) {
                break;
            }
            if (bytes > limits.maxFileBytes) {
                throw PackError(nameText(name) + " has " + std::to_string(bytes) +
                                " bytes; a file in a pack may have at most " +
                                std::to_string(limits.maxFileBytes));
            }
            total += bytes;
            if (total > limits.maxUnpackedBytes) {
                throw PackError("the pack would unpack to more than " +
                                std::to_string(limits.maxUnpackedBytes) + " bytes (at " +
                                nameText(name) + ")");
            }
            // The count began at 1 for the root folder: with maxEntries 3, two files bring it to 3
            // and pass, and a third makes it 4 and is refused.
            if (++entries > limits.maxEntries) {
                throw PackError("the pack would have more than " +
                                std::to_string(limits.maxEntries) + " entries (at " +
                                nameText(name) + ")");
            }
            files.push_back({name, it->path(), bytes});
        }
        if (ec) {
            throw PackError("cannot list " + nameText((source / top).string()) + ": " +
                            ec.message());
        }
    }
    // Sorting makes the order of the archive's entries independent of the order in which the file
    // system lists them.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    // A phone whose storage ignores case (iOS's, by default) would meet the second of two
    // such names as a file that is there already, and refuse the whole pack.
    std::map<std::string, std::string> folded;
    for (const SourceFile& file : files) {
        std::string key = file.name;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // "res/Logo.png" and "res/logo.png" share the key "res/logo.png"; the second emplace adds
        // nothing and returns the first one's entry, so the message can name both.
        auto [it, added] = folded.emplace(key, file.name);
        if (!added) {
            throw PackError(nameText(it->second) + " and " + nameText(file.name) +
                            " differ only in case; a phone whose storage ignores case would "
                            "refuse the pack");
        }
    }
    return files;
}

// Pictures, sounds and archives are compressed already: deflating them again only costs
// time on the phone.
bool storedAsIs(const std::string& name) {
    // Endings are compared in lower case, so "A.PNG" is stored as it is too. Other files, such as
    // .json, are deflated.
    static constexpr std::array<std::string_view, 9> kPacked = {
        ".png", ".jpg", ".jpeg", ".webp", ".mp3", ".ogg", ".zip", ".gz", ".woff2"};
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kPacked.begin(), kPacked.end(),
                       [&](std::string_view ending) { return lower.ends_with(ending); });
}

// Drops the archive without writing it, so an exception during the build frees what libzip holds
// and leaves no half-written pack.
struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Entries are only queued in the loop; libzip reads the source files and writes the archive in
// zip_close. The target must not exist yet, as ZIP_EXCL makes opening fail otherwise.
void buildZip(const std::vector<SourceFile>& files, const fs::path& target) {
    int code = 0;
    std::unique_ptr<zip_t, ArchiveDiscard> archive(
        zip_open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PackError("cannot create " + target.string() + ": " + text);
    }
    // The error text lives in the archive, so it is copied into the exception before unwinding
    // discards the archive.
    auto fail = [&](const std::string& what) {
        throw PackError(what + ": " + zip_strerror(archive.get()));
    };
    const std::string root = std::string(PackStore::kUpdateFolder) + "/";
    const zip_int64_t folder = zip_dir_add(archive.get(), root.c_str(), ZIP_FL_ENC_UTF_8);
    if (folder < 0) {
        fail("cannot add " + root);
    }
    // The file mode sits in the upper 16 bits of the attributes, hence the shift; the entry is
    // marked as made on Unix so that unpackers read those bits as a mode.
    zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(folder), 0,
                                     ZIP_OPSYS_UNIX, kFolder << 16);
    for (const SourceFile& file : files) {
        // Start 0 and length -1 mean the whole file, as long as it is when it is read.
        zip_source_t* source = zip_source_file(archive.get(), file.path.c_str(), 0, -1);
        if (!source) {
            fail("cannot read " + nameText(file.name));
        }
        const std::string name = root + file.name;
        const zip_int64_t index =
            zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source when zip_file_add succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            fail("cannot add " + nameText(file.name));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX, kRegularFile << 16);
        zip_set_file_compression(archive.get(), at,
                                 storedAsIs(file.name) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // A failed zip_close leaves the archive open, so fail can still ask it for the reason and the
    // unique_ptr then discards it.
    if (zip_close(archive.get()) != 0) {
        fail("cannot write " + target.string());
    }
    archive.release();  // zip_close freed it.
}

// The built archive read back with the app's own rules: whatever happened to the source
// folder while it was packed, what goes out is what a phone accepts.
void checkZip(const fs::path& zipFile, const PackLimits& limits) {
    std::error_code ec;
    const uint64_t packBytes = fs::file_size(zipFile, ec);
    if (ec) {
        throw PackError("cannot read " + zipFile.string() + ": " + ec.message());
    }
    // This limit can only be checked here, since the packed size is unknown until the archive is
    // written.
    if (packBytes > limits.maxPackBytes) {
        throw PackError("the pack has " + std::to_string(packBytes) +
                        " bytes; the app downloads at most " + std::to_string(limits.maxPackBytes));
    }
    int code = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with each other and refuse one that
    // is inconsistent.
    std::unique_ptr<zip_t, ArchiveDiscard> archive(
        zip_open(zipFile.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        throw PackError("the built pack does not read back as a zip archive");
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // The count includes the root folder, just as collect counted it.
    if (count < 0 || static_cast<uint64_t>(count) > limits.maxEntries) {
        throw PackError("the pack has more than " + std::to_string(limits.maxEntries) + " entries");
    }
    uint64_t total = 0;
    const std::string root = std::string(PackStore::kUpdateFolder) + "/";
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0) {
            throw PackError("entry " + std::to_string(i) + " of the pack does not read back");
        }
        const std::string name = stat.name;
        // The root is the one entry that may end in a slash: for any deeper folder nameProblem
        // would find an empty last component.
        if (name == root) {
            continue;
        }
        // The min keeps substr from throwing on a name shorter than the root; such a name gives an
        // empty rest and fails starts_with below.
        const std::string inside = name.substr(std::min(name.size(), root.size()));
        if (!name.starts_with(root) || PackStore::nameProblem(inside)) {
            throw PackError(nameText(name) + " reads back under another name");
        }
        if (stat.size > limits.maxFileBytes) {
            throw PackError(nameText(inside) + " grew past " + std::to_string(limits.maxFileBytes) +
                            " bytes while it was packed");
        }
        total += stat.size;
    }
    if (total > limits.maxUnpackedBytes) {
        throw PackError("the pack grew past " + std::to_string(limits.maxUnpackedBytes) +
                        " bytes unpacked while it was packed");
    }
}

// These keys are the format of packs.json, and packFromJson reads the same ones back; renaming one
// makes existing lists unreadable.
json toJson(const PackStore::Pack& pack) {
    return {{"version", pack.version}, {"isDeleteOld", pack.deleteOld},
            {"file", pack.file},       {"packBytes", pack.packBytes},
            {"files", pack.files},     {"unpackedBytes", pack.unpackedBytes},
            {"sha256", pack.sha256},   {"publishedAt", pack.publishedAt}};
}

// at throws on a missing key and get on a wrong type, so a damaged entry stops the caller instead
// of yielding a pack with default values.
PackStore::Pack packFromJson(const json& value) {
    PackStore::Pack pack;
    pack.version = value.at("version").get<std::string>();
    pack.deleteOld = value.at("isDeleteOld").get<bool>();
    pack.file = value.at("file").get<std::string>();
    pack.packBytes = value.at("packBytes").get<uint64_t>();
    pack.files = value.at("files").get<uint64_t>();
    pack.unpackedBytes = value.at("unpackedBytes").get<uint64_t>();
    pack.sha256 = value.at("sha256").get<std::string>();
    pack.publishedAt = value.at("publishedAt").get<std::string>();
    // The name comes from the list in our own folder, but it is opened by path: it must
    // stay a plain name there.
    if (pack.file.empty() || pack.file.find('/') != std::string::npos || pack.file.front() == '.') {
        throw std::runtime_error("a pack list entry names the file \"" + pack.file + "\"");
    }
    return pack;
}

std::string uniqueSuffix() {
    std::random_device device;
    return std::to_string(::getpid()) + "-" + std::to_string(device());
}

}  // namespace

// The current pack of each platform, by platform name. std::less<> lets find take a string_view
// without building a string. Two platforms may name the same archive.
struct PackStore::Listing {
    std::map<std::string, Pack, std::less<>> packs;
};

// Touches no disk: the packs folder is created by the first publish, and until then reading finds
// no list and reports no packs.
PackStore::PackStore(fs::path dataDir, PackLimits limits)
    : folder_(std::move(dataDir) / "packs"), limits_(limits) {}

bool PackStore::knowsPlatform(std::string_view platform) {
    return std::find(std::begin(kPlatforms), std::end(kPlatforms), platform) !=
           std::end(kPlatforms);
}

// Returns what is wrong with a name, or nothing when it may go into a pack. collect applies it to
// source names and checkZip to the names read back, both without the root folder.
std::optional<std::string> PackStore::nameProblem(std::string_view name) {
    if (name.empty()) {
        return "empty name";
    }
    if (!validUtf8(name)) {
        return "the name is not UTF-8";
    }
    if (std::any_of(name.begin(), name.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return "control character in the name";
    }
    if (name.find('\\') != std::string_view::npos) {
        return "backslash in the name";
    }
    if (name.find(':') != std::string_view::npos) {
        return "colon in the name";
    }
    if (name.front() == '/') {
        return "absolute path";
    }
    // Running while start equals the size makes a trailing slash count: "res/" gives "res", then
    // start is 4, the size, and the empty part is refused. For "res/a" the last step sets start to
    // 6, past the size of 5, and the loop ends.
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty()) {
            return "empty path component";
        }
        if (part == "." || part == "..") {
            return "\"" + std::string(part) + "\" path component";
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Reads the list from disk on each call and keeps no copy. A list that cannot be opened counts as
// empty, but one that does not parse throws.
PackStore::Listing PackStore::readListing() const {
    Listing listing;
    std::ifstream in(folder_ / kListingName, std::ios::binary);
    if (!in) {
        return listing;  // nothing published yet
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, broken text gives a discarded value, which is not an object
    // either, so one check covers both cases.
    const json all = json::parse(text.str(), nullptr, false);
    if (!all.is_object()) {
        throw std::runtime_error((folder_ / kListingName).string() + " is not a JSON object");
    }
    for (const auto& [platform, value] : all.items()) {
        // Entries for unknown platforms are dropped here, and the next successful publish writes
        // the list without them.
        if (knowsPlatform(platform)) {
            listing.packs.emplace(platform, packFromJson(value));
        }
    }
    return listing;
}

std::optional<PackStore::Pack> PackStore::current(std::string_view platform) const {
    const Listing listing = readListing();
    auto it = listing.packs.find(platform);
    if (it == listing.packs.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Returns the pack now offered to the given platforms, or throws. Until the list is replaced, a
// failure leaves the current offers as they were.
PackStore::Pack PackStore::publish(const fs::path& source, const std::string& version,
                                   const std::vector<std::string>& platforms, bool deleteOld,
                                   const std::string& now) {
    if (!validVersion(version)) {
        throw PackError("the version must be 1 to " + std::to_string(kMaxVersionChars) +
                        " letters, digits, dots, dashes or underscores, not starting with a dot "
                        "or a dash; got " +
                        nameText(version));
    }
    if (platforms.empty()) {
        throw PackError("no platform to publish for");
    }
    for (const std::string& platform : platforms) {
        if (!knowsPlatform(platform)) {
            throw PackError("unknown platform " + nameText(platform) + " (android, ios or all)");
        }
    }
    // Everything the source folder holds is judged before the packs folder is touched.
    const std::vector<SourceFile> files = collect(source, limits_);

    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        throw PackError("cannot create " + folder_.string() + ": " + ec.message());
    }
    // Taken before the list is read and held to the end: two publishes that both started from the
    // same list would otherwise lose one of the changes.
    PublishLock lock(folder_);
    Listing listing = readListing();
    for (const std::string& platform : platforms) {
        auto it = listing.packs.find(platform);
        // Only the platforms named in this call are compared, so version 1.2 may go out for
        // android first and for ios in a later publish.
        if (it != listing.packs.end() && it->second.version == version) {
            throw PackError("version " + nameText(version) + " is " + platform +
                            "'s current pack already; a phone that has it would never fetch "
                            "the new one, so give the new pack a new version");
        }
    }
    // Leftovers of a publish that was killed; the lock says none is running now.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(kBuildingPrefix)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }

    // Built in the packs folder itself, so the later rename stays within one file system and
    // copies nothing.
    const fs::path building = folder_ / (kBuildingPrefix + uniqueSuffix() + ".zip");
    Pack pack;
    try {
        // The order matters: the archive is checked and flushed before its digest is taken, and it
        // gets its public name last.
        buildZip(files, building);
        checkZip(building, limits_);
        syncFile(building);
        pack.version = version;
        pack.deleteOld = deleteOld;
        pack.sha256 = sha256Of(building);
        // The first 12 digits of the digest join the version, so different contents under one
        // version get different files, and a publish for one platform does not overwrite the
        // other's pack.
        pack.file = version + "-" + pack.sha256.substr(0, 12) + ".zip";
        pack.packBytes = fs::file_size(building);
        // The root folder entry is not counted here, unlike in the entry limit. The unpacked size
        // below is the sum of the sizes collect saw.
        pack.files = files.size();
        for (const SourceFile& file : files) {
            pack.unpackedBytes += file.bytes;
        }
        pack.publishedAt = now;
        // A reader that opened an earlier file of this name keeps reading it: the rename
        // gives the name a new file.
        fs::rename(building, folder_ / pack.file);
    } catch (...) {
        // Also reached when the rename fails, with the archive still under its hidden name.
        fs::remove(building, ec);
        throw;
    }

    for (const std::string& platform : platforms) {
        // Platforms not named in this call keep the entry they had.
        listing.packs[platform] = pack;
    }
    json all = json::object();
    for (const auto& [platform, value] : listing.packs) {
        all[platform] = toJson(value);
    }
    try {
        // This is the moment the new pack goes on offer; the archive must already be under its
        // final name, as a reader may open it right away.
        writeAtomically(folder_ / kListingName, all.dump(2) + "\n");
    } catch (...) {
        // The list on disk may already name this very archive, when the other platform has the
        // same version and contents. It is therefore read again, and the file is removed only if
        // no platform there uses it.
        std::set<std::string> kept;
        for (const auto& [platform, value] : readListing().packs) {
            kept.insert(value.file);
        }
        if (!kept.contains(pack.file)) {
            fs::remove(folder_ / pack.file, ec);
        }
        throw;
    }

    // Packs no platform offers any more. A download still reading one keeps its open file.
    std::set<std::string> kept;
    // The sweep comes after the list is replaced: removing an old pack earlier would leave the
    // current list pointing at a missing file.
    for (const auto& [platform, value] : listing.packs) {
        kept.insert(value.file);
    }
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The tests on the name leave packs.json, the lock file and hidden files alone. An error
        // while removing is ignored, since the new pack is out already and the next publish sweeps
        // again.
        if (name.ends_with(".zip") && name.front() != '.' && !kept.contains(name)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    return pack;
}

// Tells a phone the version on offer and whether to delete its old update first, or answers 404
// when the platform has no pack. A damaged list throws.
FileReply PackStore::versionReply(std::string_view platform) const {
    FileReply reply;
    // A proxy or the phone must ask again every time: the answer changes with a publish.
    reply.addHeader("Cache-Control", "no-store");
    const std::optional<Pack> pack = current(platform);
    if (!pack) {
        reply.setText(404, "no resource pack is published for " + std::string(platform) + "\n");
        return reply;
    }
    reply.contentType = "application/json; charset=utf-8";
    reply.bytes = std::make_shared<const std::string>(
        json{{"version", pack->version}, {"isDeleteOld", pack->deleteOld}}.dump());
    return reply;
}

// Answers with the open archive, with 304 when the caller has it already, or with 404. Here
// no-cache lets a copy be kept but asks for a check before it is used again, which the ETag makes
// cheap.
FileReply PackStore::packReply(std::string_view platform, std::string_view ifNoneMatch) const {
    FileReply reply;
    reply.addHeader("Cache-Control", "no-cache");
    // A publish may replace the list and remove the file between reading one and opening
    // the other; the list read again then names the new pack.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<Pack> pack = current(platform);
        if (!pack) {
            reply.setText(404, "no resource pack is published for " + std::string(platform) + "\n");
            return reply;
        }
        // O_NOFOLLOW makes the open fail if the name in the packs folder is a link.
        const int fd = ::open((folder_ / pack->file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT) {
                // The file went away after the list was read; the next attempt reads the list
                // again. Other errors would not be cured by that, so they throw.
                continue;
            }
            throw std::runtime_error(systemError("cannot open the pack " + pack->file));
        }
        struct stat info {};
        // Asks the open descriptor and not the path, so the size belongs to the file that will be
        // sent even if its name is removed meanwhile.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            throw std::runtime_error("the pack " + pack->file + " is not a plain file");
        }
        // The descriptor is passed on here; up to this point the error paths close it by hand, and
        // nothing below does.
        auto file = std::make_shared<const OpenFile>(fd, static_cast<uint64_t>(info.st_size));
        // The digest serves as the tag, so it changes when the contents do. The quotes are part of
        // an ETag in HTTP.
        const std::string etag = "\"" + pack->sha256 + "\"";
        reply.addHeader("ETag", etag);
        // The ETag header is set before this branch, so the 304 carries it too, as HTTP expects.
        if (!ifNoneMatch.empty() && etagMatches(ifNoneMatch, etag)) {
            reply.status = 304;
            return reply;
        }
        reply.contentType = "application/zip";
        reply.file = std::move(file);
        return reply;
    }
    // Reached after three attempts that each found the listed file missing, which also happens
    // when an archive was deleted by hand and the list still names it.
    throw std::runtime_error("the pack of " + std::string(platform) +
                             " kept changing while it was opened");
}

}  // namespace pelora::server
