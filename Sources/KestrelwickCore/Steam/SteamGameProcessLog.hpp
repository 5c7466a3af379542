#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

enum class SteamGameProcessState { preparing, launcherRunning, gameRunning, exited, failed };

// "preparing", "launcherRunning", "gameRunning", "exited", "failed".
std::string toString(SteamGameProcessState state);
std::optional<SteamGameProcessState> parseSteamGameProcessState(std::string_view text);

// The processes of one Steam app seen in the client's game-process log after a byte offset.
struct SteamGameProcessSnapshot {
    int64_t appID = 0;
    SteamGameProcessState state = SteamGameProcessState::preparing;
    uint64_t startByteOffset = 0;
    uint64_t nextByteOffset = 0; // just past the last byte considered
    std::optional<std::string> launcherExecutable; // first launcher of the current run, as logged
    std::optional<int32_t> launcherProcessID;
    std::optional<std::string> gameExecutable; // most recent game process, as logged
    std::optional<int32_t> gameProcessID;
    std::optional<int32_t> exitCode;

    // "0x%08X" of a negative exit code's 32-bit pattern (a Windows exception such as 0xC0000005).
    std::optional<std::string> exceptionCode() const;

    bool operator==(const SteamGameProcessSnapshot&) const = default;
};

// Reader of logs/gameprocess_log.txt beside the client's steam.exe. Pure: each call replays the
// text after the offset from nothing. Blocking file reads; any thread.
namespace SteamGameProcessLog {

// At most this many bytes after the offset are considered in one call; nextByteOffset then tells
// where the considered bytes end. The client's log stays far below it; a larger file is no log.
inline constexpr uint64_t maximumChunk = 64ull * 1024 * 1024;

// Throws FileError when the file cannot be opened, sought or read.
SteamGameProcessSnapshot parse(const std::filesystem::path& file, uint64_t afterByteOffset, int64_t appID,
                               const std::optional<std::string>& primaryExecutable = std::nullopt);

// The same over the whole log held in memory; never throws.
SteamGameProcessSnapshot parse(std::string_view data, uint64_t afterByteOffset, int64_t appID,
                               const std::optional<std::string>& primaryExecutable = std::nullopt);

// "0x%08X" of the status's 32-bit pattern: -1 gives "0xFFFFFFFF".
std::string hexadecimalWindowsStatus(int32_t status);

} // namespace SteamGameProcessLog
} // namespace kw
