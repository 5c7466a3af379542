#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kw {

// Judges the members of an engine archive from its verbose tar listing (`tar -tvJf` with literal
// quoting), one line at a time as the listing streams, so that a listing of any length is judged
// in full. A member is refused when its name (or a link's target) is absolute, has a ".."
// component, names the Game Porting Toolkit, when a symbolic link points outside the archive, or
// when a member lies beneath an earlier symbolic link. A line that cannot be read as a listing
// line is refused too: what cannot be judged is not installed.
class EngineArchiveMemberCheck {
public:
    // Feeds one listing line (without its line end). After the first refusal, lines are ignored.
    void addLine(std::string_view line);

    // The first refused line, as listed.
    const std::optional<std::string>& refusal() const { return refusal_; }
    std::size_t memberCount() const { return members_; }

    // The rules for one member name as tar prints it.
    static bool isAcceptableName(std::string_view name);

private:
    void refuse(std::string_view line);

    std::optional<std::string> refusal_;
    std::size_t members_ = 0;
    std::set<std::string> symbolicLinks_;
};

} // namespace kw
