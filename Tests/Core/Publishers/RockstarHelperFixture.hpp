/*
 * Gives each test its own bottle on disk and runs inspect and prepare on it with pins computed
 * from the fixture's made-up helpers instead of the shipped ones. A test arranges files with put,
 * calls inspect or prepare, then compares digests or whole snapshots from before and after. The
 * helper bytes are shared by all fixtures and are never changed; everything else belongs to one
 * object.
 */
#pragma once

// A bottle's Social Club folder in a temporary folder, with byte-made stand-ins for the two
// verified vendor helpers, an unverified one, the current wrapper and an earlier one, and the pins
// that name them.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Publishers/RockstarSignInCompatibility.hpp"
#include "Support/TempDir.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kw::test {

// The digest of a file's bytes ("" when it is missing): large fixtures compare by digest.
inline std::string digestOf(const std::filesystem::path& file) {
    // A missing file gives "", which no real digest equals, so a comparison fails cleanly instead
    // of throwing.
    return std::filesystem::exists(file) ? sha256::hex(slurp(file)) : std::string();
}

class RockstarHelperFixture {
public:
    struct Helpers {
        std::string vendorA, vendorB, unverified, wrapper, legacyWrapper;
    };

    // Large enough that a write of one is many system calls.
    static const Helpers& helpers() {
        static const Helpers h = [] {
            // For example, program('a', "vendor-1") is the 10 bytes "MZvendor-1" padded with 'a'
            // to 262144 bytes. Tag and fill differ for each helper, so their digests differ too.
            const auto program = [](char fill, const std::string& tag) {
                std::string bytes = "MZ" + tag;
                bytes.resize(256 * 1024, fill);
                return bytes;
            };
            return Helpers{program('a', "vendor-1"), program('b', "vendor-2"), program('u', "vendor-3"),
                           program('w', "wrapper"), program('l', "wrapper-old")};
        }();
        return h;
    }

    // Must stay the first member: bottle and wrapperFile are initialised from dir.path(), and
    // members are built in declaration order.
    TempDir dir{"rockstar"};
    Bottle bottle{"rockstar", dir.path() / "prefix"};
    // Lies beside the prefix, not in it, so snapshot() does not show changes to it.
    std::filesystem::path wrapperFile = dir.path() / "resources/quillshim.exe";
    std::set<std::string> accepted{sha256::hex(helpers().vendorA), sha256::hex(helpers().vendorB)};
    std::string expected = sha256::hex(helpers().wrapper);
    std::set<std::string> legacy{sha256::hex(helpers().legacyWrapper)};

    RockstarHelperFixture() {
        std::filesystem::create_directories(bottle.driveC());
        put(wrapperFile, helpers().wrapper);
    }

    std::filesystem::path folder() const { return RockstarSignInCompatibility::socialClubFolder(bottle); }
    std::filesystem::path current() const { return folder() / "SocialClubHelper.exe"; }
    std::filesystem::path original() const { return folder() / "SocialClubHelper_real.exe"; }
    // The name carries the digest of the preserved bytes, so each vendor version has a checkpoint
    // path of its own.
    std::filesystem::path checkpoint(const std::string& bytes) const {
        return folder() / ("SocialClubHelper_real.halvorn-rollback-" + sha256::hex(bytes) + ".exe");
    }

    void put(const std::filesystem::path& path, const std::string& bytes) const {
        std::filesystem::create_directories(path.parent_path());
        writeFileAtomically(path, bytes);
    }

    LauncherHelperState inspect() const {
        return RockstarSignInCompatibility::inspect(bottle, accepted, expected, legacy);
    }

    RockstarSignInCompatibility::Outcome prepare(const std::function<bool()>& activeNow = {},
                                                 const RockstarSignInCompatibility::PublishFile& publish = {},
                                                 std::vector<std::string>* lines = nullptr,
                                                 bool bottleIsActive = false) const {
        // bottleIsActive is one answer fixed before the call, while activeNow can change its
        // answer during the run.
        return RockstarSignInCompatibility::prepare(
            bottle, wrapperFile, bottleIsActive, accepted, expected, legacy, activeNow, publish,
            [lines](const std::string& line) {
                // The callback keeps only the pointer, so the vector must outlive the call; with
                // null the lines are dropped.
                if (lines) lines->push_back(line);
            });
    }

    // Every regular file under the bottle (relative path → digest), links as "-> target".
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        // With an error code, a prefix that can't be opened yields the end iterator and so an
        // empty map, not an exception.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(bottle.prefix, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const auto relative = std::filesystem::relative(it->path(), bottle.prefix).string();
            // Links are tested first because is_regular_file follows them and would record the
            // target's digest. Folders are not recorded, so a new empty folder leaves the snapshot
            // equal.
            if (it->is_symlink()) files[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
            else if (it->is_regular_file()) files[relative] = digestOf(it->path());
        }
        return files;
    }
};

} // namespace kw::test
