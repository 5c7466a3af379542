#pragma once

#include "Foundation/Error.hpp"

#include <filesystem>
#include <string>

namespace kw {

class LauncherWorkspaceError : public Error {
public:
    enum class Kind { message };

    static LauncherWorkspaceError message(std::string text);

    Kind kind() const { return Kind::message; }
    const std::string& text() const { return text_; }

    bool operator==(const LauncherWorkspaceError& other) const { return text_ == other.text_; }

private:
    explicit LauncherWorkspaceError(std::string text);
    std::string text_;
};

class LauncherWorkspace {
public:
    // "The path leaves this launcher's environment. The operation was stopped."
    static constexpr const char* leavesEnvironmentMessage =
        "The path leaves this launcher's environment. The operation was stopped.";

    // The candidate, standardised, when its path lies strictly beneath `base` both before and
    // after symbolic links are resolved (in both) and holds no NUL; else throws
    // LauncherWorkspaceError. The candidate need not exist. Blocking (reads links); any thread.
    static std::filesystem::path checked(const std::filesystem::path& candidate, const std::filesystem::path& beneath);
};

} // namespace kw
