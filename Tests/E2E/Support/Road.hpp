#pragma once

#include "E2E/Support/Desktop.hpp"
#include "E2E/Support/LocalServer.hpp"
#include "E2E/Support/Program.hpp"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::e2e {

using namespace std::chrono_literals;

// One road a person walks, in a desktop session of its own: the program is started, read and
// pressed by accessible names, and quit; whatever it left is ended when the road ends, failure
// or not. A step that does not come about fails the road with what showed, what the program
// printed and a screenshot.
class Road : public ::testing::Test {
protected:
    // The orderly quit's bound: the Steam client's graceful stop and its respawn watch.
    static constexpr auto quitBound = 20s + 8s;

    void SetUp() override;
    void TearDown() override;

    Desktop& desktop() { return *desktop_; }
    // Where the road's program downloads from: refused until a LocalServer listens there.
    const ServerAddress& address() { return *address_; }
    Program& start();
    Program& program() { return *program_; }
    Accessibility& ui() { return program_->ui(); }

    // Waits for an enabled node named `name` and presses it; false (with the failure reported)
    // when none came within `limit` or it refused.
    bool press(const QString& name, std::chrono::milliseconds limit = 60s, const QString& role = {});
    // The same for a node inside the showing node named `container` (a dialog).
    bool pressWithin(const QString& container, const QString& name, std::chrono::milliseconds limit = 60s);
    // Types `text` into the editable node named `name`; false (reported) when there is none.
    bool type(const QString& name, const QString& text, std::chrono::milliseconds limit = 30s);
    // Adds a custom launcher named `name` through "Add launcher" and its sheet.
    bool addCustomLauncher(const QString& name);
    // In the open launcher's "Manage launcher" sheet: "Options", "Choose executable…" and the one
    // discovered file that `search` finds, used.
    bool chooseExecutable(const QString& search);
    // Answers the open panel with `file`: its file name field and its accept button.
    bool choose(const std::filesystem::path& file);
    // Waits for a node named `name`; false (reported) when none came.
    bool shows(const QString& name, std::chrono::milliseconds limit = 60s, const QString& role = {});
    // The first of `names` to show within `limit`; none (reported) when none did.
    std::optional<QString> firstOf(const std::vector<QString>& names, std::chrono::milliseconds limit);
    // Waits for a top-level window named `name` to be mapped on the road's X server.
    bool windowMapped(const std::string& name, std::chrono::milliseconds limit);
    // Quits through the application menu as a person does; the time the process took to end
    // (none when it outlived `limit` and was killed).
    std::optional<std::chrono::milliseconds> quit(std::chrono::milliseconds limit = quitBound + 30s);
    // Wine processes of this road still alive (the process table: WINEPREFIX in the road's folder).
    std::vector<pid_t> wineLeft() { return wineProcessesUnder(desktop_->folder()); }
    std::string report(const std::string& step) { return program_ ? program_->report(step) : step; }

    // The add-launcher popover's `steps`-th choice below the first (Epic Games), by the keyboard:
    // a popup's list is not among the windows a screen reader is given.
    bool chooseInAddPopover(int steps);

    // The first run as a new person walks it, up to the library: welcome, system check, the
    // one-time setup against the local server, the stand-in Steam client's sign-in. The support
    // folder then holds a whole setup with the client signed in. False (reported) on failure.
    bool walkFirstRun();
    // The same up to the sign-in page, the setup done ("Open Steam & Sign in" showing).
    bool walkSetup();
    // The sign-in page's "Open Steam & Sign in" until the flow's end and the library.
    bool signIn();

    // From now on the road takes the stand-ins' 32-bit builds (windows-fixtures/x86), as the real
    // installers, clients and many games are; a road calls it only where 32-bit programs run.
    void useThirtyTwoBitStandIns() { standIns_ = "x86/"; }
    // The stand-in `name` of the build the road takes, relative to windows-fixtures.
    std::string standIn(const std::string& name) const { return standIns_ + name; }
    bool thirtyTwoBit() const { return !standIns_.empty(); }

private:
    std::unique_ptr<ServerAddress> address_;
    std::string standIns_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<Program> program_;
};

}  // namespace kw::e2e
