#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/TarWriter.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
const GraphicsComponentID dxvk = GraphicsComponentID::dxvk;

std::string payloadArchive(const std::string& flavour) {
    test::TarWriter tar;
    tar.file("pkg/x64/d3d11.dll", "d3d11 " + flavour).file("pkg/x64/dxgi.dll", "dxgi " + flavour);
    // Enough files that a kill can land inside extraction and inside hashing.
    for (int i = 0; i < 150; ++i) tar.file("pkg/data/" + std::to_string(i) + ".bin", std::string(16 * 1024, char('a' + i % 26)) + flavour);
    return tar.compressed("gzip");
}

// Runs an install in a child process that stops at every progress event and at the
// pre-publication check until the parent lets it go on; the parent SIGKILLs it (and the tar it
// may be running) at the chosen event, optionally after letting it run on for a moment.
void installKilledAt(int killAtEvent, std::chrono::milliseconds runOn) {
    int events[2];
    int go[2];
    ASSERT_EQ(::pipe(events), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setpgid(0, 0);
        ::close(events[0]);
        ::close(go[1]);
        const auto pause = [&] {
            const char mark = 'e';
            char answer = 0;
            if (::write(events[1], &mark, 1) != 1 || ::read(go[0], &answer, 1) != 1) ::_exit(3);
        };
        try {
            GraphicsComponentStore::install(dxvk, {}, pause, [&](const GraphicsComponentInstallProgress&) { pause(); });
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::setpgid(child, child);
    ::close(events[1]);
    ::close(go[0]);
    int seen = 0;
    char mark = 0;
    while (::read(events[0], &mark, 1) == 1) {
        ++seen;
        const char answer = 'g';
        if (seen == killAtEvent) {
            if (runOn.count() > 0) {
                ASSERT_EQ(::write(go[1], &answer, 1), 1);
                std::this_thread::sleep_for(runOn);
            }
            ::kill(-child, SIGKILL);
            break;
        }
        ASSERT_EQ(::write(go[1], &answer, 1), 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(events[0]);
    ::close(go[1]);
    EXPECT_TRUE(WIFSIGNALED(status)) << "killed at event " << killAtEvent << " of " << seen;
}

TEST(GraphicsComponentInstallKillTest, AKilledInstallLeavesTheOldOrTheNewCopyAndTheNextInstallWorks) {
    // Events of one install from a cached archive over a damaged copy: checking, verifying the
    // cache, verifying SHA-256, inspecting, extracting, validating, publishing, the
    // pre-publication check, complete. Kills at each, and inside extraction and hashing.
    struct Point {
        int event;
        std::chrono::milliseconds runOn;
    };
    std::vector<Point> points;
    for (int event = 1; event <= 9; ++event) points.push_back({event, std::chrono::milliseconds(0)});
    points.push_back({5, std::chrono::milliseconds(15)});
    points.push_back({6, std::chrono::milliseconds(15)});

    const std::string oldArchive = payloadArchive("old");
    const std::string newArchive = payloadArchive("new");
    int sawOld = 0;
    int sawNew = 0;
    for (const Point& point : points) {
        SCOPED_TRACE("event " + std::to_string(point.event) + " +" + std::to_string(point.runOn.count()) + "ms");
        test::TempSupportRoot root("gfxkill");
        test::ScopedComponentTable table;
        const std::string unreachable = "https://127.0.0.1:9/unreachable.tar.gz";
        const std::vector<std::string> required{"pkg/x64/d3d11.dll", "pkg/x64/dxgi.dll"};
        const fs::path cache = GraphicsComponentStore::archiveCachePath(dxvk);

        // The old copy, then damaged so that the install replaces it.
        table.pin(dxvk, oldArchive, GraphicsComponentArchiveFormat::tarGzip, unreachable, required);
        fs::create_directories(cache.parent_path());
        std::ofstream(cache, std::ios::binary) << oldArchive;
        GraphicsComponentStore::install(dxvk);
        std::ofstream(GraphicsComponentStore::payloadPath(dxvk) / "pkg/x64/dxgi.dll") << "tampered";
        const auto oldTree = test::treeSnapshot(GraphicsComponentStore::versionRoot(dxvk));

        table.pin(dxvk, newArchive, GraphicsComponentArchiveFormat::tarGzip, unreachable, required);
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << newArchive;
        installKilledAt(point.event, point.runOn);

        const GraphicsComponentStatus status = GraphicsComponentStore::status(dxvk);
        if (status.isInstalled()) {
            ++sawNew;
            EXPECT_EQ(test::slurp(GraphicsComponentStore::payloadPath(dxvk) / "pkg/x64/dxgi.dll"), "dxgi new");
        } else {
            ++sawOld;
            EXPECT_EQ(test::treeSnapshot(GraphicsComponentStore::versionRoot(dxvk)), oldTree);
        }

        const auto receipt = GraphicsComponentStore::install(dxvk);
        EXPECT_EQ(receipt.files.size(), 152u);
        EXPECT_TRUE(GraphicsComponentStore::status(dxvk).isInstalled());
        const fs::path componentRoot = GraphicsComponentStore::componentRoot(dxvk);
        EXPECT_TRUE(test::entriesStartingWith(componentRoot, ".install-").empty());
        EXPECT_TRUE(test::entriesStartingWith(componentRoot, ".previous-").empty());
    }
    // Kills before publication keep the old copy; the one after it has the new one.
    EXPECT_EQ(sawNew, 1);
    EXPECT_EQ(sawOld, static_cast<int>(points.size()) - 1);
}

} // namespace
} // namespace kw
