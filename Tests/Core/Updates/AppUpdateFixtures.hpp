#pragma once

// An install folder with two slots and signed releases of a stand-in program, for the tests of the
// application's own updates.

#include "Support/FakeEngine.hpp"
#include "Support/TarWriter.hpp"
#include "Support/TempDir.hpp"
#include "Updates/AppSlotInstall.hpp"
#include "Updates/AppUpdateFeed.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/ShellRunner.hpp"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace kw::test {

// A stand-in program: "--self-check" prints a line and then `reportedBuild`; any other start
// prints "running build <build>" and, when the environment names a file in KW_STAY_UNTIL, keeps
// running until that file exists (an instance the user has open). `selfCheck` replaces the
// self-check's shell commands.
struct FixtureProgram {
    int64_t build = 42;
    std::string selfCheck;

    std::string script() const {
        const std::string check = selfCheck.empty() ? "echo 'self-check passed'; echo " + std::to_string(build) : selfCheck;
        return "#!/bin/sh\nif [ \"$1\" = --self-check ]; then " + check + "; exit $?; fi\necho 'running build " +
               std::to_string(build) +
               "'\nif [ -n \"$KW_STAY_UNTIL\" ]; then while [ ! -e \"$KW_STAY_UNTIL\" ]; do sleep 0.05; done; fi\n";
    }

    // The program tree as an archive (gzip), optionally with extra entries.
    TarWriter archive() const {
        TarWriter tar;
        tar.folder("bin");
        tar.file("bin/kestrelwick", script(), 0755);
        tar.folder("share");
        tar.file("share/payload.txt", "payload of build " + std::to_string(build) + "\n");
        return tar;
    }

    void install(const std::filesystem::path& slot) const {
        std::filesystem::create_directories(slot / "bin");
        std::filesystem::create_directories(slot / "share");
        writeFileAtomically(slot / "bin/kestrelwick", script(), 0755);
        writeFileAtomically(slot / "share/payload.txt", "payload of build " + std::to_string(build) + "\n");
    }
};

// What a folder holds: relative path → "file:<bytes>", "link:<target>" or "folder".
inline std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = fs::relative(it->path(), root).string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[name] = "link:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            tree[name] = "folder";
        } else {
            tree[name] = "file:" + slurp(it->path());
        }
    }
    return tree;
}

class InstallFolder {
public:
    TempDir dir{"app-install"};
    std::filesystem::path path() const { return dir.path() / "Halvorn"; }

    // slots/a holds `program`; current names it.
    void create(const FixtureProgram& program = {}) const {
        program.install(AppSlotInstall::slotPath(path(), "a"));
        if (::symlink("slots/a", AppSlotInstall::currentLink(path()).c_str()) != 0) throw std::runtime_error("symlink");
    }

    std::string active() const { return AppSlotInstall::activeSlot(path()).value_or("<none>"); }
    std::map<std::string, std::string> slotTree(const std::string& slot) const {
        return treeOf(AppSlotInstall::slotPath(path(), slot));
    }
    bool hasJournal() const { return std::filesystem::exists(AppSlotInstall::journalPath(path())); }
    // Runs the active slot's program as the starter would after settling; its output.
    std::string runProgram() const {
        return ShellRunner::run(AppSlotInstall::programPath(path()), {}, {.timeoutSeconds = 10}).output;
    }
};

// A signed release: the archive's bytes and the feed describing it, with its signature.
struct SignedRelease {
    std::string archive;
    AppUpdateFeed feed;
    std::string feedBytes;
    std::string feedSignature; // Base64

    static SignedRelease make(const TestSigningKey& key, const std::string& archiveBytes, int64_t build,
                              const std::string& archiveURL) {
        SignedRelease release;
        release.archive = archiveBytes;
        release.feed.build = build;
        release.feed.version = "2.0." + std::to_string(build);
        release.feed.archiveURL = archiveURL;
        release.feed.archiveSize = static_cast<int64_t>(archiveBytes.size());
        release.feed.archiveSignature = key.sign(archiveBytes);
        release.feedBytes = release.feed.encode();
        release.feedSignature = TestSigningKey::base64(key.sign(release.feedBytes)) + "\n";
        return release;
    }
};

} // namespace kw::test
