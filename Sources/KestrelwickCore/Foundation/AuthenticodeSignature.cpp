#include "Foundation/AuthenticodeSignature.hpp"

#include "Foundation/DownloadError.hpp"
#include "Foundation/ShellRunner.hpp"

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

void verify(const fs::path& file, const fs::path& trustedRoot, const fs::path& tool, double timeoutSeconds,
            const std::optional<std::string>& signerOrganization) {
    const std::string name = file.filename().string();
    ShellResult result;
    try {
        // The time stamp chains to the same roots. Revocation lists are not fetched: the check
        // must work offline, and a network failure would otherwise refuse every installer.
        result = ShellRunner::run(tool, {"verify", "-in", file.string(), "-CAfile", trustedRoot.string(), "-TSA-CAfile",
                                   trustedRoot.string(), "-ignore-cdp"}, {.timeoutSeconds = timeoutSeconds});
    } catch (const ShellError& error) {
        throw DownloadError::invalidContent(name, "its signature could not be checked: " + error.description());
    }
    if (result.exitCode != 0)
        throw DownloadError::invalidContent(name, "it does not carry a valid signature from the expected publisher");
    if (signerOrganization && primarySignerOrganization(result.output) != *signerOrganization)
        throw DownloadError::invalidContent(name, "it is not signed by " + *signerOrganization);
}

} // namespace kw::AuthenticodeSignature
