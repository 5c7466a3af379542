#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kw::test {

// A throw-away code-signing hierarchy for installer tests: one root and leaf certificates with
// the code-signing purpose for chosen subjects. Keys are made once per test program.
class CodeSigningRoot {
public:
    static const CodeSigningRoot& shared();
    // Over an existing root (its certificate and key in PEM); leaves are made in a folder of this
    // object's own. It has no other root.
    explicit CodeSigningRoot(const std::filesystem::path& rootPEM, const std::filesystem::path& rootKey);

    // PEM of the root; of a second root that signed nothing.
    std::filesystem::path root() const;
    std::filesystem::path otherRoot() const;

    // Signs `input` into `output` (osslsigncode, SHA-256) with a leaf under root() whose subject
    // names `organization` ("/O=<organization>/CN=<organization>").
    void sign(const std::filesystem::path& input, const std::filesystem::path& output,
              const std::string& organization) const;

    // The Windows fixture program `fixture` (<build>/windows-fixtures), padded past the size the
    // installers require of a download and signed as `organization`: the bytes a test serves as
    // an installer.
    std::string signedFixtureInstaller(const std::string& fixture, const std::string& organization) const;

private:
    CodeSigningRoot();
    std::filesystem::path leaf(const std::string& organization) const;
    std::filesystem::path dir_;
    std::filesystem::path rootPEM_;
    std::filesystem::path rootKey_;
    std::shared_ptr<void> ownedDir_;
};

} // namespace kw::test
