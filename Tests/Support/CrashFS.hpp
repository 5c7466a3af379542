#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kw::test {

// A file system for power-loss tests: a FUSE mount that passes every call through to a backing
// folder and keeps, beside it, what a machine would still find after losing power. The model is
// the strict one: a file's bytes (and mode) survive once the file is fsynced; a name created,
// renamed, linked or removed in a folder survives once that folder is fsynced, together with
// every change made before it to the same folder or object (so a rename between two folders
// lands whole once either folder is fsynced, with what came before it in both).
//
// What is not yet durable is kept too, as the changes the file system made, in order. A journaling
// file system may have written some of them when the power went: every prefix of them, and (one
// that writes each file and folder in its own order) any set that keeps, with every change it
// holds, each earlier change to the same file, folder or object. A cut can be brought back with
// any such set of its changes kept (restore()), as often as a test likes.
//
// The server runs on a thread of the test process; everything the test (or a child it forks)
// does inside mountPoint() goes through it. crash() is the power cut: it unmounts, puts back in
// the backing folder only what was durable, and mounts again.
//
// Needs /dev/fuse and the right to mount (root here). Tests call KW_REQUIRE_CRASHFS() first.
class CrashFS {
public:
    // Which of the changes a cut found are kept: change i when kept[i] (none past the end).
    using Kept = std::vector<bool>;

    // Mounts an empty file system.
    CrashFS();
    ~CrashFS();
    CrashFS(const CrashFS&) = delete;
    CrashFS& operator=(const CrashFS&) = delete;

    const std::filesystem::path& mountPoint() const;

    // Makes everything in the file system durable, as a sync would: the state a transaction
    // starts from was written long before the power went.
    void settle();

    // The power cut, keeping nothing that was not durable: cut() and restore({}).
    void crash();

    // The power goes: unmounts and holds what was durable and the changes not yet durable, until
    // the next cut. Nothing may hold a file or folder of the mount open (a killed child holds
    // nothing).
    void cut();
    // How many changes the last cut found not yet durable, in the order they were made.
    std::size_t unsyncedChanges() const;
    // A set of those changes that keeps each file's, folder's and object's own order, drawn from
    // `random`: a state a file system that writes them in no common order may leave.
    Kept orderedSubset(std::mt19937_64& random) const;
    // A digest of the state restore(kept) would bring back (names, kinds, modes, bytes, targets):
    // equal digests, equal states.
    std::uint64_t stateAfter(const Kept& kept) const;
    // The power comes back: what was durable at the last cut plus the kept changes, mounted again.
    // May be called again for another set (whatever was done on the mount since is dropped).
    void restore(const Kept& kept);

    // Why this machine cannot mount one, or nothing when it can.
    static std::optional<std::string> unavailableReason();

    struct Server; // the mount and its model, private to CrashFS.cpp

private:
    std::unique_ptr<Server> server_;
};

} // namespace kw::test

// Skips the test when FUSE is missing, except under CI=true, where that fails it: CI machines
// have /dev/fuse, and a sweep that quietly did not run proves nothing.
#define KW_REQUIRE_CRASHFS()                                                                           \
    do {                                                                                                 \
        if (const auto kwCrashFsMissing = ::kw::test::CrashFS::unavailableReason()) {                    \
            const char* kwCi = std::getenv("CI");                                                        \
            if (kwCi && std::string(kwCi) == "true") FAIL() << "power-loss tests need FUSE: " << *kwCrashFsMissing; \
            GTEST_SKIP() << "power-loss tests need FUSE: " << *kwCrashFsMissing;                          \
        }                                                                                                \
    } while (false)
