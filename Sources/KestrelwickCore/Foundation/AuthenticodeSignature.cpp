#include "Foundation/AuthenticodeSignature.hpp"

#include "Foundation/DownloadError.hpp"
#include "Foundation/ShellRunner.hpp"

#include <charconv>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace kw::AuthenticodeSignature {

namespace fs = std::filesystem;

std::optional<std::string> primarySignerOrganization(const std::string& verifyOutput) {
    const auto section = verifyOutput.find("Signer's certificate:");
    if (section == std::string::npos) return std::nullopt;
    const auto subject = verifyOutput.find("Subject:", section);
    if (subject == std::string::npos) return std::nullopt;
    auto end = verifyOutput.find('\n', subject);
    if (end == std::string::npos) end = verifyOutput.size();
    std::string text = verifyOutput.substr(subject + 8, end - subject - 8);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    text.erase(0, first);
    // The one-line form "/C=US/ST=.../O=Valve Corp./CN=...".
    if (text.empty() || text.front() != '/') return std::nullopt;
    std::vector<std::string> organisations;
    std::istringstream parts(text.substr(1));
    for (std::string part; std::getline(parts, part, '/');)
        if (part.rfind("O=", 0) == 0) organisations.push_back(part.substr(2));
    if (organisations.size() != 1 || organisations.front().empty()) return std::nullopt;
    return organisations.front();
}

bool takesIgnoreCdp(const std::string& versionOutput) {
    // "osslsigncode 2.5, using:" on its first line.
    const std::string name = "osslsigncode ";
    const std::string first = versionOutput.substr(0, versionOutput.find('\n'));
    if (first.rfind(name, 0) != 0) return false;
    const char* cursor = first.data() + name.size();
    const char* end = first.data() + first.size();
    int major = 0, minor = 0;
    auto [afterMajor, majorError] = std::from_chars(cursor, end, major);
    if (majorError != std::errc() || afterMajor == end || *afterMajor != '.') return false;
    auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, minor);
    if (minorError != std::errc()) return false;
    return major > 2 || (major == 2 && minor >= 8);
}

namespace {

// Whether `tool` takes "-ignore-cdp", from its own version line, asked once per tool path. A tool
// that does not answer is asked again next time, and meanwhile gets the command every version
// takes. The question runs confined as the check does: the tool at that path is the one that
// then reads the file, and what answers it may be no honest tool.
bool toolTakesIgnoreCdp(const fs::path& tool, double timeoutSeconds) {
    static std::mutex lock;
    static std::map<std::string, bool> answers;
    {
        std::lock_guard guard(lock);
        if (const auto known = answers.find(tool.string()); known != answers.end()) return known->second;
    }
    ShellResult result;
    try {
        result = ShellRunner::run(
            tool, {"--version"},
            {.timeoutSeconds = timeoutSeconds, .confined = true, .confinedView = std::vector<fs::path>{}});
    } catch (const ShellError&) {
        return false;
    }
    if (result.exitCode != 0) return false;
    const bool takes = takesIgnoreCdp(result.output);
    std::lock_guard guard(lock);
    answers[tool.string()] = takes;
    return takes;
}

} // namespace

void verify(const fs::path& givenFile, const fs::path& givenRoot, const fs::path& tool, double timeoutSeconds,
            const std::optional<std::string>& signerOrganization) {
    const std::string name = givenFile.filename().string();
    // The tool works in a file system of its own, where our working folder is not.
    std::error_code ignored;
    const fs::path file = fs::absolute(givenFile, ignored);
    const fs::path trustedRoot = fs::absolute(givenRoot, ignored);
    ShellResult result;
    try {
        // The time stamp chains to the same roots. Revocation lists are not fetched: the check
        // must work offline, and a network failure would otherwise refuse every installer. Tools
        // before 2.8 fetch none and refuse the option that says so (Debian 12's own is 2.5).
        std::vector<std::string> arguments{"verify", "-in", file.string(), "-CAfile", trustedRoot.string(),
                                           "-TSA-CAfile", trustedRoot.string()};
        if (toolTakesIgnoreCdp(tool, timeoutSeconds)) arguments.emplace_back("-ignore-cdp");
        // The tool parses a file from the network that nothing has vouched for yet, and its parsers
        // have had memory-corruption faults: it runs with no network and nothing it can write, and
        // sees of the person's files only the one under check and the trust anchors.
        result = ShellRunner::run(tool, arguments,
                                  {.timeoutSeconds = timeoutSeconds,
                                   .confined = true,
                                   .confinedView = std::vector<fs::path>{file, trustedRoot}});
    } catch (const ShellError& error) {
        throw DownloadError::invalidContent(name, "its signature could not be checked: " + error.description());
    }
    if (result.exitCode != 0)
        throw DownloadError::invalidContent(name, "it does not carry a valid signature from the expected publisher");
    if (signerOrganization && primarySignerOrganization(result.output) != *signerOrganization)
        throw DownloadError::invalidContent(name, "it is not signed by " + *signerOrganization);
}

} // namespace kw::AuthenticodeSignature
