#pragma once

#include "Foundation/Error.hpp"
#include "Foundation/WindowsExecutableArchitecture.hpp"

#include <filesystem>
#include <string>

namespace kw {

// Reads only the MZ header and the COFF and optional-header fields of a Windows executable (at
// most 90 bytes, whatever the file's size) and tells its machine. Any doubt is a failure: a
// machine that does not pair with its optional-header magic is never guessed at.
namespace WindowsExecutableHeader {

class Failure : public Error {
public:
    enum class Kind { invalid };

    // "The architecture of <name> could not be verified from its Windows executable header."
    static Failure invalid(std::string name);

    Kind kind() const { return Kind::invalid; }
    // The file's last path component.
    const std::string& name() const { return name_; }

    bool operator==(const Failure& other) const { return name_ == other.name_; }

private:
    explicit Failure(std::string name);
    std::string name_;
};

// Throws Failure for a missing, non-regular or malformed file, or kw::FileError when the file
// cannot be examined, opened or read. Blocking; any thread.
WindowsExecutableArchitecture architecture(const std::filesystem::path& fileURL);

} // namespace WindowsExecutableHeader

} // namespace kw
