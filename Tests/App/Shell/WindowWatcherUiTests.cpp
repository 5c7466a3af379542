// The X watcher the start benchmarks and the window tests rely on: a window's first frame is the
// first drawing its owner makes after the map, however it draws (a fill, an image written into
// it, a pixmap copied there), never the map itself, and is seen however soon after the map it
// comes; drawing in another window is not its frame; a window mapped before frames were watched
// has none rather than a made-up one; maps that come while a frame is awaited are still handed
// out; and a server that cannot start is reported as an error.

#include "Support/MissingTool.hpp"
#include "Support/TempDir.hpp"
#include "Support/XWindowWatcher.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kw::test {
namespace {

using namespace std::chrono_literals;

// An environment variable set for the guard's life, then put back as it was.
class EnvironmentSetting {
public:
    EnvironmentSetting(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentSetting() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A plain X client on the watcher's display, with the server's cookie, that makes top-level
// windows the way a toolkit does (no background, so the server paints nothing into them itself).
class Client {
public:
    explicit Client(const XWindowWatcher& screen) {
        const EnvironmentSetting authority("XAUTHORITY", screen.authority());
        connection_ = xcb_connect(screen.display().c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~Client() { xcb_disconnect(connection_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return !xcb_connection_has_error(connection_); }
    xcb_connection_t* connection() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }

    // At `x` across: windows on top of each other hide what is drawn beneath, which then shows
    // nowhere and is no frame.
    uint32_t createWindow(int16_t x = 10) {
        const uint32_t window = xcb_generate_id(connection_);
        const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, x, 10, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                          values);
        return window;
    }
    void map(uint32_t window) { xcb_map_window(connection_, window); }
    // Waits until the server has done everything asked so far.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    static constexpr uint16_t width = 64;
    static constexpr uint16_t height = 48;

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

void fill(Client& client, uint32_t window) {
    const uint32_t gc = xcb_generate_id(client.connection());
    const uint32_t foreground = client.screen()->white_pixel;
    xcb_create_gc(client.connection(), gc, window, XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t whole{0, 0, Client::width, Client::height};
    xcb_poly_fill_rectangle(client.connection(), window, gc, 1, &whole);
    xcb_free_gc(client.connection(), gc);
}

void putImage(Client& client, uint32_t window) {
    const uint32_t gc = xcb_generate_id(client.connection());
    xcb_create_gc(client.connection(), gc, window, 0, nullptr);
    // 8 by 8 pixels of 32 bits: what a depth-24 image of that size takes in Z format.
    const std::vector<uint8_t> pixels(8 * 8 * 4, 0x7f);
    xcb_put_image(client.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, 8, 8, 0, 0, 0,
                  client.screen()->root_depth, static_cast<uint32_t>(pixels.size()), pixels.data());
    xcb_free_gc(client.connection(), gc);
}

void copyFromPixmap(Client& client, uint32_t window) {
    const uint32_t pixmap = xcb_generate_id(client.connection());
    xcb_create_pixmap(client.connection(), client.screen()->root_depth, pixmap, window, Client::width, Client::height);
    const uint32_t gc = xcb_generate_id(client.connection());
    xcb_create_gc(client.connection(), gc, pixmap, 0, nullptr);
    xcb_copy_area(client.connection(), pixmap, window, gc, 0, 0, 0, 0, Client::width, Client::height);
    xcb_free_gc(client.connection(), gc);
    xcb_free_pixmap(client.connection(), pixmap);
}

struct DrawingCase {
    const char* name;
    std::function<void(Client&, uint32_t)> draw;
};

void PrintTo(const DrawingCase& drawing, std::ostream* out) { *out << drawing.name; }

class WindowWatcherUiTests : public ::testing::TestWithParam<DrawingCase> {
protected:
    void SetUp() override {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) KW_SKIP_FOR_MISSING_TOOL("Xvfb is needed");
        screen.emplace();
        client.emplace(*screen);
        ASSERT_TRUE(client->connected());
    }

    std::optional<XWindowWatcher> screen;
    std::optional<Client> client;
};

TEST_P(WindowWatcherUiTests, FirstFrameIsTheOwnersFirstDrawingAfterTheMap) {
    ASSERT_TRUE(screen->watchFrames());
    const uint32_t window = client->createWindow();
    client->map(window);
    client->sync();
    const auto mapped = screen->nextMap(10s);
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->window, window);
    // Mapped and exposed, but nothing drawn: no frame yet.
    EXPECT_FALSE(screen->firstFrameOf(window, 300ms));

    const auto beforeDrawing = std::chrono::steady_clock::now();
    GetParam().draw(*client, window);
    client->sync();
    const auto painted = screen->firstFrameOf(window, 10s);
    ASSERT_TRUE(painted) << "drawing by " << GetParam().name << " was not seen";
    EXPECT_GE(*painted, beforeDrawing);
    // Asked again, the same first frame.
    EXPECT_EQ(screen->firstFrameOf(window, 0ms), painted);
}

INSTANTIATE_TEST_SUITE_P(Drawings, WindowWatcherUiTests,
                         ::testing::Values(DrawingCase{"a fill", fill}, DrawingCase{"an image", putImage},
                                           DrawingCase{"a copy from a pixmap", copyFromPixmap}),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

using WindowWatcherFramesUiTests = WindowWatcherUiTests;

TEST_F(WindowWatcherFramesUiTests, DrawingDoneBeforeTheWatcherReadsAnythingIsStillSeen) {
    // The window is created, mapped and drawn in one go, as a toolkit may send it, all done by
    // the server before the watcher reads of the window at all.
    ASSERT_TRUE(screen->watchFrames());
    const uint32_t window = client->createWindow();
    client->map(window);
    fill(*client, window);
    client->sync();
    const auto mapped = screen->nextMap(10s);
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->window, window);
    const auto painted = screen->firstFrameOf(window, 10s);
    ASSERT_TRUE(painted);
    EXPECT_GE(*painted, mapped->at);
}

TEST_F(WindowWatcherFramesUiTests, DrawingElsewhereIsNoFrameAndMapsThatComeMeanwhileAreKept) {
    ASSERT_TRUE(screen->watchFrames());
    const uint32_t first = client->createWindow();
    client->map(first);
    client->sync();
    ASSERT_TRUE(screen->nextMap(10s));
    const uint32_t second = client->createWindow(200);
    client->map(second);
    fill(*client, second);
    client->sync();
    EXPECT_FALSE(screen->firstFrameOf(first, 300ms));
    const auto next = screen->nextMap(10s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->window, second);
    EXPECT_TRUE(screen->firstFrameOf(second, 10s));
}

TEST_F(WindowWatcherFramesUiTests, WindowMappedBeforeFramesWereWatchedHasNone) {
    // Its map not yet read when the watch begins, which reports the whole screen at once.
    const uint32_t window = client->createWindow();
    client->map(window);
    client->sync();
    ASSERT_TRUE(screen->watchFrames());
    fill(*client, window);
    client->sync();
    const auto mapped = screen->nextMap(10s);
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->window, window);
    EXPECT_FALSE(screen->firstFrameOf(window, 300ms));
}

TEST(WindowWatcherStartUiTests, ServerThatNamesNoDisplayIsAnError) {
    // An "Xvfb" that exits at once, before naming a display.
    const TempDir tools("watcher-tools");
    const auto fake = tools.write("Xvfb", "#!/bin/sh\nexit 1\n");
    ::chmod(fake.c_str(), 0755);
    const EnvironmentSetting path("PATH", tools.path().string() + ":/usr/bin:/bin");
    EXPECT_THROW(XWindowWatcher{}, std::runtime_error);
}

}  // namespace
}  // namespace kw::test
