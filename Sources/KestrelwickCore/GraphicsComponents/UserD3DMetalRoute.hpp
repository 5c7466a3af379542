#pragma once

#include "Foundation/Error.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kw {

// The validated route of a game's executables to the user's own imported D3DMetal: the toolkit
// files it relies on (hashed), the environment and library folder a Wine process needs for it,
// and a fingerprint that changes whenever any of these inputs changes.
struct UserD3DMetalRoute {
    class RouteError : public Error {
    public:
        enum class Kind { invalidImport, invalidExecutable, notImported };

        // "The imported Apple D3DMetal files failed verification: <detail>"
        static RouteError invalidImport(std::string detail);
        // "D3DMetal needs an exact executable basename; '<name>' is not safe."
        static RouteError invalidExecutable(std::string name);
        // "Apple D3DMetal is not imported. Import your own Game Porting Toolkit DMG in Halvorn settings first."
        static RouteError notImported();

        Kind kind() const { return kind_; }
        // invalidImport: the detail; invalidExecutable: the name as the caller gave it.
        const std::string& value() const { return value_; }

        bool operator==(const RouteError& other) const { return kind_ == other.kind_ && value_ == other.value_; }

    private:
        RouteError(Kind kind, std::string value, const std::string& description);
        Kind kind_;
        std::string value_;
    };

    // The existence test used on each verified file; empty means the real file system.
    using FileExists = std::function<bool(const std::filesystem::path&)>;

    std::string version;
    std::vector<std::string> executables;                   // normalised names, sorted case-insensitively
    std::map<std::string, std::string> trustedEnvironment;  // the five route variables
    std::vector<std::filesystem::path> trustedLibraryPaths; // the library folder's "external"
    std::string fingerprint;                                 // 64 lower-case hex digits
    std::filesystem::path importedLib;                      // standardised, links resolved
    std::map<std::string, std::string> fileHashes;          // relative path -> lower-case hex SHA-256

    // Relative to the imported library folder, in the order they are checked.
    static const std::vector<std::string>& verifiedFiles();

    // Reads the current import, checks that it lies in the support folder's GPTK folder and that
    // every verified file is present, non-empty and inside the library folder, and hashes them.
    // Throws RouteError; writes nothing. Blocking (reads ten files whole).
    static UserD3DMetalRoute resolve(const std::vector<std::string>& executables, const FileExists& fileExists = {});

    // Resolves again for the same executables and compares fingerprint, library and digests.
    bool isCurrent() const;

    bool operator==(const UserD3DMetalRoute&) const = default;
};

} // namespace kw
