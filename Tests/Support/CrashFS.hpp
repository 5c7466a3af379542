#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kw::test {

// A file system for power-loss tests: a FUSE mount that passes every call through to a backing
// folder and keeps, beside it, what a machine would still find after losing power. The model is
// the strict one: a file's bytes (and mode) survive once the file is fsynced; a name created,
// renamed, linked or removed in a folder survives once that folder is fsynced; nothing else does.
// A rename between two folders is one change, durable once either folder is fsynced.
//
// The server runs on a thread of the test process; everything the test (or a child it forks)
// does inside mountPoint() goes through it. crash() is the power cut: it unmounts, puts back in
// the backing folder only what was durable, and mounts again.
//
// Needs /dev/fuse and the right to mount (root here). Tests call skipOrFailWithoutFuse() first.
class CrashFS {
public:
    // Mounts an empty file system.
    CrashFS();
    ~CrashFS();
    CrashFS(const CrashFS&) = delete;
    CrashFS& operator=(const CrashFS&) = delete;

    const std::filesystem::path& mountPoint() const;

    // Makes everything in the file system durable, as a sync would: the state a transaction
    // starts from was written long before the power went.
    void settle();

    // The power cut: drops everything that is not durable and remounts. Nothing may hold a file
    // or folder of the mount open (a killed child holds nothing).
    void crash();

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
