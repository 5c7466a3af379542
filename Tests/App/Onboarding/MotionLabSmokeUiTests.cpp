// The real program in its animation-preview mode under xvfb-run: its window shows the lab, the
// preview moves, no support files are made (no models), and SIGTERM ends it with 0.

#include "App/AppTesting.hpp"
#include "Onboarding/MotionLabView.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QImage>
#include <QLabel>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace kw::app {
namespace {

// What the window shows now, read from the X server.
QImage grabWindow(xcb_connection_t* connection, uint32_t window) {
    // XCB replies are allocated with malloc and belong to the caller, hence the free calls. With
    // nullptr for the error, a failed request shows up just as a null reply, which becomes a null
    // image here.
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
    // This image merely borrows the reply's memory, and its line length of width * 4 takes the
    // server's pixels to be four bytes each. The deep copy has to be made before the reply is
    // freed.
    QImage picture(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32);
    QImage copy = picture.copy();
    std::free(image);
    return copy;
}

// How far two pictures of the same size differ, 0 … 1 per channel on average.
double meanDifference(const QImage& a, const QImage& b) {
    // Pictures that cannot be compared count as wholly different, so they can never pass for a
    // match.
    if (a.size() != b.size() || a.isNull()) return 1;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // 1 stands for black against white everywhere. If one pixel in a hundred flips from black to
    // white, the result is 0.01.
    return sum / (3.0 * 255.0 * a.width() * a.height());
}

// The top-level window of that name, as a client of the X server sees it.
std::optional<uint32_t> windowNamed(xcb_connection_t* connection, const std::string& name) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // Lists the direct children of the root window. That is enough on a bare X server, where no
    // window manager puts the program's window inside a frame.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (!tree) return std::nullopt;
    std::optional<uint32_t> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        // The length of 256 counts 32-bit units, so up to 1024 bytes are read. A title stored
        // under another type than STRING comes back empty and does not match.
        xcb_get_property_reply_t* title = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
        if (!title) continue;
        // The property's value has no terminating zero, so its length must be passed along.
        const std::string text(static_cast<const char*>(xcb_get_property_value(title)),
                               static_cast<size_t>(xcb_get_property_value_length(title)));
        std::free(title);
        if (text == name) found = children[i];
    }
    // The children array lies inside this reply, so it can be freed only after the loop; the found
    // id is a copy.
    std::free(tree);
    return found;
}

std::string fileText(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty text, so a missing result fails the
    // comparison with the expected line.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(MotionLabSmokeUiTests, ShowsTheLabMovesAndQuitsOnSigterm) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1") != 0)
        KW_SKIP_FOR_MISSING_TOOL("xvfb-run and xwininfo are needed");
    const kw::test::TempDir home("lab-smoke-home");
    const auto support = home.path() / "support";
    const auto out = home.path() / "result";
    const std::string app = std::string(KW_TEST_BINARY_DIR) + "/Sources/KestrelwickApp/kestrelwick";
    // The program runs on xvfb-run's display; the script tells this test where that is once the
    // window shows, and ends the program when the test has looked.
    const auto script = home.path() / "smoke.sh";
    // Each wait has its own limit: 90 s for the window, 120 s for the test's look, 60 s for the
    // exit before SIGKILL. The display file is written under another name and then moved, so the
    // polling test cannot read half of it. It appears even if no window was found, and the test
    // then fails at its own search for the window.
    std::ofstream(script) << "\"$APP\" --motion-lab >\"$OUT.app\" 2>&1 & pid=$!\n"
                             "found=0; end=$(( $(date +%s) + 90 ))\n"
                             "while [ $(date +%s) -lt $end ]; do\n"
                             "  if xwininfo -name 'Halvorn Duro' >/dev/null 2>&1; then found=1; break; fi\n"
                             "  sleep 0.2\n"
                             "done\n"
                             "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" >\"$OUT.display.tmp\"\n"
                             "mv \"$OUT.display.tmp\" \"$OUT.display\"\n"
                             "end=$(( $(date +%s) + 120 ))\n"
                             "while [ $(date +%s) -lt $end ] && [ ! -e \"$OUT.looked\" ]; do sleep 0.1; done\n"
                             "kill -TERM $pid\n"
                             "end=$(( $(date +%s) + 60 ))\n"
                             "while [ $(date +%s) -lt $end ] && kill -0 $pid 2>/dev/null; do sleep 0.1; done\n"
                             "if kill -0 $pid 2>/dev/null; then kill -KILL $pid; fi\n"
                             "wait $pid; echo \"window=$found status=$?\" >\"$OUT\"\n";
    // Dropping QT_QPA_PLATFORM keeps an offscreen setting of the test run from reaching the
    // program, which would then open no X window. HOME and the support root point into the
    // temporary folder, and -a lets xvfb-run pick a free display number.
    const std::string command = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u DISPLAY -u QT_QPA_PLATFORM HOME='" +
                                home.path().string() + "' HALVORN_SUPPORT_ROOT='" + support.string() + "' APP='" + app +
                                "' OUT='" + out.string() + "' xvfb-run -a sh '" + script.string() + "' >/dev/null 2>&1";
    int scriptStatus = -1;
    // std::system blocks until the script ends, so it runs on its own thread while this one looks
    // at the window. The status may be read only after the join.
    std::thread run([&] { scriptStatus = std::system(command.c_str()); });
    // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
    // would terminate the process. Declared after the thread, this object is destroyed before it:
    // it writes the file the script waits for, then joins.
    struct Joiner {
        std::thread& thread;
        std::filesystem::path looked;
        ~Joiner() {
            std::ofstream(looked) << "done\n";
            if (thread.joinable()) thread.join();
        }
    } joiner{run, out.string() + ".looked"};

    const std::filesystem::path where = out.string() + ".display";
    // 30 s longer than the script's wait for the window, which leaves time for the X server to
    // start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(where) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(std::filesystem::exists(where)) << "xvfb-run never ran the program";
    const std::string display = fileText(where);
    const std::string name = display.substr(0, display.find('\n'));
    const std::string authority = display.substr(display.find('\n') + 1);
    // Must come before xcb_connect, which reads the authority file's path from the environment.
    if (!authority.empty()) ::setenv("XAUTHORITY", authority.c_str(), 1);
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    // xcb_connect does not report failure with a null pointer; the error has to be asked for.
    ASSERT_FALSE(xcb_connection_has_error(connection)) << name;
    const auto window = windowNamed(connection, "Halvorn Duro");
    // The ASSERT below leaves the function, so the connection is closed first.
    if (!window) xcb_disconnect(connection);
    ASSERT_TRUE(window) << "no window appeared";

    // The preview moves: two looks a moment apart differ (a generous bound ends the wait).
    QImage first;
    QImage later;
    bool moved = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!moved && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        later = grabWindow(connection, *window);
        // Each new look is compared with the first one, not with the look before it, and any
        // differing pixel counts as movement.
        if (!first.isNull() && !later.isNull() && first.size() == later.size() && meanDifference(first, later) > 0) {
            moved = true;
        }
        // Set after the comparison, so a look is never compared with itself; a failed grab leaves
        // it null and the next round tries again.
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
    // Given the size of the grabbed window, so that the heading is laid out at the same width.
    reference.resize(later.size());
    reference.show();
    const QImage drawn = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRect heading;
    for (auto* label : reference.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Halvorn Zodevu Rez")) heading = QRect(label->mapTo(&reference, QPoint(0, 0)), label->size());
    }
    ASSERT_FALSE(heading.isEmpty());
    double closest = 1;
    // Slides the heading's rectangle over the window in steps of one pixel and keeps the best
    // match. Positions reaching past the top or bottom edge are skipped, because QImage::copy
    // would fill the missing part with blank pixels.
    for (int dy = -10; dy <= 60; ++dy) {
        const QRect there = heading.translated(0, dy);
        if (there.top() < 0 || there.bottom() >= later.height()) continue;
        closest = std::min(closest, meanDifference(later.copy(there), drawn.copy(heading)));
    }
    // 0.005 is about 1.3 of 255 levels per channel on average. If no position could be tried,
    // closest is still 1 and the check fails.
    EXPECT_LT(closest, 0.005) << "the window does not show the heading \"Halvorn Zodevu Rez\"";

    // SIGTERM ends it through the orderly quit with status 0.
    std::ofstream(out.string() + ".looked") << "done\n";
    // Both the script's status and the result file are complete only after this join.
    run.join();
    EXPECT_EQ(scriptStatus, 0);
    // The status is the program's own, passed on by the shell's wait. A program killed by an
    // unhandled SIGTERM would give 143, and one that needed SIGKILL 137.
    EXPECT_EQ(fileText(out), "window=1 status=0");
    // No models: nothing was made in the support folder.
    std::vector<std::string> made;
    // The directory iterator throws on a missing folder, and a missing folder is a pass here.
    if (std::filesystem::exists(support)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(support)) made.push_back(entry.path().string());
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(made.empty()) << made.front();
}

}  // namespace
}  // namespace kw::app
