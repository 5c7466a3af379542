#pragma once

// Which bottle a running process belongs to: the prefix its own environment names, and whether
// it is connected to the wineserver that serves a prefix. Pure reads that never throw; an answer
// that cannot be established is none, which is never proof of anything.

#include "Platform/ProcessFacts.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

namespace kw {

namespace ManagedGameProcessOwner {

inline constexpr std::size_t argumentBlockLimit = 1'048'576;

// The WINEPREFIX the process's environment names; none when absent, named twice, or not an
// absolute UTF-8 path of 1 to 1,024 bytes.
std::optional<std::filesystem::path> prefix(int32_t pid, ProcessFacts& facts = ProcessFacts::system());
// The same from the raw argument and environment block.
std::optional<std::filesystem::path> prefix(std::string_view block);

} // namespace ManagedGameProcessOwner

namespace ManagedGameSocketOwner {

using Socket = UnixSocket;

inline constexpr std::size_t candidateServerLimit = 128;

// The ids of a process listing ("<pid> <command path>" lines) whose command is a program of one
// of `serverNames` (the platform's wineserver names).
std::set<int32_t> serverPIDs(std::string_view listing, const std::set<std::string>& serverNames = {"wineserver"});

// True when some socket of `a` with both handles and a peer is mirrored by a socket of `b` that
// is not listening.
bool connected(const std::vector<Socket>& a, const std::vector<Socket>& b);

// True when the process is proven connected to the prefix's wineserver through one of the
// candidate servers; false when every candidate was examined and none is (a candidate that has
// ended, reaped or not, serves nobody and is passed over); none when that cannot be established
// (too many candidates, a fact of a live one that cannot be read, a reused process id).
std::optional<bool> belongs(int32_t pid, const std::filesystem::path& prefix, const std::set<int32_t>& servers,
                            ProcessFacts& facts = ProcessFacts::system());

} // namespace ManagedGameSocketOwner

} // namespace kw
