#pragma once

#include "Foundation/ArchiveEntryChecker.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Judges the members of an engine archive one listing line at a time as the listing streams, so
// that a listing of any length is judged in full. The shared archive checker refuses absolute
// names, "..", links that lead outside the archive (through earlier links too), writes through
// links and odd member kinds; on top of that an engine must not carry anything that names Apple's
// Game Porting Toolkit, which users import on their own.
class EngineArchiveMemberCheck {
public:
    // The listing command's arguments for an xz archive: tar <arguments()> <archive>.
    static std::vector<std::string> arguments(const std::string& archive);
    // Extraction into `folder` that lists every member in the same form as it goes (-xvv).
    static std::vector<std::string> extractionArguments(const std::string& archive, const std::string& folder);

    // Feeds one line of that listing. After the first refusal, lines are only counted.
    void addLine(std::string_view line);
    // After the last line: the first refused member as listed, none when every member is safe.
    std::optional<std::string> finish();

    std::size_t memberCount() const { return checker_.entryCount(); }
    // While extracting: the regular file the last line named, relative to the folder, when every
    // line so far passed (so no member before it made its path lead through a link).
    std::optional<std::string> regularFileOfLastLine() const { return lastRegularFile_; }

    // True when a member name or link text names the toolkit (any letter case).
    static bool namesToolkit(std::string_view text);

private:
    ArchiveEntryChecker checker_;
    std::optional<std::string> refusal_;
    std::optional<std::string> lastRegularFile_;
};

} // namespace kw
