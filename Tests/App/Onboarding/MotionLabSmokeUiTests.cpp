// The real program in its animation-preview mode on an X server of its own: its window shows the
// lab, the preview moves, no support files are made (no models), and SIGTERM ends it with 0.

#include "App/AppTesting.hpp"
#include "Onboarding/MotionLabView.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempDir.hpp"
#include "Support/XWindowWatcher.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QImage>
#include <QLabel>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kw::app {
namespace {

// What the window shows now, read from the X server.
QImage grabWindow(xcb_connection_t* connection, uint32_t window) {
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry) return {};
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (!image) return {};
    QImage picture(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32);
    QImage copy = picture.copy();
    std::free(image);
    return copy;
}

// How far two pictures of the same size differ, 0 … 1 per channel on average.
double meanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * 255.0 * a.width() * a.height());
}

TEST(MotionLabSmokeUiTests, ShowsTheLabMovesAndQuitsOnSigterm) {
    std::unique_ptr<kw::test::XWindowWatcher> watcher;
    try {
        watcher = std::make_unique<kw::test::XWindowWatcher>();
    } catch (const std::exception& error) {
        KW_SKIP_FOR_MISSING_TOOL(std::string("an X server of our own is needed: ") + error.what());
    }
    const kw::test::TempDir home("lab-smoke-home");
    const auto support = home.path() / "support";
    const std::string app = std::string(KW_TEST_BINARY_DIR) + "/Sources/KestrelwickApp/kestrelwick";
    std::vector<std::string> environment{"DISPLAY=" + watcher->display(), "HOME=" + home.path().string(),
                                         "HALVORN_SUPPORT_ROOT=" + support.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programArgument = app;
    std::string modeArgument = "--motion-lab";
    char* argv[] = {programArgument.data(), modeArgument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, app.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Reaper {
        pid_t& pid;
        ~Reaper() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    std::optional<kw::test::XWindowWatcher::Mapped> window;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!window && std::chrono::steady_clock::now() < deadline) {
        auto mapped = watcher->nextMap(std::chrono::seconds(5));
        if (mapped && mapped->name == "Halvorn Duro") window = mapped;
    }
    ASSERT_TRUE(window) << "no window appeared";

    xcb_connection_t* connection = xcb_connect(watcher->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    // The preview moves: two looks a moment apart differ (a generous bound ends the wait).
    QImage first;
    QImage later;
    bool moved = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!moved && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        later = grabWindow(connection, window->window);
        if (!first.isNull() && !later.isNull() && first.size() == later.size() && meanDifference(first, later) > 0) {
            moved = true;
        }
        if (first.isNull()) first = later;
    }
    xcb_disconnect(connection);
    EXPECT_TRUE(moved) << "the preview did not move";
    ASSERT_FALSE(later.isNull());
    later.save(test::screenshotFolder() + QStringLiteral("/motion-lab-smoke.png"));

    // The lab it shows: its heading as the lab draws it offscreen, found in the window (below
    // the menu bar, wherever that ends).
    test::application();
    MotionLabView reference;
    reference.resize(later.size());
    reference.show();
    const QImage drawn = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRect heading;
    for (auto* label : reference.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Halvorn Zodevu Rez")) heading = QRect(label->mapTo(&reference, QPoint(0, 0)), label->size());
    }
    ASSERT_FALSE(heading.isEmpty());
    double closest = 1;
    for (int dy = -10; dy <= 60; ++dy) {
        const QRect there = heading.translated(0, dy);
        if (there.top() < 0 || there.bottom() >= later.height()) continue;
        closest = std::min(closest, meanDifference(later.copy(there), drawn.copy(heading)));
    }
    EXPECT_LT(closest, 0.005) << "the window does not show the heading \"Halvorn Zodevu Rez\"";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(done, pid) << "it did not end on SIGTERM";
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // No models: nothing was made in the support folder.
    std::vector<std::string> made;
    if (std::filesystem::exists(support)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(support)) made.push_back(entry.path().string());
    }
    EXPECT_TRUE(made.empty()) << made.front();
}

}  // namespace
}  // namespace kw::app
