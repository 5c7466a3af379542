/*
 * Answers process scans from public text fields, which a test may change between two calls to play
 * a changing process table. No process is looked at.
 */
#pragma once

#include "Platform/ProcessFacts.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw::test {

// Process facts given as fixture text (none: the table cannot be read), counting the scans.
struct ScriptedProcessFacts : ProcessFacts {
    // An empty string is a scan that worked and found nothing; std::nullopt is a scan that failed.
    std::optional<std::string> environments = "";
    std::optional<std::string> names = "";
    std::optional<std::string> sessions = "";
    std::optional<std::string> openFiles = "";
    // Goes up with environmentScan alone; the other scans are not counted.
    int environmentScans = 0;

    std::optional<std::string> environmentScan() override {
        ++environmentScans;
        return environments;
    }
    std::optional<std::string> nameScan() override { return names; }
    std::optional<std::string> sessionScan() override { return sessions; }
    std::optional<std::string> openFileScan(const std::vector<int32_t>&) override { return openFiles; }
    bool hasExited(int32_t) override { return false; }
    bool hasPrefixServer(const std::filesystem::path&) override { return false; }
};

} // namespace kw::test
