#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kw::app {

// An outside deployment tool holds this path while it replaces the application; a start during
// that time must not touch anything. The application only tests for the path, never creates or
// removes it, and the support-root override does not move it.
namespace DeployLock {

inline constexpr std::string_view message = "Halvorn Duro deployment is in progress; launch deferred.\n";
inline constexpr int exitStatus = 75;

// <Application Support>/Kestrelwick/Checkpoints/.app-deploy.lock; none without a home folder.
std::optional<std::filesystem::path> path();

// Anything at the path counts, a dangling symbolic link included (lstat, no link followed).
bool isHeld(const std::filesystem::path& lockPath);

// Called first in main(), before any Qt object exists: when the lock is held, writes `message`
// to standard error and ends the process at once with `exitStatus` (no exit handlers).
void exitIfHeld();

}  // namespace DeployLock
}  // namespace kw::app
