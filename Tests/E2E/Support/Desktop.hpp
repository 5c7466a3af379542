#pragma once

#include "Support/TempDir.hpp"
#include "Support/XWindowWatcher.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kw::e2e {

// A desktop session of one road's own, as a person's session gives a program: an X server that
// checks authority (its display and authority file), a session bus with the accessibility bus a
// screen reader reads, and HOME, the support folder and XDG_RUNTIME_DIR in the road's own folder.
// Everything it started ends with it.
class Desktop {
public:
    explicit Desktop(const std::string& road);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    kw::test::XWindowWatcher& screen() { return screen_; }
    const std::filesystem::path& folder() const { return folder_.path(); }
    std::filesystem::path home() const { return folder() / "home"; }
    std::filesystem::path supportRoot() const { return home() / "support"; }
    // The accessibility bus's address (where the program's widgets are read and pressed).
    const std::string& accessibilityBus() const { return accessibilityBus_; }
    // NAME=value lines for a program of this session.
    std::vector<std::string> environment() const;
    // Types keys (X keysyms) as a keyboard does, through the server's XTest extension: for what a
    // screen reader cannot reach, as a popup's list.
    void typeKeys(const std::vector<unsigned long>& keysyms);
    // The screen as a PNG, for a failing road's report.
    void screenshot(const std::filesystem::path& png);
    // Asks the top-level windows named `name` to close as a window manager's close button does
    // (WM_DELETE_WINDOW), returning once the X server has delivered it; false when no such window
    // exists.
    bool closeWindow(const std::string& name);
    // Whether a top-level window named `name` is mapped now.
    bool windowShows(const std::string& name);

private:
    kw::test::TempDir folder_;
    // XDG_RUNTIME_DIR, short enough for the sockets made in it (a socket's path has 108 bytes).
    kw::test::TempDir runtime_;
    kw::test::XWindowWatcher screen_;
    std::string sessionBus_;
    std::string accessibilityBus_;
    pid_t busGroup_ = -1;
};

// Starts `program` with `arguments` and `environment` in a process group of its own, its output
// going to `output`; the pid (which is the group's id).
pid_t spawnInGroup(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::filesystem::path& output);

}  // namespace kw::e2e
