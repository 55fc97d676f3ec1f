/*
 * Installs a pack in three passes: list the staging folder into a plan, check each target in
 * storage, then make folders and rename files one by one. Each finished step is recorded, and a
 * failing one makes the undo lambda walk that record backwards. Files are renamed rather than
 * copied, so with the default rename the three folders must share a file system. Staging keeps its
 * own folders, now without their files, for the caller to delete.
 */
#include "platform/net/PackInstall.h"

#include <string>
#include <utility>
#include <vector>

namespace pelora {

namespace fs = std::filesystem;

namespace {

std::optional<UpdateFailure> failure(std::string message) {
    return UpdateFailure{UpdateError::CreateFile, std::move(message)};
}

// One entry of the pack with where it goes, as found before anything moved.
struct Planned {
    fs::path item;
    fs::path target;
    bool folder = false;
    bool targetExists = false;
};

// What was done, so it can be undone.
struct Done {
    enum class Kind { MadeFolder, SetAside, Placed };
    Kind kind;
    fs::path target;
    fs::path backup;  // SetAside only
};

}  // namespace

std::optional<UpdateFailure> installUnpackedPack(const fs::path& staging, const fs::path& storage,
                                                 const fs::path& backup, const PackRename& rename) {
    const PackRename move =
        rename ? rename : [](const fs::path& from, const fs::path& to, std::error_code& ec) {
            fs::rename(from, to, ec);
        };
    std::error_code ec;

    // A folder is listed before what it holds, so folders are made before their files land.
    std::vector<Planned> plan;
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end;
         it.increment(ec)) {
        Planned entry;
        entry.item = it->path();
        // With staging "/s/tmp" and storage "/s", the item "/s/tmp/a/b.png" gets the target
        // "/s/a/b.png".
        entry.target = storage / entry.item.lexically_relative(staging);
        std::error_code itemError;
        entry.folder = fs::is_directory(fs::symlink_status(entry.item, itemError));
        plan.push_back(std::move(entry));
    }
    // A listing error also ends the loop above, so this test keeps a half-read pack from being
    // installed.
    if (ec) {
        return failure("cannot list " + staging.string() + ": " + ec.message());
    }
    for (Planned& entry : plan) {
        ec.clear();
        const fs::file_status existing = fs::symlink_status(entry.target, ec);
        // A missing target may set `ec` as well, but it is the normal case for a new file, so only
        // other errors stop the install.
        if (ec && existing.type() != fs::file_type::not_found) {
            return failure("cannot look at " + entry.target.string() + ": " + ec.message());
        }
        entry.targetExists = fs::exists(existing);
        if (entry.folder && entry.targetExists && !fs::is_directory(existing)) {
            return failure(entry.target.string() + " is not a folder");
        }
        if (!entry.folder && fs::is_directory(existing)) {
            return failure(entry.target.string() + " is a folder");
        }
    }

    // Backup names start again from 0 on each run, so leftovers are cleared first.
    fs::remove_all(backup, ec);
    ec.clear();
    fs::create_directory(backup, ec);
    if (ec) {
        return failure("cannot create " + backup.string() + ": " + ec.message());
    }

    std::vector<Done> done;
    // Puts back everything done so far, last first, and says what went wrong.
    auto undo = [&](std::string problem) {
        bool restored = true;
        // Reverse order matters: a placed file must go before the old one returns to the same
        // name, and a made folder is empty again by the time it is removed.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            std::error_code undoError;
            switch (it->kind) {
                case Done::Kind::Placed:
                    fs::remove(it->target, undoError);
                    break;
                case Done::Kind::SetAside:
                    move(it->backup, it->target, undoError);
                    break;
                case Done::Kind::MadeFolder:
                    fs::remove(it->target, undoError);
                    break;
            }
            if (undoError) {
                restored = false;
                problem +=
                    "; could not put back " + it->target.string() + ": " + undoError.message();
            }
        }
        std::error_code ignored;
        // After a failed restore, the backup may hold the last copy of a replaced file, so it is
        // deleted only when every step was undone.
        if (restored) {
            fs::remove_all(backup, ignored);
        } else {
            problem += " (the replaced files are kept in " + backup.string() + ")";
        }
        return failure(std::move(problem));
    };

    size_t setAside = 0;
    for (const Planned& entry : plan) {
        ec.clear();
        if (entry.folder) {
            // A folder that was already there is merged and gets no record, so undo leaves it
            // alone.
            if (!entry.targetExists) {
                fs::create_directory(entry.target, ec);
                if (ec) {
                    return undo("cannot create " + entry.target.string() + ": " + ec.message());
                }
                done.push_back({Done::Kind::MadeFolder, entry.target, {}});
            }
            continue;
        }
        if (entry.targetExists) {
            // Numbers keep equal file names apart in the flat backup folder: a/x.png may become 0
            // and b/x.png 1.
            const fs::path kept = backup / std::to_string(setAside++);
            move(entry.target, kept, ec);
            if (ec) {
                return undo("cannot set " + entry.target.string() + " aside: " + ec.message());
            }
            // Recorded before the new file is moved, so if that move fails, undo already knows to
            // bring the old file back.
            done.push_back({Done::Kind::SetAside, entry.target, kept});
            ec.clear();
        }
        move(entry.item, entry.target, ec);
        if (ec) {
            return undo("cannot move " + entry.target.string() + " in place: " + ec.message());
        }
        done.push_back({Done::Kind::Placed, entry.target, {}});
    }
    // The pack is in place by now, so an error while deleting the old files does not fail the
    // install.
    fs::remove_all(backup, ec);
    return std::nullopt;
}

}  // namespace pelora
