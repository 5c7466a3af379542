/*
 * Tells which processes belong to a bottle and what program a command line runs, working on the
 * text of process scans that ProcessFacts supplies. bottleProcesses keeps the scan lines whose
 * environment names the bottle, has programOfCommand unwrap shells, emulators, Wine loaders and
 * start.exe down to the program behind them, and sorts the result with ownerOfProgram.
 * hasBottleProcess answers a narrower yes-or-no question: it picks candidates by name, then looks
 * for the bottle in their environments, and asks for open files only when that finds nothing. The
 * parsing helpers return views into the scanned text, so that text must outlive them.
 */
#include "Steam/BottleProcessScan.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AsciiText.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Steam/SteamClientFiles.hpp"
#include "Steam/SteamText.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kw {

namespace {

using steam_client_files::resolvedStandardized;

// Only `path` is resolved here; `root` must come resolved and without a trailing slash. The check
// for '/' right after the root keeps siblings apart: with root /b/main, /b/main/x lies inside and
// /b/main2/x does not.
bool liesInside(const std::string& path, const std::string& root) {
    const std::string candidate = resolvedStandardized(path).string();
    return candidate == root || (candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0 &&
                                 candidate[root.size()] == '/');
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedLeft(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return text;
}

// Empty when the text starts with a blank, so callers trim the left side first.
std::string_view firstWord(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end])) ++end;
    return text.substr(0, end);
}

std::string_view afterFirstWord(std::string_view text) { return trimmedLeft(text.substr(firstWord(text).size())); }

// Cuts at either kind of slash, since a scan mixes Windows paths with host paths.
std::string fileNameOf(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool hasSeparator(std::string_view word) { return word.find_first_of("\\/") != std::string_view::npos; }

// NAME=value, as the environment follows the command line in a scan line.
bool isAssignment(std::string_view word) {
    const auto equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0 || isAsciiDigit(word.front())) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                       [](char c) { return isAsciiAlphanumeric(c) || c == '_'; });
}

// The command line of a scan line, without the environment that follows it.
std::string_view withoutEnvironment(std::string_view command) {
    // Starts behind the first word, so the program itself is never taken for an assignment.
    // "game.exe -w A=1 B=2" is cut before A=1.
    std::size_t at = firstWord(command).size();
    while (at < command.size()) {
        while (at < command.size() && isBlank(command[at])) ++at;
        const auto word = firstWord(command.substr(at));
        if (word.empty()) break;
        if (isAssignment(word)) return command.substr(0, at);
        at += word.size();
    }
    return command;
}

// The shortest start of `text` that ends in ".exe" (any case) at the end of a word: a path that
// may hold spaces.
std::optional<std::string_view> executablePath(std::string_view text) {
    // Blanks inside the path do not stop the search. In "/x/Busy Tool.exe -w" the suffix starts at
    // 12 and a blank follows at 16, so the first 16 characters are returned; in "a.exe.bak" a dot
    // follows and the search goes on.
    for (std::size_t at = 0; at + 4 <= text.size(); ++at) {
        if (!asciiEqualIgnoringCase(text.substr(at, 4), ".exe")) continue;
        if (at + 4 == text.size() || isBlank(text[at + 4])) return text.substr(0, at + 4);
    }
    return std::nullopt;
}

// This and the next two tests compare exactly, so they need a lowercased file name without its
// folder.
bool isLoaderName(const std::string& lower) { return ProcessFacts::isWineLoader(lower) || lower == "wine32"; }

bool isServerName(const std::string& lower) {
    return lower == "wineserver" || lower == "wineserver32" || lower == "wineserver64";
}

bool isShellName(const std::string& lower) {
    return lower == "sh" || lower == "bash" || lower == "dash" || lower == "zsh" || lower == "ksh";
}

// Bounds the recursion between programOf and startTarget. At this depth nothing is unwrapped any
// more and the command is named by its own first word or path.
constexpr int maximumDepth = 4;

std::string programOf(std::string_view command, int depth, bool givenToLoader);

// What `start` is asked to run: the path after /unix, or its first argument that is no option.
std::string startTarget(std::string_view arguments, int depth) {
    for (std::string_view rest = trimmedLeft(arguments); !rest.empty(); rest = afterFirstWord(rest)) {
        const auto word = firstWord(rest);
        // Must come before the test for a leading slash: the host path after /unix starts with one
        // too and would be skipped as an option.
        if (asciiEqualIgnoringCase(word, "/unix")) return programOf(afterFirstWord(rest), depth + 1, true);
        if (word.front() != '/') return programOf(rest, depth + 1, true);
        // Drops the option here and its folder in the loop's own step: "/d C:\x /wait game.exe"
        // goes on at "/wait", then reaches game.exe.
        if (asciiEqualIgnoringCase(word, "/d")) rest = afterFirstWord(rest); // its folder
    }
    return {};
}

std::string programOf(std::string_view command, int depth, bool givenToLoader) {
    command = trimmedLeft(command);
    const auto word = firstWord(command);
    if (word.empty()) return {};
    const auto rest = afterFirstWord(command);
    const std::string base = asciiLowercased(fileNameOf(word));
    if (depth < maximumDepth && isShellName(base)) {
        // A shell running one of Wine's wrapper scripts runs what the script runs.
        std::string_view script = rest;
        while (!script.empty() && script.front() == '-') script = afterFirstWord(script);
        if (script.empty()) return fileNameOf(word);
        const std::string scriptName = asciiLowercased(fileNameOf(firstWord(script)));
        // The script is parsed again as the command itself, so the next level sees the loader's
        // name and unwraps its arguments.
        if (isLoaderName(scriptName) || isServerName(scriptName)) return programOf(script, depth + 1, false);
        return fileNameOf(firstWord(script));
    }
    if (depth < maximumDepth && ProcessFacts::isEmulator(base) && !rest.empty()) return programOf(rest, depth + 1, false);
    // A loader without arguments falls through and is reported under its own name.
    if (depth < maximumDepth && isLoaderName(base) && !rest.empty()) return programOf(rest, depth + 1, true);

    std::string program;
    // Only a word with a folder is searched for ".exe"; a bare name stands as it is, so a path
    // among its arguments is not mistaken for the program.
    if (hasSeparator(word)) {
        const auto path = executablePath(command);
        program = fileNameOf(path ? *path : word);
    } else {
        program = std::string(word);
    }
    // Done before the start.exe test so that a bare `start` is recognised: "wine start /unix
    // /x/a.exe" becomes start.exe, then a.exe. Names with a dot, such as setup.msi, stay
    // unchanged.
    if (givenToLoader && program.find('.') == std::string::npos) program += ".exe";
    if (depth < maximumDepth && asciiLowercased(program) == "start.exe")
        if (auto target = startTarget(rest, depth); !target.empty()) return target;
    return program;
}

} // namespace

std::string programOfCommand(std::string_view command) {
    // The environment goes first because the ".exe" search reads the whole text: "/usr/bin/tool
    // A=/x/b.exe" would otherwise give b.exe instead of tool.
    return programOf(withoutEnvironment(trimmedLeft(command)), 0, false);
}

BottleProcess::Owner ownerOfProgram(std::string_view program) {
    static const std::set<std::string> wine = {
        "wine", "wine64", "wine32", "wine-preloader", "wine64-preloader", "wineserver", "wineserver32",
        "wineserver64", "wineboot.exe", "services.exe", "winedevice.exe", "plugplay.exe", "explorer.exe",
        "rpcss.exe", "svchost.exe", "conhost.exe", "start.exe", "rundll32.exe", "tabtip.exe",
        "winemenubuilder.exe", "winedbg.exe", "reg.exe", "regedit.exe", "sc.exe", "tasklist.exe", "mscorsvw.exe"};
    static const std::set<std::string> steam = {
        "steam.exe", "steamwebhelper.exe", "steamwebhelper_real.exe", "steamservice.exe", "steamerrorreporter.exe",
        "steamerrorreporter64.exe", "gldriverquery.exe", "gldriverquery64.exe", "vulkandriverquery.exe",
        "vulkandriverquery64.exe", "steamsysinfo.exe", "paneprobe.exe"};
    const std::string lower = asciiLowercased(std::string(program));
    if (wine.count(lower)) return BottleProcess::Owner::wine;
    if (steam.count(lower)) return BottleProcess::Owner::steam;
    return BottleProcess::Owner::other;
}

bool isWineSessionService(std::string_view program) {
    // Each name here is also in the wine set of ownerOfProgram; keep the two in step when adding
    // one.
    static const std::set<std::string> services = {"wineserver",  "wineserver32", "wineserver64",  "services.exe",
                                                   "svchost.exe", "rpcss.exe",    "plugplay.exe",  "winedevice.exe",
                                                   "explorer.exe"};
    return services.count(asciiLowercased(std::string(program))) > 0;
}

std::optional<std::vector<BottleProcess>> bottleProcesses(const Bottle& bottle, ProcessFacts& facts) {
    const auto environments = facts.environmentScan();
    // No result means the scan failed, which callers must tell apart from an empty list, a bottle
    // with no processes.
    if (!environments) return std::nullopt;
    std::vector<BottleProcess> out;
    for (const auto& line : SteamText::nonEmptyLines(*environments)) {
        const auto pid = LauncherUninstallActivity::processID(line);
        if (!pid || !LauncherUninstallActivity::hasScopedEnvironment(line, bottle)) continue;
        const std::string_view text = trimmedLeft(line);
        const std::string_view command = trimmedLeft(text.substr(firstWord(text).size()));
        // An empty command also gives an empty program, which is tested first below, so front() is
        // never called on an empty view.
        BottleProcess process{*pid, programOfCommand(command), BottleProcess::Owner::other};
        // "[name]": the command line could not be read, so the process cannot be told.
        const bool unreadable = process.program.empty() || command.front() == '[';
        if (unreadable) {
            // A process that ended after the scan would otherwise be listed as an unknown program.
            if (facts.hasExited(*pid)) continue;
            const auto close = command.find(']');
            // "[game.exe]" closes at 9, giving the 8 characters game.exe. The owner stays `other`
            // whatever the name in brackets says.
            if (!command.empty() && close != std::string_view::npos) process.program = command.substr(1, close - 1);
        } else {
            process.owner = ownerOfProgram(process.program);
        }
        if (process.program.empty()) process.program = "process " + std::to_string(*pid);
        out.push_back(std::move(process));
    }
    return out;
}

bool hasBottleProcess(const Bottle& bottle, ProcessFacts& facts, const std::function<bool(std::string_view)>& matches) {
    // The programs looked for are Wine's: none runs in a bottle whose server facts know not to run.
    if (!facts.mayRunWineIn(bottle.prefix)) return false;
    // The table shared with the other questions of the moment: every name, and of the
    // environments those that name a prefix, the only ones that can name this bottle.
    const auto table = facts.prefixTable(1);
    if (!table) return false;
    if (!table->scans().names) return false;
    // Only the names the shared table picked out: a program that plainly cannot be Wine's is
    // none that this question looks for, and the table has a line for every process on the machine.
    std::vector<int32_t> candidates;
    for (const auto line : table->nameLinesToRead()) {
        // Skips leading blanks, then finds the end of the process number: in "  412 steam.exe"
        // that is 5, and the name starts at 6.
        const auto space = line.find_first_of(" \t", line.find_first_not_of(" \t"));
        if (space == std::string_view::npos || !matches(line.substr(space + 1))) continue;
        if (const auto pid = LauncherUninstallActivity::processID(line)) candidates.push_back(*pid);
    }
    // Without a candidate the open-file scan is spared.
    if (candidates.empty()) return false;

    // Missing environments are no failure: the open files below can still place a candidate in the
    // bottle.
    if (table->scans().environments) {
        for (const auto line : table->prefixLines()) {
            const auto pid = LauncherUninstallActivity::processID(line);
            if (pid && std::find(candidates.begin(), candidates.end(), *pid) != candidates.end() &&
                LauncherUninstallActivity::hasScopedEnvironment(line, bottle))
                return true;
        }
    }

    // Reached when no candidate's environment named the bottle; the scan is limited to the
    // candidates.
    const auto openFiles = facts.openFileScan(candidates);
    if (!openFiles) return false;
    // Resolved the same way as the paths it is compared with. The trailing slash must go, or
    // liesInside would look for '/' one character too late: with "/b/main/" index 8 of "/b/main/x"
    // is 'x'.
    std::string root = resolvedStandardized(bottle.prefix).string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    for (const auto& [pid, paths] : LauncherUninstallActivity::parseOpenFileScan(*openFiles))
        for (const auto& path : paths)
            if (liesInside(path, root)) return true;
    return false;
}

} // namespace kw
