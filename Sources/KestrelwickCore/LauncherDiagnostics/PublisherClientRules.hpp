#pragma once

// What a launcher client's command takes from the publisher integrations: Epic's own client
// arguments and Battle.net's client arguments and variables. Passed in by whoever builds the
// command, so that these builders stay pure and below the integrations.

#include "Launchers/LauncherKind.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kw {

class PublisherClientRules {
public:
    virtual ~PublisherClientRules() = default;

    // Epic's client arguments with diagnostics off, software rendering and the GPU process out of
    // process.
    virtual std::vector<std::string> epicClientArguments() const = 0;
    // The kind's client arguments (Battle.net rewrites its own clients'; others pass unchanged).
    virtual std::vector<std::string> clientArguments(LauncherKind kind, const std::filesystem::path& executable,
                                                     const std::vector<std::string>& arguments) const = 0;
    // The kind's client variables (Battle.net's; empty for every other kind).
    virtual std::map<std::string, std::string> clientEnvironment(LauncherKind kind,
                                                                 const std::filesystem::path& executable) const = 0;
};

// The publishers' own rules: Epic's launch arguments and Battle.net's client arguments and
// variables.
std::shared_ptr<const PublisherClientRules> standardPublisherClientRules();

} // namespace kw
