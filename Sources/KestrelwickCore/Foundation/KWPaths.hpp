#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The support folder: the one folder under which every piece of persistent data lives.
// Every path is computed afresh on each call (override, environment, platform folder); nothing
// is cached and nothing is created except by ensureAll(). Returned folders carry no trailing slash.
namespace kw::KWPaths {

// The process-wide root override; empty at start. When set it replaces the support root for every
// later call. Tests set it through kw::test::TempSupportRoot.
std::optional<std::filesystem::path> rootOverride();
void setRootOverride(std::optional<std::filesystem::path> root);

// The support root: the override, else HALVORN_SUPPORT_ROOT (see diagnosticRoot), else the
// platform's Application Support folder + "Kestrelwick". Never created here.
std::filesystem::path appSupport();

// HALVORN_SUPPORT_ROOT from `environment`, trimmed of white space and newlines, when it is an
// absolute path without NUL; standardized ("." and ".." resolved lexically, links kept).
std::optional<std::filesystem::path> diagnosticRoot(const std::map<std::string, std::string>& environment);

std::filesystem::path bottles();   // root/Bottles
std::filesystem::path runtime();   // root/Runtime
std::filesystem::path downloads(); // root/Downloads
std::filesystem::path updates();   // root/Updates
std::filesystem::path logs();      // root/Logs
std::filesystem::path profiles();  // root/Profiles
std::filesystem::path gptk();      // root/GPTK

// Creates the root and the seven folders, in that order, and returns the eight paths, root first.
// Throws FileError naming the first folder that cannot be created; the folders after it are not
// attempted.
std::vector<std::filesystem::path> ensureAll();

// A new process log's path: logs()/<name>-<UTC stamp>.log, the stamp like 2026-01-05T10-20-30Z.
// A "/" or NUL in the name becomes "_" so that the log stays inside Logs. Creates nothing.
std::filesystem::path logFile(const std::string& name);

// Deletes all but the `keep` newest ".log" entries of logs() (negative counts as 0). Hidden
// entries and other extensions are left alone. Never throws.
void pruneLogs(int keep);

} // namespace kw::KWPaths
