/*
 * Drives the program the way a person would, finding controls by accessible name and sending keys
 * where a popup cannot be reached that way. SetUp prepares the address and the desktop, and
 * start() must run before any step, because the steps go through the program's accessibility tree.
 * Steps that wait for something record a test failure with a full report and return false, and the
 * longer walks are chains of such steps that stop at the first false.
 */
#include "E2E/Support/Road.hpp"

#include "Support/MissingTool.hpp"
#include "Support/ThirtyTwoBit.hpp"

#include <cstdlib>
#include <thread>
#include <filesystem>

namespace kw::e2e {

namespace fs = std::filesystem;

void Road::SetUp() {
    for (const char* tool : {"Xvfb", "wine", "wineserver", "dbus-daemon", "osslsigncode"}) {
        if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0)
            KW_SKIP_FOR_MISSING_TOOL(std::string(tool) + " is needed");
    }
    // Checked by its full path because libexec is normally not on PATH, where the loop above
    // looks.
    if (!fs::exists("/usr/libexec/at-spi-bus-launcher")) KW_SKIP_FOR_MISSING_TOOL("at-spi2-core is needed");
    if (!fs::exists(Program::executable()) || !fs::exists(windowsFixture("steam-standin.exe")))
        KW_SKIP_FOR_MISSING_TOOL("the test program or the Windows fixtures were not built");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Lives as long as the road, so the origin given to the program in start() stays the one a
    // later LocalServer listens on.
    address_ = std::make_unique<ServerAddress>();
    desktop_ = std::make_unique<Desktop>(info ? info->name() : "road");
}

// The program refers to the desktop and goes first. The sweep needs the desktop's folder, so it
// comes before the desktop's end, and it also covers a road that never started a program.
// GoogleTest calls this after a skipped SetUp too, when the desktop may be null.
void Road::TearDown() {
    program_.reset();
    if (desktop_) endWineProcessesUnder(desktop_->folder());
    desktop_.reset();
    address_.reset();
}

Program& Road::start() {
    // The old program has to be gone before the new one is built. With the assignment alone, the
    // old destructor would run last and its sweep of the shared folder would kill the new
    // program's Wine processes. References from an earlier start() or ui() end here.
    program_.reset();
    program_ = std::make_unique<Program>(*desktop_, address_->origin());
    return *program_;
}

bool Road::press(const QString& name, std::chrono::milliseconds limit, const QString& role) {
    const auto node = ui().waitForEnabled(name, limit, role);
    if (!node) {
        ADD_FAILURE() << "no enabled \"" << name.toStdString() << "\" " << report("press " + name.toStdString());
        return false;
    }
    if (!ui().press(*node)) {
        ADD_FAILURE() << "\"" << name.toStdString() << "\" refused its action " << report("press " + name.toStdString());
        return false;
    }
    return true;
}

// A node that is missing or still disabled is looked for again every 250 ms, but a refused press
// ends the wait at once. The first look comes before the clock is checked, so a zero limit still
// tries once.
bool Road::pressWithin(const QString& container, const QString& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto node = ui().findWithin(container, name);
        if (node && node->enabled) {
            if (ui().press(*node)) return true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(250ms);
    }
    ADD_FAILURE() << "\"" << name.toStdString() << "\" in \"" << container.toStdString() << "\" could not be pressed "
                  << report("press " + name.toStdString());
    return false;
}

bool Road::type(const QString& name, const QString& text, std::chrono::milliseconds limit) {
    // The role keeps a label or button of the same name from being taken for the field.
    const auto node = ui().waitFor(name, limit, QStringLiteral("text"));
    if (node && ui().setText(*node, text)) return true;
    ADD_FAILURE() << "nothing to type into named \"" << name.toStdString() << "\" " << report("type " + name.toStdString());
    return false;
}

// Two controls are named "Add launcher": the first is told apart by its role, the one in the sheet
// by its container.
bool Road::addCustomLauncher(const QString& name) {
    if (!press(QStringLiteral("Add launcher"), 30s, QStringLiteral("push button"))) return false;
    // Six steps down from the first choice reach the seventh, so the number has to follow any
    // change in the choices offered.
    if (!chooseInAddPopover(6)) return false;  // the last: "Custom launcher…"
    if (!type(QStringLiteral("Launcher name"), name)) return false;
    return pressWithin(QStringLiteral("Add custom launcher"), QStringLiteral("Add launcher"));
}

bool Road::chooseExecutable(const QString& search) {
    if (!pressWithin(QStringLiteral("Manage launcher"), QStringLiteral("Options"))) return false;
    // The options popup opens with no item focused; the custom launcher's: "Choose installer…",
    // "Choose executable…".
    std::this_thread::sleep_for(1s);
    // X key symbols for Down, Down and Return. With nothing focused, the first Down lands on the
    // first item and the second on "Choose executable…".
    desktop_->typeKeys({0xff54, 0xff54, 0xff0d});
    if (!type(QStringLiteral("Search .exe files"), search)) return false;
    // Into the list, whose first match the keyboard's focus makes the current one.
    std::this_thread::sleep_for(500ms);
    desktop_->typeKeys({0xff09});
    return press(QStringLiteral("Use executable"), 30s);
}

// True means the keys were sent, not that the panel accepted the file; the caller has to wait for
// what follows from it.
bool Road::choose(const fs::path& file) {
    if (!type(QStringLiteral("File name:"), QString::fromStdString(file.string()))) return false;
    // Return in the file name field accepts the panel, as a person's Return does.
    std::this_thread::sleep_for(500ms);
    desktop_->typeKeys({0xff0d});
    return true;
}

bool Road::windowMapped(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Holds each mapped window whose name did not match, not just nameless ones. A window mapped
    // without a name and called "Battle.net" a moment later is found when the list is asked again.
    std::vector<uint32_t> unnamed;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto mapped = desktop_->screen().nextMap(1s);
        if (mapped && mapped->name == name) return true;
        if (mapped) unnamed.push_back(mapped->window);
        // Wine names a window after mapping it: those mapped earlier are asked again.
        for (const uint32_t window : unnamed)
            if (desktop_->screen().nameOf(window) == name) return true;
    }
    ADD_FAILURE() << "no window \"" << name << "\" was mapped " << report("window " + name);
    return false;
}

bool Road::shows(const QString& name, std::chrono::milliseconds limit, const QString& role) {
    if (ui().waitFor(name, limit, role)) return true;
    ADD_FAILURE() << "\"" << name.toStdString() << "\" never showed " << report("show " + name.toStdString());
    return false;
}

// Waiting for the good and the bad outcome together lets a failure end the wait at once instead of
// at the limit. If several names show in the same look, the order of the nodes decides, not the
// order of the names.
std::optional<QString> Road::firstOf(const std::vector<QString>& names, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& node : ui().showing())
            for (const QString& name : names)
                if (node.name == name) return name;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(250ms);
    }
    std::string list;
    for (const QString& name : names) list += " \"" + name.toStdString() + "\"";
    ADD_FAILURE() << "none of" << list << " showed " << report("wait for" + list);
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> Road::quit(std::chrono::milliseconds limit) {
    const auto item = ui().findAnywhere(QStringLiteral("Quit Halvorn Duro"));
    if (!item || !ui().press(*item)) {
        ADD_FAILURE() << "the Quit menu item could not be pressed " << report("quit");
        return std::nullopt;
    }
    // The clock starts once the menu item was pressed, so finding it does not count towards the
    // time returned.
    const auto started = std::chrono::steady_clock::now();
    const auto status = program_->waitForExit(limit);
    // The process is still running at this point; the Program destructor kills it, in TearDown or
    // at the next start().
    if (!status) {
        ADD_FAILURE() << "the program was still running " << limit.count() / 1000 << " s after the quit "
                      << report("quit");
        return std::nullopt;
    }
    // A non-zero status fails the test without ending the step: the time is still returned.
    EXPECT_EQ(*status, 0) << "the quit ended the program with status " << *status << "; it printed:\n"
                          << program_->printed();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

// Zero steps send only Return and take the first choice; one step sends Down and Return and takes
// the second. The count must not be negative, since the cast would turn it into a huge size. The
// result says only that the keys were sent.
bool Road::chooseInAddPopover(int steps) {
    // The popover opens with its first choice focused.
    std::this_thread::sleep_for(1s);
    constexpr unsigned long down = 0xff54;
    constexpr unsigned long enter = 0xff0d;
    std::vector<unsigned long> keys(static_cast<size_t>(steps), down);
    keys.push_back(enter);
    desktop_->typeKeys(keys);
    return true;
}

bool Road::walkSetup() {
    if (!press(QStringLiteral("Get started"), 120s)) return false;
    if (!press(QStringLiteral("Continue"), 60s)) return false;
    {
        // Listens before "Install" is pressed, so the first download is not refused. The block
        // ends it after the setup, which frees the address for a server the test opens later.
        LocalServer server(address());
        server.serveSetupInstallers(standIn("steam-standin.exe"));
        if (!press(QStringLiteral("Install"))) return false;
        // Under an emulator the main bottle's 32-bit half and Steam's 32-bit installer take that
        // long each beside other work.
        const auto after = firstOf({QStringLiteral("Skip for now"), QStringLiteral("Setup hit a snag")},
                                   test::thirtyTwoBitEmulated() ? 1800s : 900s);
        // An empty result also differs from the name, but firstOf has already reported it; only
        // the snag page needs a failure of its own.
        if (after != QStringLiteral("Skip for now")) {
            if (after) ADD_FAILURE() << "the setup failed " << report("setup");
            return false;
        }
    }
    if (!press(QStringLiteral("Skip for now"))) return false;
    return shows(QStringLiteral("Open Steam & Sign in"));
}

// Expects the sign-in page that walkSetup ends on, and leaves it only after the client has either
// opened or failed to.
bool Road::signIn() {
    if (!press(QStringLiteral("Open Steam & Sign in"))) return false;
    const auto signedIn = firstOf({QStringLiteral("Start playing"), QStringLiteral("Couldn't open Steam")}, 300s);
    if (signedIn != QStringLiteral("Start playing")) {
        if (signedIn) ADD_FAILURE() << "Steam did not open " << report("sign in");
        return false;
    }
    return press(QStringLiteral("Start playing"));
}

// The sign-in is not tried after a failed setup, so the report shows the step that broke and not
// its consequences.
bool Road::walkFirstRun() { return walkSetup() && signIn(); }

}  // namespace kw::e2e
