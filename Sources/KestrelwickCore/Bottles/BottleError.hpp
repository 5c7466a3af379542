#pragma once

#include "Foundation/Error.hpp"

#include <string>

namespace kw {

// Failures of the bottle store, the runtime binding and its migration. description() is the
// sentence shown to the user.
class BottleError : public Error {
public:
    enum class Kind {
        invalidName,
        initializationFailed,
        notFound,
        unsafeDeletePath,
        runtimeNotExecutable,
        invalidRuntimeMetadata,
        runtimeAlreadyBound,
        runtimeMigrationRequiresIdleBottle,
        // The bottle's recorded wine executable is gone; nothing is substituted for it.
        staleRuntimeBinding,
        // A bottle with running Windows programs is never deleted.
        bottleInUse,
    };

    static BottleError invalidName(const std::string& name);
    static BottleError initializationFailed(const std::string& name, const std::string& detail);
    static BottleError notFound(const std::string& name);
    static BottleError unsafeDeletePath(const std::string& path);
    static BottleError runtimeNotExecutable(const std::string& path);
    static BottleError invalidRuntimeMetadata(const std::string& name, const std::string& path);
    static BottleError runtimeAlreadyBound(const std::string& name, const std::string& existing,
                                           const std::string& requested);
    static BottleError runtimeMigrationRequiresIdleBottle(const std::string& name);
    static BottleError staleRuntimeBinding(const std::string& name, const std::string& path);
    static BottleError bottleInUse(const std::string& name);

    Kind kind() const { return kind_; }
    // The bottle's name (empty for unsafeDeletePath and runtimeNotExecutable).
    const std::string& name() const { return name_; }
    // initializationFailed: the detail text.
    const std::string& detail() const { return detail_; }
    // unsafeDeletePath, runtimeNotExecutable, invalidRuntimeMetadata, staleRuntimeBinding: the path.
    const std::string& path() const { return path_; }
    // runtimeAlreadyBound: the recorded and the requested wine executable.
    const std::string& existing() const { return existing_; }
    const std::string& requested() const { return requested_; }

private:
    BottleError(Kind kind, const std::string& description);

    Kind kind_;
    std::string name_;
    std::string detail_;
    std::string path_;
    std::string existing_;
    std::string requested_;
};

} // namespace kw
