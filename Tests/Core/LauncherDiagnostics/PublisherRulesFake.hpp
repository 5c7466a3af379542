// Publisher client rules that answer from fixed tables and record what they were asked.
#pragma once

#include "LauncherDiagnostics/PublisherClientRules.hpp"

#include <string>
#include <vector>

namespace kw::test {

class RecordingPublisherRules final : public PublisherClientRules {
public:
    mutable std::vector<std::string> asked;

    std::vector<std::string> epicClientArguments() const override {
        asked.push_back("epic");
        return {"-SkipBuildPatchPrereq", "-nocefaccelpaint"};
    }
    std::vector<std::string> clientArguments(LauncherKind kind, const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments) const override {
        asked.push_back("arguments " + toString(kind) + " " + executable.filename().string());
        if (kind != LauncherKind::battlenet) return arguments;
        std::vector<std::string> out = {"--disable-gpu"};
        out.insert(out.end(), arguments.begin(), arguments.end());
        return out;
    }
    std::map<std::string, std::string> clientEnvironment(LauncherKind kind,
                                                         const std::filesystem::path& executable) const override {
        asked.push_back("environment " + toString(kind) + " " + executable.filename().string());
        if (kind != LauncherKind::battlenet) return {};
        return {{"WINE_SIMULATE_WRITECOPY", "1"}};
    }
};

} // namespace kw::test
