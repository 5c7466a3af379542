/*
 * Exercises the delivery rules that need no server: the error sentences, the path and bundle name
 * checks, and the lock file that guards a root folder. The path checks are static and run over
 * tables of accepted and refused input. The lock tests have a LockHolder occupy the lock file
 * first and then measure how withLock waits, gives up or is cancelled, using a flag or a return
 * value to tell whether the guarded body ran.
 */
#include "Foundation/LauncherComponentDelivery.hpp"

#include "Support/LockHolder.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace kw;
using kw::LauncherComponentDelivery::Client;
using kw::LauncherComponentDelivery::DeliveryError;

namespace {

// Runs the body and returns the kind of the DeliveryError it throws. Other exceptions pass through
// and fail the test. If nothing is thrown the failure is recorded here, and the value returned is
// one that no caller in these tests expects.
template <typename Body>
DeliveryError::Kind deliveryKind(Body body) {
    try {
        body();
    } catch (const DeliveryError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no DeliveryError";
    return DeliveryError::Kind::publishFailed;
}

} // namespace

TEST(LauncherComponentDelivery, ErrorTextsAreTheProductSentences) {
    EXPECT_EQ(DeliveryError::invalidSize("a/b.dll").description(),
              "The download of a/b.dll was incomplete. Check your connection and retry.");
    EXPECT_EQ(DeliveryError::invalidHash("x").description(), "The download of x failed verification. Please retry.");
    EXPECT_EQ(DeliveryError::http(503).description(),
              "The component server returned HTTP 503. Please try again later.");
    EXPECT_EQ(DeliveryError::invalidLocation().description(),
              "The component download location is unsafe. Your installed files were left unchanged.");
    EXPECT_EQ(DeliveryError::publishFailed().description(),
              "The verified component could not be saved. Check available disk space and retry.");
}

TEST(LauncherComponentDelivery, CheckedConfinesBeneathTheRootAndRefusesLinks) {
    test::TempDir dir("delivery");
    const fs::path root = dir / "root";
    fs::create_directories(root / "real");
    // The link's target lies inside the root, so its refusal shows that links are rejected as such
    // and not only when they lead out.
    fs::create_directory_symlink(root / "real", root / "link");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "rootlink");

    struct Case {
        fs::path url;
        fs::path base;
        bool accepted;
    };
    // Confinement goes by whole path components: "rootx" begins with the same letters as "root"
    // but lies outside it. Dot-dot parts are allowed while the result stays inside, as in
    // real/../real/x, and parts that don't exist yet are accepted. The base itself may not be a
    // link, and a relative path or an embedded NUL is refused.
    const std::vector<Case> cases{
        {root, root, true},
        {root / "real/file", root, true},
        {root / "missing/deeper/file", root, true},
        {root / "real/../real/x", root, true},
        {root / "../root2/x", root, false},
        {dir / "rootx", root, false},
        {root / "link/file", root, false},
        {root / "link", root, false},
        {dir / "rootlink/x", dir / "rootlink", false},
        {fs::path("relative/x"), root, false},
        {fs::path(std::string((root / "a").string() + std::string(1, '\0') + "b")), root, false},
    };
    for (const Case& item : cases) {
        bool accepted = true;
        try {
            Client::checked(item.url, item.base);
        } catch (const DeliveryError& error) {
            EXPECT_EQ(error.kind(), DeliveryError::Kind::invalidLocation);
            accepted = false;
        }
        EXPECT_EQ(accepted, item.accepted) << item.url;
    }
}

TEST(LauncherComponentDelivery, SafeRelativePathTable) {
    // Only a whole ".." component is refused, so "a..b/c" passes. Empty components, and with them
    // leading, trailing and doubled slashes, are refused. The last three entries hold control
    // characters: a tab, DEL (7F) and U+0085, which is two bytes in UTF-8.
    const std::vector<std::pair<std::string, bool>> cases{
        {"x86_64-unix/ntdll.so", true}, {"a", true},        {"a..b/c", true},    {"", false},
        {"/abs", false},                {"a//b", false},    {"a/", false},       {"./a", false},
        {"a/../b", false},              {"..", false},      {"a\\b", false},     {"c:x", false},
        {"a\tb", false},                {"a\x7f", false},   {"a\xc2\x85z", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(Client::safeRelativePath(name), expected) << name;
}

TEST(LauncherComponentDelivery, BundleRequestsAreCheckedBeforeAnyLock) {
    const LauncherComponentDelivery::Payload good{"p/a", "a", 1, std::string(64, 'a'), false};
    auto named = [&](const std::string& name) {
        auto payload = good;
        payload.name = name;
        return payload;
    };
    EXPECT_NO_THROW(Client::checkBundleRequest({good}, "Controller-1"));
    // Each entry breaks one rule: an unknown bundle name, an empty list, the same file name twice,
    // and then file names that leave the bundle or aren't plain relative paths.
    const std::vector<std::pair<std::vector<LauncherComponentDelivery::Payload>, std::string>> refused{
        {{good}, "Other-1"},
        {{}, "Controller-1"},
        {{good, good}, "LauncherFilesystem-1"},
        {{named("a//b")}, "LauncherThreadContext-1"},
        {{named("../x")}, "LauncherThreadContext-1"},
        {{named("/x")}, "LauncherNotifications-2"},
        {{named("a\\b")}, "LauncherNotifications-2"},
        {{named("a:b")}, "LauncherNotifications-2"},
    };
    for (const auto& request : refused) {
        EXPECT_EQ(deliveryKind([&] { Client::checkBundleRequest(request.first, request.second); }),
                  DeliveryError::Kind::invalidLocation)
            << request.second;
    }
}

TEST(LauncherComponentDelivery, LockHeldByAnotherProcessGivesItsOwnError) {
    test::TempDir dir("delivery-lock");
    const test::LockHolder holder(dir / ".component-delivery.lock");
    Client client;
    client.lockWaitSeconds = 0.4;
    bool ran = false;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(deliveryKind([&] { client.withLock(dir.path(), {}, [&] { ran = true; }); }),
              DeliveryError::Kind::lockBusy);
    EXPECT_FALSE(ran);
    // The lower bound shows that the client kept trying for its 0.4 seconds instead of failing at
    // the first attempt; 350 ms leaves some slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(350));
}

TEST(LauncherComponentDelivery, CancellationEndsTheLockWaitPromptly) {
    test::TempDir dir("delivery-cancel");
    const test::LockHolder holder(dir / ".component-delivery.lock");
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled = true;
    });
    const auto started = std::chrono::steady_clock::now();
    // The lock is never released during this call, so it can end only through the flag, set after
    // 300 ms, or through the client's default wait, which would give a different error.
    EXPECT_THROW(Client{}.withLock(dir.path(), [&] { return cancelled.load(); }, [] {}), CancellationError);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(LauncherComponentDelivery, LockIsReleasedAfterAnErrorAndReentrantOnOneThread) {
    test::TempDir dir("delivery-reentry");
    Client client;
    // Kept short so that a lock left behind by the throwing body shows up quickly as an error in
    // the next call.
    client.lockWaitSeconds = 0.3;
    EXPECT_THROW(client.withLock(dir.path(), {}, [] { throw std::runtime_error("boom"); }), std::runtime_error);
    // The same thread may nest (an engine bootstrap fetch runs inside the store's own lock).
    const int value = client.withLock<int>(dir.path(), {}, [&] {
        // Without reentrancy the inner call would wait for a lock that its own caller holds and
        // could never get it.
        return client.withLock<int>(dir.path(), {}, [] { return 7; });
    });
    EXPECT_EQ(value, 7);
    // Only the owner may read or write the lock file.
    EXPECT_EQ(fs::status(dir / ".component-delivery.lock").permissions() & fs::perms::all, fs::perms(0600));
}

TEST(LauncherComponentDelivery, LockFileThatIsALinkIsRefused) {
    test::TempDir dir("delivery-link");
    dir.write("elsewhere", "");
    // The target is an ordinary file inside the same folder, so the refusal comes from the link
    // itself and not from where it leads.
    fs::create_symlink(dir / "elsewhere", dir / ".component-delivery.lock");
    bool ran = false;
    EXPECT_EQ(deliveryKind([&] { Client{}.withLock(dir.path(), {}, [&] { ran = true; }); }),
              DeliveryError::Kind::invalidLocation);
    EXPECT_FALSE(ran);
}
