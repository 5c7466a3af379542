#include "Bottles/LauncherUninstallActivity.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/DecimalText.hpp"
#include "Foundation/FilePaths.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Wine/WineRuntime.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/TextTrimming.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <system_error>

namespace kw::LauncherUninstallActivity {

namespace fs = std::filesystem;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Lines cut at "\n", empty ones dropped.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Splits at runs of whitespace into at most `maxParts` parts; leading whitespace gives no part and
// the last part is the rest of the line from the character after the separator that ended the
// part before it.
std::vector<std::string_view> splitWhitespace(std::string_view line, std::size_t maxParts) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < line.size()) {
        if (parts.size() + 1 == maxParts) {
            parts.push_back(line.substr(at));
            return parts;
        }
        if (isSpace(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && !isSpace(line[end])) ++end;
        parts.push_back(line.substr(at, end - at));
        at = end + 1; // the rest begins after this one separator
    }
    return parts;
}

// What splitWhitespace(line, 2) gives, held in place without a vector: it is asked of every line of the
// process table, several times a poll.
struct TwoParts {
    std::array<std::string_view, 2> parts;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::string_view operator[](std::size_t index) const { return parts[index]; }
};

TwoParts splitInTwo(std::string_view line) {
    TwoParts out;
    std::size_t at = 0;
    while (at < line.size() && isSpace(line[at])) ++at;
    if (at == line.size()) return out;
    std::size_t end = at;
    while (end < line.size() && !isSpace(line[end])) ++end;
    out.parts[out.count++] = line.substr(at, end - at);
    if (end + 1 < line.size()) out.parts[out.count++] = line.substr(end + 1);
    return out;
}

// A decimal Int32 with an optional sign, nothing else.
std::optional<int32_t> parseInt32(std::string_view text) {
    const auto value = parseDecimalInteger(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::array<std::string, 2> prefixForms(const Bottle& bottle) {
    return {standardized(bottle.prefix), resolvedOrStandardized(bottle.prefix)};
}

bool matchesScopedEnvironment(std::string_view line, const std::array<std::string, 2>& forms) {
    // Most lines name no prefix at all: they are told apart without making the needles.
    if (line.find("WINEPREFIX=") == std::string_view::npos) return false;
    for (const auto& form : forms) {
        const std::string needle = "WINEPREFIX=" + form;
        if (line.find(needle + " ") != std::string_view::npos) return true;
        if (line.size() >= needle.size() && line.substr(line.size() - needle.size()) == needle) return true;
    }
    return false;
}

std::optional<SessionIdentity> findSession(std::string_view environments, std::string_view commands,
                                           const Bottle& bottle, const std::vector<std::string>& servers) {
    const auto forms = prefixForms(bottle);
    std::set<int32_t> scoped;
    for (const auto line : lines(environments))
        if (matchesScopedEnvironment(line, forms))
            if (const auto pid = processID(line)) scoped.insert(*pid);

    std::optional<SessionIdentity> found;
    int count = 0;
    for (const auto line : lines(commands)) {
        const auto parts = splitWhitespace(line, 7);
        if (parts.size() != 7) continue;
        const auto pid = parseInt32(parts[0]);
        if (!pid || !scoped.count(*pid)) continue;
        const std::string_view command = trimmingAsciiBlanks(parts[6]);
        if (command.empty() || command.front() != '/') continue;
        const std::string path = resolvedOrStandardized(fs::path(std::string(command)));
        if (std::find(servers.begin(), servers.end(), path) == servers.end()) continue;
        std::string started;
        for (std::size_t i = 1; i <= 5; ++i) {
            if (i > 1) started += ' ';
            started += parts[i];
        }
        found = SessionIdentity{*pid, started};
        ++count;
    }
    return count == 1 ? found : std::nullopt;
}

} // namespace

void to_json(nlohmann::json& json, const SessionIdentity& identity) {
    json = nlohmann::json{{"pid", identity.pid}, {"startedAt", identity.startedAt}};
}

void from_json(const nlohmann::json& json, SessionIdentity& identity) {
    identity.pid = jsoncoding::asInt32(jsoncoding::requiredValue(json, "pid"), "pid");
    identity.startedAt = jsoncoding::requiredString(json, "startedAt");
}

std::optional<int32_t> processID(std::string_view line) {
    const auto parts = splitInTwo(trimmingAsciiBlanks(line));
    if (parts.empty()) return std::nullopt;
    // The first field alone, whatever follows it.
    std::string_view first = parts[0];
    if (parts.size() == 1) first = trimmingAsciiBlanks(first);
    return parseInt32(first);
}

bool hasScopedEnvironment(std::string_view environmentScan, const Bottle& bottle) {
    const auto forms = prefixForms(bottle);
    for (const auto line : lines(environmentScan))
        if (matchesScopedEnvironment(line, forms)) return true;
    return false;
}

namespace {
// Whether a text holds "wine" or ".exe" in any case, without a copy: a name that holds neither is
// no Wine candidate, and most names on a machine are such.
bool mentionsWine(std::string_view text) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t at = 0; at + 4 <= text.size(); ++at) {
        const char a = lower(text[at]);
        if (a != '.' && a != 'w') continue;
        const char b = lower(text[at + 1]), c = lower(text[at + 2]), d = lower(text[at + 3]);
        if ((a == 'w' && b == 'i' && c == 'n' && d == 'e') || (a == '.' && b == 'e' && c == 'x' && d == 'e')) return true;
    }
    return false;
}
} // namespace

bool isWineCandidate(std::string_view name) {
    if (!mentionsWine(name)) return false;
    const std::string lower = asciiLowercased(std::string(name));
    std::string_view last = lower;
    // The last non-empty "/" piece; the whole name when there is none.
    std::string_view rest = lower;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (const auto slash = rest.rfind('/'); slash != std::string_view::npos) last = rest.substr(slash + 1);
    else if (!rest.empty()) last = rest;
    static const std::array<std::string_view, 6> names = {"wine",   "wine64",     "wine-preloader",
                                                          "wine64-preloader", "wineserver", "wineboot"};
    if (last.find(".exe") != std::string_view::npos) return true;
    return std::find(names.begin(), names.end(), last) != names.end();
}

std::map<int32_t, std::vector<std::string>> parseOpenFileScan(std::string_view text) {
    std::map<int32_t, std::vector<std::string>> paths;
    std::optional<int32_t> current;
    for (const auto line : lines(text)) {
        if (line.front() == 'p') {
            current = parseInt32(line.substr(1));
        } else if (line.front() == 'n') {
            if (current) paths[*current].emplace_back(line.substr(1));
        }
    }
    return paths;
}

bool hasActivity(const std::optional<std::string>& processList, const Bottle& bottle, const OpenPathLookup& lookup) {
    if (!processList || trimmingAsciiBlanks(*processList).empty()) return true;
    const std::string root = resolvedOrStandardized(bottle.prefix);
    for (const auto line : lines(*processList)) {
        const auto parts = splitInTwo(line);
        if (parts.size() != 2 || parts[0].empty()) return true;
        const auto pid = parseInt32(parts[0]);
        if (!pid) return true;
        if (!isWineCandidate(parts[1])) continue;
        const auto paths = lookup(*pid);
        if (!paths) return true;
        for (const auto& path : *paths) {
            const std::string q = resolvedOrStandardized(fs::path(path));
            if (q == root || (q.size() > root.size() && q.compare(0, root.size(), root) == 0 && q[root.size()] == '/'))
                return true;
        }
    }
    return false;
}

std::optional<SessionIdentity> wineSession(std::string_view environmentScan, std::string_view sessionScan,
                                           const Bottle& bottle, const fs::path& server) {
    return findSession(environmentScan, sessionScan, bottle, {resolvedOrStandardized(server)});
}

bool isActive(const Bottle& bottle) { return isActive(bottle, ProcessFacts::system()); }

bool isActive(const Bottle& bottle, ProcessFacts& facts, std::size_t tableReaders) {
    // Facts about Wine programs alone may know without a look at the table that the bottle's
    // server does not run, and so no Wine program of the bottle does.
    if (!facts.mayRunWineIn(bottle.prefix)) return false;
    // Every process's environment (a program other than Wine that carries the bottle's
    // WINEPREFIX counts too) and names, from one pass over the table shared with the other
    // questions asked at the same moment; of the environments only those that name some prefix,
    // and of the names only those that may be Wine's or are in an unusual form, are looked at:
    // a plain line of a program that cannot be Wine decides nothing below.
    const auto table = facts.prefixTable(tableReaders);
    if (!table || !table->scans().environments) return true;
    // A process whose environment names the bottle settles it in one scan.
    const auto forms = prefixForms(bottle);
    for (const auto line : table->prefixLines())
        if (matchesScopedEnvironment(line, forms)) return true;
    if (!table->scans().names) return true;
    const auto& toRead = table->nameLinesToRead();
    // The prefix's server is alive: some program of the bottle is, whatever its environment says.
    // The server's name names Wine, so only such processes are looked at: a second look at every
    // process would cost as much as the pass itself.
    std::vector<int32_t> mayServe;
    for (const auto line : toRead)
        if (ProcessFacts::mayRunWine(line))
            if (const auto pid = processID(line)) mayServe.push_back(*pid);
    if (!mayServe.empty() && facts.hasPrefixServerAmong(bottle.prefix, mayServe)) return true;

    // Processes that carry another bottle's prefix are not ours, wherever they stand.
    std::set<int32_t> foreign;
    for (const auto line : table->prefixLines()) {
        if (line.find(" WINEPREFIX=") == std::string_view::npos || matchesScopedEnvironment(line, forms)) continue;
        if (const auto pid = processID(line)) foreign.insert(*pid);
    }
    const auto isForeign = [&](std::string_view line) {
        if (foreign.empty()) return false;
        const auto pid = processID(line);
        return pid && foreign.count(*pid) > 0;
    };

    // A table in which every process is another bottle's tells nothing of this one.
    const auto& plain = table->plainNamePids();
    std::size_t ownPlain = plain.size();
    for (const int32_t pid : foreign) {
        const auto [first, last] = std::equal_range(plain.begin(), plain.end(), pid);
        ownPlain -= static_cast<std::size_t>(last - first);
    }

    std::string processList;
    std::vector<int32_t> candidates;
    for (const auto line : toRead) {
        if (isForeign(line)) continue;
        if (!processList.empty()) processList += '\n';
        processList += line;
        if (!mentionsWine(line)) continue; // no candidate, and spared the split
        const auto parts = splitInTwo(line);
        if (parts.size() == 2 && isWineCandidate(parts[1]))
            if (const auto pid = parseInt32(parts[0])) candidates.push_back(*pid);
    }
    if (processList.empty()) return ownPlain == 0;
    if (candidates.size() > maximumCandidates) return true;
    std::map<int32_t, std::vector<std::string>> openPaths;
    if (!candidates.empty()) {
        const auto scan = facts.openFileScan(candidates);
        if (!scan) return true;
        openPaths = parseOpenFileScan(*scan);
    }
    // Only the lines read above: the plain ones hold no candidate and no unreadable line.
    return hasActivity(processList, bottle, [&](int32_t pid) -> std::optional<std::vector<std::string>> {
        if (const auto it = openPaths.find(pid); it != openPaths.end() && !it->second.empty()) return it->second;
        if (facts.hasExited(pid)) return std::vector<std::string>{};
        return std::nullopt;
    });
}

std::optional<SessionIdentity> wineSession(const Bottle& bottle, const WineRuntime& runtime) {
    return wineSession(bottle, runtime, ProcessFacts::system());
}

std::optional<SessionIdentity> wineSession(const Bottle& bottle, const WineRuntime& runtime, ProcessFacts& facts) {
    const auto server = runtime.wineserverBinary();
    if (!server) return std::nullopt;
    const auto environments = facts.environmentScan();
    if (!environments) return std::nullopt;
    const auto sessions = facts.sessionScan();
    if (!sessions) return std::nullopt;
    std::vector<std::string> servers;
    for (const auto& path : ProcessFacts::serverExecutables(*server)) servers.push_back(standardized(path));
    if (servers.empty()) servers.push_back(resolvedOrStandardized(*server));
    return findSession(*environments, *sessions, bottle, servers);
}

} // namespace kw::LauncherUninstallActivity
