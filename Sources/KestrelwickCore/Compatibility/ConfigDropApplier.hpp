#pragma once

#include "Values/Bottle.hpp"
#include "Compatibility/CompatProfile.hpp"
#include "Foundation/Error.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kw {

// A configuration drop that could not be applied. Each case carries one text; the description is
// a fixed prefix followed by it.
class ConfigDropError : public Error {
public:
    enum class Kind {
        unsafeRelativePath,       // the drop's relative path as the profile wrote it
        symlinkInDestination,     // the path of the link that was met
        localAppDataUnavailable,  // what went wrong
        unsafeSetting,            // the section, key or value that would break the INI structure
        unreadableExistingFile,   // the path of a file that is not UTF-8 text
    };

    static ConfigDropError unsafeRelativePath(std::string relativePath);
    static ConfigDropError symlinkInDestination(std::string path);
    static ConfigDropError localAppDataUnavailable(std::string reason);
    static ConfigDropError unsafeSetting(std::string detail);
    static ConfigDropError unreadableExistingFile(std::string path);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

    bool operator==(const ConfigDropError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    ConfigDropError(Kind kind, std::string detail);
    Kind kind_;
    std::string detail_;
};

// Writes a profile's configuration drops: settings merged into INI files below the Windows
// user's LocalAppData folder inside the bottle. Symbolic links on the way to a file are refused,
// a changed file keeps a one-time "<name>.halvorn-backup" copy, and each file is replaced
// atomically. Drops written before a failing one stay written. Blocking; caller's thread.
namespace ConfigDropApplier {

using Sections = std::map<std::string, std::map<std::string, std::string>>;
using LineHandler = std::function<void(const std::string&)>;

// Asks Wine in the bottle for %LOCALAPPDATA% (refusing a location outside drive_c/users), then
// applies the drops there and reports "==> Applied <n> verified per-title config setting(s).".
// An empty list starts nothing. Throws ConfigDropError, or the file system's error.
void apply(const std::vector<CompatProfile::ConfigDrop>& drops, const WineRuntime& runtime, const Bottle& bottle,
           const LineHandler& onLine = {});

// Applies the drops below `localAppData` (created when missing). Every drop's settings are
// checked before anything is written. Throws ConfigDropError, or the file system's error.
void apply(const std::vector<CompatProfile::ConfigDrop>& drops, const std::filesystem::path& localAppData);

// The text with the sections' keys set: existing keys are rewritten in place (matched ignoring
// case), missing ones are added at the end of their section, missing sections at the end. Other
// lines stay as they were; the line ending becomes uniform (CRLF when the text has any).
// Never fails; callers check the settings with validateSections first.
std::string mergeINI(const std::string& text, const Sections& sections);

// Refuses (unsafeSetting) CR, LF or NUL anywhere, "]" in a section name, "=" in a key and a key
// that begins with "[" (with a value ending in "]" its line would read as a section header):
// each would let a profile add lines or sections the drop does not name.
void validateSections(const Sections& sections);

} // namespace ConfigDropApplier

} // namespace kw
