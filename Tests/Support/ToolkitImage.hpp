#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kw::test {

// Writes a property list holding one dictionary of string values, in the binary format.
void writeBinaryPropertyList(const std::filesystem::path& file, const std::string& key, const std::string& value);

// Lays out a Game Porting Toolkit library folder ("lib") at `lib`: external/D3DMetal.framework
// (its binary D3DMetal and a binary Info.plist with `version`, when given),
// external/libd3dshared.dylib, the four Windows graphics modules (64-bit x86 PE images) and the
// four Unix-side modules.
void writeToolkitLibrary(const std::filesystem::path& lib, const std::optional<std::string>& version);

// Makes a disk image (an ISO 9660 image with Rock Ridge and Joliet names, which the image layer
// opens like a DMG) of the folder `contents`, at `image`.
void makeDiskImage(const std::filesystem::path& contents, const std::filesystem::path& image);

} // namespace kw::test
