/*
 * Merges a profile's settings into INI files below the LocalAppData folder of a bottle. The apply
 * overload that takes a runtime asks Wine for that folder and hands the host path to the other
 * overload, which does the writing. That one validates the settings of the whole list first, then
 * takes the drops in order: split the path, walk or create its folders, read the file, run
 * mergeINI over the text and write only if the text changed. mergeINI works purely on text and
 * relies on validateSections having run before it.
 */
#include "Compatibility/ConfigDropApplier.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Wine/WineProcess.hpp"
#include "Wine/WinePrefixPaths.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace kw {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackupSuffix = ".halvorn-backup";

std::string describe(ConfigDropError::Kind kind, const std::string& detail) {
    switch (kind) {
    case ConfigDropError::Kind::unsafeRelativePath:
        return "The compatibility profile contains an unsafe LocalAppData path: " + detail;
    case ConfigDropError::Kind::symlinkInDestination:
        return "Refusing to follow a symbolic link while applying a compatibility setting: " + detail;
    case ConfigDropError::Kind::localAppDataUnavailable:
        return "Could not resolve the active Windows user's LocalAppData: " + detail;
    case ConfigDropError::Kind::unsafeSetting:
        return "The compatibility profile contains an unsafe configuration setting: " + detail;
    case ConfigDropError::Kind::unreadableExistingFile:
        return "Refusing to rewrite a configuration file that is not UTF-8 text: " + detail;
    }
    return detail;
}

using unicode::trimmingSpaces;

// Names arrive in the byte order of std::map; this gives the order in which new sections and keys
// are appended. The sort is stable, so names that compare equal keep their byte order and the
// output is the same on each run.
std::vector<std::string> sortedLocalized(std::vector<std::string> names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return unicode::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    return names;
}

// Expects a trimmed line. "[A]" is a header, but "[A] ; note" is not, because its last character
// is not "]".
bool isHeaderLine(const std::string& trimmed) {
    return !trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']';
}

// The drop's path as components below the root; refuses anything that could leave it.
std::vector<std::string> validatedComponents(const std::string& relativePath) {
    using Rule = relativepath::Rule;
    auto components = relativepath::pieces(
        relativePath, {.backslash = Rule::Backslash::separator, .controls = Rule::Controls::nulRefused});
    if (!components) throw ConfigDropError::unsafeRelativePath(relativePath);
    return std::move(*components);
}

// Uses symlink_status, which looks at the link itself, so a dangling link counts too. A missing
// path or a failed query gives false.
bool isSymbolicLink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// Lets cmd expand the variable inside the bottle and maps the answer to a host path. A start
// failure, a failed command, output without a drive path and a location outside drive_c/users all
// end as localAppDataUnavailable.
fs::path resolveActiveLocalAppData(const WineRuntime& runtime, const Bottle& bottle) {
    const WineProcess process{runtime, bottle, {}, {}, {}, SyncMode::automatic};
    ShellResult result;
    try {
        result = process.run({"cmd", "/d", "/s", "/c", "echo %LOCALAPPDATA%"}, {.drainGraceSeconds = 0.2, .timeoutSeconds = 15.0});
    } catch (const std::exception& error) {
        throw ConfigDropError::localAppDataUnavailable(error.what());
    }

    // Split at every line break Unicode knows, dropping empty lines.
    std::vector<std::string> lines;
    const std::string_view output = result.output;
    size_t lineStart = 0;
    // The index runs up to and including output.size(), so a last line without a line break is
    // still collected. Testing byte by byte is sound in UTF-8, since the lead bytes 0xC2 and 0xE2
    // cannot occur inside another character.
    for (size_t i = 0; i <= output.size();) {
        size_t breakLength = 0;
        if (i < output.size()) {
            const auto c = static_cast<unsigned char>(output[i]);
            if (c == '\r' && i + 1 < output.size() && output[i + 1] == '\n') breakLength = 2;
            else if (c == '\n' || c == '\v' || c == '\f' || c == '\r') breakLength = 1;
            else if (c == 0xC2 && i + 1 < output.size() && static_cast<unsigned char>(output[i + 1]) == 0x85)
                breakLength = 2;
            else if (c == 0xE2 && i + 2 < output.size() && static_cast<unsigned char>(output[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(output[i + 2]) == 0xA8 ||
                      static_cast<unsigned char>(output[i + 2]) == 0xA9))
                breakLength = 3;
            if (breakLength == 0) {
                ++i;
                continue;
            }
        }
        const std::string line = trimmingWhitespaceAndNewlines(output.substr(lineStart, i - lineStart));
        if (!line.empty()) lines.push_back(line);
        if (i == output.size()) break;
        i += breakLength;
        lineStart = i;
    }

    std::optional<std::string> drivePath;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string& text = *line;
        const bool letter = text.size() >= 3 && isAsciiLetter(text[0]);
        if (letter && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) {
            drivePath = text;
            break;
        }
    }
    const auto mapped = drivePath ? WinePrefixPaths::hostPath(*drivePath, bottle) : std::nullopt;
    if (!result.succeeded() || !mapped)
        throw ConfigDropError::localAppDataUnavailable(trimmingWhitespaceAndNewlines(result.output));

    std::error_code usersError, candidateError;
    // Both sides are resolved the same way, so links and ".." parts are gone before the text
    // comparison. weakly_canonical accepts a path whose last parts do not exist yet, which a fresh
    // bottle may have.
    const fs::path users = fs::weakly_canonical(bottle.prefix / "drive_c" / "users", usersError).lexically_normal();
    const fs::path candidate = fs::weakly_canonical(*mapped, candidateError).lexically_normal();
    std::string usersPath = users.string();
    // The closing slash makes the prefix test stop at a folder boundary: ".../users2/x" does not
    // pass for ".../users", and neither does the users folder itself.
    if (usersPath.empty() || usersPath.back() != '/') usersPath += '/';
    if (usersError || candidateError || !candidate.string().starts_with(usersPath))
        throw ConfigDropError::localAppDataUnavailable("Wine returned a location outside the bottle's user directory.");
    return candidate;
}

} // namespace

// The base class is built first and describe() reads detail there, so detail may be moved into the
// member only afterwards.
ConfigDropError::ConfigDropError(Kind kind, std::string detail)
    : Error(describe(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

ConfigDropError ConfigDropError::unsafeRelativePath(std::string relativePath) {
    return ConfigDropError(Kind::unsafeRelativePath, std::move(relativePath));
}
ConfigDropError ConfigDropError::symlinkInDestination(std::string path) {
    return ConfigDropError(Kind::symlinkInDestination, std::move(path));
}
ConfigDropError ConfigDropError::localAppDataUnavailable(std::string reason) {
    return ConfigDropError(Kind::localAppDataUnavailable, std::move(reason));
}
ConfigDropError ConfigDropError::unsafeSetting(std::string detail) {
    return ConfigDropError(Kind::unsafeSetting, std::move(detail));
}
ConfigDropError ConfigDropError::unreadableExistingFile(std::string path) {
    return ConfigDropError(Kind::unreadableExistingFile, std::move(path));
}

void ConfigDropApplier::validateSections(const Sections& sections) {
    const auto hasLineBreakOrNul = [](const std::string& text) {
        // The length 3 is given explicitly because the view would otherwise end at the NUL and not
        // search for it.
        return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    };
    for (const auto& [section, keys] : sections) {
        if (hasLineBreakOrNul(section) || section.find(']') != std::string::npos)
            throw ConfigDropError::unsafeSetting("section [" + section + "]");
        for (const auto& [key, value] : keys) {
            // A key must read back as itself: one with blanks at either end, or one the reader takes
            // for a comment or a section header, would never be found again and be added anew at
            // every launch.
            const std::string trimmedKey = trimmingSpaces(key);
            if (hasLineBreakOrNul(key) || key.find('=') != std::string::npos || trimmedKey != key || key.empty() ||
                key.starts_with("[") || key.starts_with(";") || key.starts_with("#"))
                throw ConfigDropError::unsafeSetting("key '" + key + "' in section [" + section + "]");
            if (hasLineBreakOrNul(value))
                throw ConfigDropError::unsafeSetting("value of '" + key + "' in section [" + section + "]");
        }
    }
}

// Splits the text into lines, edits that list section by section, then joins it again. For example
// "[S]\na=1\n" with S/a set to 2 gives "[S]\na=2\n".
std::string ConfigDropApplier::mergeINI(const std::string& text, const Sections& sections) {
    const std::string lineEnding = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const bool endsWithBreak = text.empty() || text.back() == '\n' || text.back() == '\r';

    std::vector<std::string> lines;
    {
        std::string normalized;
        normalized.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            // Drops the CR of a CRLF pair only; a CR standing alone stays part of its line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            normalized += text[i];
        }
        size_t start = 0;
        // Text that ends in a line break yields an empty last element: "a=1\n" becomes "a=1" and
        // "". Joining the list restores the final break from it.
        while (true) {
            const size_t newline = normalized.find('\n', start);
            lines.push_back(normalized.substr(start, newline == std::string::npos ? std::string::npos : newline - start));
            if (newline == std::string::npos) break;
            start = newline + 1;
        }
        // Empty text splits into one empty line; clearing it keeps a new file from starting with a
        // blank line.
        if (lines.size() == 1 && lines.front().empty()) lines.clear();
    }

    std::vector<std::string> sectionNames;
    for (const auto& entry : sections) sectionNames.push_back(entry.first);
    for (const auto& name : sortedLocalized(sectionNames)) {
        const std::string header = "[" + name + "]";
        size_t headerIndex = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            // The first matching header wins; a later section of the same name is not searched.
            if (unicode::equalIgnoringCase(trimmingSpaces(lines[i]), header)) {
                headerIndex = i;
                break;
            }
        }
        if (headerIndex == lines.size()) {
            // Puts a blank line before a new section unless the list already ends in an empty
            // element, as it does when the text ended in a line break.
            if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
            lines.push_back(header);
            headerIndex = lines.size() - 1;
        }

        const auto& keys = sections.at(name);
        std::vector<std::string> keyNames;
        for (const auto& entry : keys) keyNames.push_back(entry.first);
        for (const auto& key : sortedLocalized(keyNames)) {
            const std::string replacement = key + "=" + keys.at(key);
            // Looked up again for each key, because an insertion moves the next header down.
            // headerIndex stays valid, since lines are inserted only after it.
            size_t end = lines.size();
            for (size_t i = headerIndex + 1; i < lines.size(); ++i) {
                if (isHeaderLine(trimmingSpaces(lines[i]))) {
                    end = i;
                    break;
                }
            }
            bool replaced = false;
            for (size_t i = headerIndex + 1; i < end; ++i) {
                const std::string trimmed = trimmingSpaces(lines[i]);
                if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
                const size_t equals = trimmed.find('=');
                if (equals == std::string::npos) continue;
                // Only the first line with this key is rewritten, and the whole line is replaced:
                // "  Foo = 1" with key "foo" and value "2" becomes "foo=2", without the
                // indentation or an inline note.
                if (unicode::equalIgnoringCase(trimmingSpaces(std::string_view(trimmed).substr(0, equals)), key)) {
                    lines[i] = replacement;
                    replaced = true;
                    break;
                }
            }
            // Goes directly before the next header or at the end of the list. Since end moves
            // along, several new keys come out in sorted order.
            if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), replacement);
        }
    }

    std::string result;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result += lineEnding;
        result += lines[i];
    }
    // Needed when a line was added behind the empty last element, since the joined text then no
    // longer ends in a break. Empty text counts as ending in one, so a new file gets a final break
    // as well.
    if (endsWithBreak && !result.empty() && !result.ends_with(lineEnding)) result += lineEnding;
    return result;
}

void ConfigDropApplier::apply(const std::vector<CompatProfile::ConfigDrop>& drops, const fs::path& localAppData) {
    // A setting that could add lines or sections refuses the whole list before anything is written.
    for (const auto& drop : drops) validateSections(drop.sections);

    files::createFolders(localAppData);
    // Tested after the folder is created and before canonical(), which would resolve the link and
    // hide it. Only the last component is tested; links further up are resolved into base.
    if (isSymbolicLink(localAppData)) throw ConfigDropError::symlinkInDestination(localAppData.string());
    const fs::path base = files::canonical(localAppData).lexically_normal();
    std::string basePath = base.string();
    if (basePath.empty() || basePath.back() != '/') basePath += '/';

    for (const auto& drop : drops) {
        // Paths are checked drop by drop, unlike the settings, so an unsafe path in the second
        // drop is found after the first has been written.
        const auto components = validatedComponents(drop.relativePath);

        fs::path folder = base;
        // Covers the folders only and leaves out the file name. Each level is checked before the
        // next is created, so no folder is made through a link; a dangling link also counts as
        // existing here and is refused.
        for (size_t i = 0; i + 1 < components.size(); ++i) {
            folder /= components[i];
            std::error_code ec;
            const auto status = fs::symlink_status(folder, ec);
            if (fs::exists(status)) {
                if (fs::is_symlink(status)) throw ConfigDropError::symlinkInDestination(folder.string());
                if (!fs::is_directory(status)) throw ConfigDropError::unsafeRelativePath(drop.relativePath);
            } else {
                files::createFolder(folder);
            }
        }

        fs::path target = base;
        for (const auto& component : components) target /= component;
        target = target.lexically_normal();
        // A second barrier after the component check: the normalized path must still lie below
        // base. It also refuses a path without components, which would name base itself.
        if (!target.string().starts_with(basePath)) throw ConfigDropError::unsafeRelativePath(drop.relativePath);

        std::error_code ec;
        const auto linkStatus = fs::symlink_status(target, ec);
        const bool isLink = fs::is_symlink(linkStatus);
        if (isLink && fs::exists(fs::status(target, ec))) throw ConfigDropError::symlinkInDestination(target.string());
        // A dangling link does not count as a file: the write below replaces the link itself.
        const bool targetExists = fs::exists(linkStatus) && !isLink;

        std::string existing;
        // Mode 0644 for a new file; an existing file passes its own mode on to the rewritten file
        // and the backup.
        auto permissions = static_cast<unsigned>(fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
        if (targetExists) {
            existing = readFile(target);
            // UTF-16 files (common for INI) read as UTF-8 only by accident, through their NUL bytes.
            if (!unicode::isValidUTF8(existing) || existing.find('\0') != std::string::npos)
                throw ConfigDropError::unreadableExistingFile(target.string());
            permissions = static_cast<unsigned>(linkStatus.permissions() & fs::perms::mask);
        }

        const std::string merged = mergeINI(existing, drop.sections);
        // With nothing to change, neither the backup nor the file is touched, so repeated launches
        // leave a settled file alone. Mixed line endings do count as a change, because mergeINI
        // makes them uniform.
        if (merged == existing) continue;

        if (targetExists) {
            fs::path backup = target;
            // Appends to the file name instead of adding a path level: "Engine.ini" becomes
            // "Engine.ini.halvorn-backup".
            backup += kBackupSuffix;
            // Written once, never replaced: the first writer wins. A link there (dangling or not) or
            // anything but a file is no backup, and rewriting without one would lose the old content.
            const auto backupStatus = fs::symlink_status(backup, ec);
            if (fs::is_symlink(backupStatus)) throw ConfigDropError::symlinkInDestination(backup.string());
            if (fs::exists(backupStatus) && !fs::is_regular_file(backupStatus))
                throw ConfigDropError::unsafeRelativePath(drop.relativePath);
            // Comes before the write to target, so an exception here leaves the original file as
            // it was.
            if (!fs::exists(backupStatus)) writeFileExclusively(backup, existing, permissions);
        }
        writeFileAtomically(target, merged, permissions);
    }
}

void ConfigDropApplier::apply(const std::vector<CompatProfile::ConfigDrop>& drops, const WineRuntime& runtime,
                              const Bottle& bottle, const LineHandler& onLine) {
    // Returns before Wine is started, and without a report line.
    if (drops.empty()) return;
    for (const auto& drop : drops) validateSections(drop.sections); // refuse before Wine starts
    const fs::path localAppData = resolveActiveLocalAppData(runtime, bottle);
    apply(drops, localAppData);
    // Reached only when no drop threw. The number is the length of the list, including drops whose
    // file already had the settings.
    if (onLine) onLine("==> Applied " + std::to_string(drops.size()) + " verified per-title config setting(s).");
}

} // namespace kw
