/*
 * Builds zip archives with libzip from entries collected in memory, and reads and writes whole
 * files for the tests around them. The chained calls only append items; the archive is made when
 * it is written, with entry names passed on without any check. That lets a test describe paths,
 * links and devices that an extractor must refuse. A libzip failure while opening, adding or
 * closing is thrown as std::runtime_error.
 */
#pragma once

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <stdexcept>
#include <string>

namespace pelora::test {

// Writes zip archives for tests, including ones no honest tool would make: any entry name,
// links and devices by their unix mode.
class ZipBuilder {
  public:
    // The default mode 0100644 is a regular file, readable by everyone and writable by its owner.
    // Other callers change the type bits to make something else of the same entry.
    ZipBuilder& file(std::string name, std::string content, bool compressed = true,
                     uint32_t mode = 0100644) {
        items_.push_back({std::move(name), std::move(content), compressed, mode, false});
        return *this;
    }
    ZipBuilder& folder(std::string name) {
        items_.push_back({std::move(name), "", false, 0040755, true});
        return *this;
    }
    // A zip keeps a link's target as the entry's content; the type bits in 0120777 are what make
    // it a link.
    ZipBuilder& symlink(std::string name, std::string target) {
        return file(std::move(name), std::move(target), false, 0120777);
    }
    ZipBuilder& device(std::string name) { return file(std::move(name), "", false, 0020644); }

    void write(const std::filesystem::path& path) const {
        int error = 0;
        // ZIP_TRUNCATE drops the entries of an archive already at this path, so they do not mix
        // with the new ones.
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!archive) {
            throw std::runtime_error("zip_open failed");
        }
        for (const Item& item : items_) {
            zip_int64_t index = -1;
            if (item.isFolder) {
                index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_UTF_8);
            } else {
                // The final 0 tells libzip not to free the buffer, which stays owned by the Item.
                zip_source_t* source =
                    zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
                index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
                if (index < 0) {
                    // libzip takes over the source only when the add succeeds; after a failure it
                    // still has to be freed here.
                    zip_source_free(source);
                }
            }
            if (index < 0) {
                // The text belongs to the archive, so it is copied before zip_discard() frees it.
                const std::string why = zip_strerror(archive);
                zip_discard(archive);
                throw std::runtime_error("cannot add " + item.name + ": " + why);
            }
            const auto i = static_cast<zip_uint64_t>(index);
            zip_set_file_compression(archive, i, item.compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                     0);
            // For unix entries the mode sits in the upper 16 bits of the attributes: 0120777 is
            // 0xA1FF, stored as 0xA1FF0000.
            zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, item.mode << 16);
        }
        if (zip_close(archive) != 0) {
            const std::string why = zip_strerror(archive);
            // A failed zip_close() leaves the archive open, so it must be discarded to release it.
            zip_discard(archive);
            throw std::runtime_error("zip_close failed: " + why);
        }
    }

  private:
    struct Item {
        std::string name;
        std::string content;
        bool compressed;
        uint32_t mode;
        bool isFolder;
    };
    std::list<Item> items_;  // stable addresses: libzip reads the contents at zip_close()
};

// A file that cannot be opened reads as an empty string, with no error raised.
inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::filesystem::path& path, const std::string& content) {
    // An ofstream does not create folders, so missing parents are made first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace pelora::test
