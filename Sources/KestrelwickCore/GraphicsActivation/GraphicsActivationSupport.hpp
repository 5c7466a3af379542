#pragma once

// Small file helpers shared by the files of this folder; private to it.

#include "GraphicsActivation/GraphicsStackActivator.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kw::GraphicsStackActivator::detail {

// Runs the testing hook, if any, at a step boundary of a change.
void stepBoundary(std::string_view step);

// Lexically normal form without a trailing separator ("." and ".." folded, links kept).
std::filesystem::path standardized(const std::filesystem::path& path);
// Standardised, then every symbolic link resolved as far as the path exists.
std::filesystem::path resolved(const std::filesystem::path& path);
// True when the resolved item lies strictly beneath the resolved root.
bool strictlyInside(const std::filesystem::path& item, const std::filesystem::path& root);

// Existence following links: a dangling link counts as absent.
bool itemExists(const std::filesystem::path& path);
// Existence of the entry itself: a dangling link counts as present.
bool entryExists(const std::filesystem::path& path);
// Size from the item's attributes (links followed); throws the file system's error.
int64_t fileSize(const std::filesystem::path& path);

std::string fileSHA256(const std::filesystem::path& file);
std::string readBytes(const std::filesystem::path& file);

// Atomic write of a record (temporary file, fsync, rename, fsync of the folder).
void writeAtomically(const std::filesystem::path& destination, const std::string& bytes);
// Removes one file or link and makes the removal durable. Throws the file system's error.
void removeDurably(const std::filesystem::path& path);
// fsync of a folder, so renames and removals inside it survive a power loss.
void syncFolder(const std::filesystem::path& folder);

// Removes temporary copies a killed process may have left beside destinations.
void sweepTemporaryCopies(const Bottle& bottle);

constexpr std::string_view system32Prefix = "drive_c/windows/system32/";
constexpr std::string_view syswow64Prefix = "drive_c/windows/syswow64/";

// "\" turned into "/" and lower-cased.
std::string foldedPath(std::string_view path);
bool isWellFormedDigest(std::string_view text);
std::string errorText(const std::exception& error);

} // namespace kw::GraphicsStackActivator::detail
