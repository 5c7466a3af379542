#include "Engine/EngineArchiveMemberCheck.hpp"

#include "Foundation/AsciiText.hpp"

namespace kw {

std::vector<std::string> EngineArchiveMemberCheck::arguments(const std::string& archive) {
    std::vector<std::string> arguments = ArchiveEntryChecker::listingArguments();
    arguments.insert(arguments.end(), {"-J", "-f", archive});
    return arguments;
}

std::vector<std::string> EngineArchiveMemberCheck::extractionArguments(const std::string& archive,
                                                                      const std::string& folder) {
    // The listing's own options, with extraction in place of -t and without -P, which would let
    // tar write absolute names; owners are not restored.
    std::vector<std::string> arguments{"-xvv"};
    for (const std::string& option : ArchiveEntryChecker::listingArguments()) {
        if (option != "-tv" && option != "-P") arguments.push_back(option);
    }
    arguments.insert(arguments.end(), {"--no-same-owner", "-J", "-f", archive, "-C", folder});
    return arguments;
}

bool EngineArchiveMemberCheck::namesToolkit(std::string_view text) {
    const std::string lower = asciiLowercased(std::string(text));
    return lower.find("d3dmetal") != std::string::npos || lower.find("game porting toolkit") != std::string::npos ||
           lower.find("gptk") != std::string::npos;
}

void EngineArchiveMemberCheck::addLine(std::string_view line) {
    lastRegularFile_.reset();
    if (line.empty()) return;
    const bool accepted = checker_.addListingLine(line);
    if (refusal_) return;
    if (!accepted) {
        refusal_ = checker_.firstUnsafeEntry();
        return;
    }
    if (const auto entry = ArchiveEntryChecker::parseListingLine(line)) {
        if (namesToolkit(entry->path) || namesToolkit(entry->linkTarget)) refusal_ = entry->path;
        else if (entry->type == ArchiveEntry::Type::regularFile) lastRegularFile_ = entry->path;
    }
}

std::optional<std::string> EngineArchiveMemberCheck::finish() {
    // The first member refused while streaming; otherwise what only the whole tree shows (a link
    // that a later link turned outwards).
    if (refusal_) return refusal_;
    return checker_.finish();
}

} // namespace kw
