#include "Wine/WineProcess.hpp"

#include "Wine/WineRuntimeCapabilityProbe.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/DecimalText.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Foundation/UUID.hpp"
#include "Foundation/WindowsExecutableHeader.hpp"
#include "Foundation/WindowsPathText.hpp"
#include "Platform/HostSessionEnvironment.hpp"
#include "Wine/WineSynchronization.hpp"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace fs = std::filesystem;

namespace kw {
namespace {

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::string> splitNonEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::optional<std::string> overrideName(const std::string& entry) {
    auto eq = entry.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return asciiLowercased(entry.substr(0, eq));
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

fs::path runtimeRoot(const fs::path& binDirectory) {
    fs::path bin = binDirectory.lexically_normal();
    if (!bin.has_filename()) bin = bin.parent_path();
    return bin.parent_path();
}

std::string wholeSeconds(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

} // namespace

// ---- WineProcessError -------------------------------------------------------------------

WineProcessError::WineProcessError(Kind kind, std::optional<SyncMode> mode, const std::string& description)
    : Error(description), kind_(kind), mode_(mode) {}

WineProcessError WineProcessError::unsupportedSynchronization(SyncMode mode) {
    return {Kind::unsupportedSynchronization, mode,
            "The selected Wine runtime cannot establish a validated " + toString(mode) +
                " session. Choose Automatic or a compatible runtime."};
}

WineProcessError WineProcessError::incompleteDXMTRoute() {
    return {Kind::incompleteDXMTRoute, std::nullopt,
            "The trusted DXMT route is incomplete; both its verified payload root and exact executable list are "
            "required."};
}

WineProcessError WineProcessError::unsupportedDXMTRoute() {
    return {Kind::unsupportedDXMTRoute, std::nullopt,
            "This Wine runtime does not contain Halvorn's per-executable DXMT loader capability."};
}

WineProcessError WineProcessError::conflictingTrustedGraphicsRoutes() {
    return {Kind::conflictingTrustedGraphicsRoutes, std::nullopt,
            "A process cannot be routed to DXMT and Apple D3DMetal at the same time."};
}

WineProcessError WineProcessError::thirtyTwoBitProgramUnavailable(const std::string& programName,
                                                                   WineThirtyTwoBit::Gap gap) {
    WineProcessError error{Kind::thirtyTwoBitProgramUnavailable, std::nullopt, WineThirtyTwoBit::refusal(programName, gap)};
    error.gap_ = gap;
    return error;
}

WineProcessError WineProcessError::thirtyTwoBitProgramUnavailable(const std::string& programName, const Bottle& bottle,
                                                                   const WineThirtyTwoBit::FillFailure& failure) {
    return {Kind::thirtyTwoBitProgramUnavailable, std::nullopt, WineThirtyTwoBit::refusal(programName, bottle, failure)};
}

// ---- Names ------------------------------------------------------------------------------

const std::set<std::string>& WineProcess::trustedGraphicsEnvironmentKeys() {
    static const std::set<std::string> keys = {
        "HALVORN_D3DMETAL_DLL_PATH",      "HALVORN_D3DMETAL_EXES",   "HALVORN_DXMT_DLL_PATH", "HALVORN_DXMT_EXES",
        "CX_APPLEGPTK_LIBD3DSHARED_PATH", "D3DMETAL_FRAMEWORK_PATH", "CX_LIBVULKAN",          "ROSETTA_ADVERTISE_AVX",
    };
    return keys;
}

const std::vector<std::string>& WineProcess::protectedEnvironmentNames() {
    static const std::vector<std::string> names = {
        "WINEPREFIX", "PATH", "WINEDLLPATH", "WINEMSYNC", "WINEESYNC", "WINEFSYNC",
        "HALVORN_D3DMETAL_DLL_PATH", "HALVORN_D3DMETAL_EXES", "HALVORN_DXMT_DLL_PATH", "HALVORN_DXMT_EXES",
        "CX_APPLEGPTK_LIBD3DSHARED_PATH", "D3DMETAL_FRAMEWORK_PATH", "CX_LIBVULKAN", "CX_ACTIVE_GRAPHICS_BACKEND",
        "ROSETTA_ADVERTISE_AVX",
        // Either would swap the server or loader the runtime was checked against.
        "WINESERVER", "WINELOADER",
    };
    return names;
}

const std::vector<std::string>& WineProcess::protectedEnvironmentPrefixes() {
    // The dynamic loaders of both platforms: a plan may never inject or redirect libraries.
    static const std::vector<std::string> prefixes = {"DYLD_", "LD_"};
    return prefixes;
}

bool WineProcess::isAcceptedExtraEnvironmentName(const std::string& name) {
    // An empty name, "=" or NUL would change which variable the entry really sets.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) return false;
    const std::string u = asciiUppercased(name);
    for (const auto& prefix : protectedEnvironmentPrefixes())
        if (startsWith(u, prefix)) return false;
    const auto& names = protectedEnvironmentNames();
    return std::find(names.begin(), names.end(), u) == names.end();
}

// ---- Helpers ----------------------------------------------------------------------------

std::string WineProcess::mergeDLLOverrideStrings(const std::string& base, const std::string& overlay) {
    const auto overlayEntries = splitNonEmpty(overlay, ';');
    std::set<std::string> overlayNames;
    for (const auto& entry : overlayEntries)
        if (auto name = overrideName(entry)) overlayNames.insert(*name);

    std::vector<std::string> merged;
    for (const auto& entry : splitNonEmpty(base, ';')) {
        auto name = overrideName(entry);
        if (!name || !overlayNames.count(*name)) merged.push_back(entry);
    }
    merged.insert(merged.end(), overlayEntries.begin(), overlayEntries.end());
    return join(merged, ";");
}

std::vector<std::string> WineProcess::canonicalTrustedLibraryDirectories(const std::vector<fs::path>& urls) {
    std::vector<std::string> out;
    for (const auto& url : urls) {
        if (url.empty()) continue;
        std::error_code ec;
        fs::path resolved = fs::canonical(url.lexically_normal(), ec);
        if (ec) continue; // missing
        std::string path = resolved.string();
        if (path.find(':') != std::string::npos) continue; // would split a ":" list
        if (!fs::is_directory(resolved, ec)) continue;
        if (std::find(out.begin(), out.end(), path) != out.end()) continue;
        out.push_back(path);
    }
    return out;
}

void WineProcess::applySessionSynchronization(const WineRuntime& runtime, SyncMode requested, Environment& env) {
    WineSynchronization::applySynchronizationVariables(requested, WineRuntimeCapabilityProbe::inspect(runtime),
                                                       runtime.kind == WineRuntime::Kind::crossover, env);
}

// ---- Locale -----------------------------------------------------------------------------

namespace {

constexpr const char* preferredLocale = "en_US.UTF-8";

// A plain locale name whose codeset is UTF-8 ("de_DE.UTF-8", "C.utf8", "sr_RS.UTF-8@latin").
bool namesUTF8Locale(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-' && c != '@') return false;
    const auto dot = name.find('.');
    if (dot == std::string::npos) return false;
    const std::string codeset = asciiLowercased(name.substr(dot + 1, name.find('@', dot) - dot - 1));
    return codeset == "utf-8" || codeset == "utf8";
}

#if !defined(__APPLE__)
bool localeIsInstalled(const std::string& name) {
    const locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (!locale) return false;
    ::freelocale(locale);
    return true;
}
#endif

} // namespace

std::string WineProcess::chooseUTF8Locale(const std::function<bool(const std::string&)>& isInstalled,
                                          const std::vector<std::string>& hostLocales) {
    if (isInstalled(preferredLocale)) return preferredLocale;
    for (const auto& name : hostLocales)
        if (namesUTF8Locale(name) && isInstalled(name)) return name;
    // Part of glibc itself since 2.35, and what Debian's images carry when nothing else is.
    return "C.UTF-8";
}

const std::string& WineProcess::utf8Locale() {
#if defined(__APPLE__)
    // Every macOS installation has it.
    static const std::string locale = preferredLocale;
#else
    // Asked once: the answer holds for the life of the process, and environment() is on every
    // Wine start. A function-local static is initialised once even with threads racing to it.
    static const std::string locale = [] {
        std::vector<std::string> host;
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
            if (const char* value = std::getenv(name)) host.emplace_back(value);
        return chooseUTF8Locale(localeIsInstalled, host);
    }();
#endif
    return locale;
}

// ---- Windows command lines --------------------------------------------------------------

std::size_t WineProcess::utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
    }
    return units;
}

std::string WineProcess::windowsPath(const Bottle& bottle, const fs::path& hostPath) {
    std::error_code error;
    fs::path driveC = fs::canonical(bottle.prefix / "dosdevices/c:", error);
    if (error) driveC = fs::weakly_canonical(bottle.prefix / "drive_c", error);
    const fs::path path = fs::weakly_canonical(hostPath.lexically_normal(), error);
    const fs::path& shown = error ? hostPath : path;
    if (!driveC.empty()) {
        const fs::path relative = shown.lexically_relative(driveC);
        if (!relative.empty() && *relative.begin() != ".." && relative.is_relative()) {
            std::string text = relative == "." ? std::string() : relative.string();
            std::replace(text.begin(), text.end(), '/', '\\');
            return "C:\\" + text;
        }
    }
    return windowspath::onDriveZ(shown.string());
}

namespace {

// One argument as Wine writes it into a command line.
std::string quotedArgument(const std::string& argument) {
    const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
    std::string out = quoted ? "\"" : "";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(quoted ? backslashes * 2 : backslashes, '\\');
    if (quoted) out += '"';
    return out;
}

} // namespace

std::string WineProcess::windowsCommandLine(const Bottle& bottle, const fs::path& program,
                                            const std::vector<std::string>& arguments) {
    std::string line = "\"" + windowsPath(bottle, program) + "\"";
    for (const auto& argument : arguments) line += " " + quotedArgument(argument);
    return line;
}

// ---- Environment ------------------------------------------------------------------------

namespace {

struct Variable {
    const char* name;
    const char* value;
};

// Set after the host names, as are LC_ALL and LANG (utf8Locale()), which always replace the host's.
constexpr Variable fixedValues[] = {
    {"WINEDEBUG", "-all"},
    {"CEF_DISABLE_SANDBOX", "1"},
    {"STEAM_DISABLE_CEF_SANDBOX", "1"},
    {"STEAM_RUNTIME", "0"},
    {"LC_TIME", "C"},
    {"LC_NUMERIC", "C"},
    {"WINE_FORCE_HTTP11", "1"},
    {"WINE_MAX_CONNECTIONS_PER_SERVER", "10"},
    {"WINE_ENABLE_SSL", "1"},
    {"MTL_DEBUG_LAYER", "0"},
    {"D3DM_VALIDATION", "0"},
};

// Set only when absent; the extra environment may replace or merge them later.
constexpr Variable defaultValues[] = {
    {"STEAM_CEF_COMMAND_LINE", "--no-sandbox --in-process-gpu --disable-gpu"},
    {"DOTNET_EnableWriteXorExecute", "0"},
    {"WINEDLLOVERRIDES", "mscoree=;mshtml=;bcrypt=b;ncrypt=b"},
};

} // namespace

WineProcess WineProcess::withoutWindows() const {
    WineProcess quiet = *this;
    // Merged by environment() like any other extra override, after what the caller asked for.
    auto found = std::find_if(quiet.extraEnvironment.begin(), quiet.extraEnvironment.end(),
                              [](const auto& entry) { return asciiUppercased(entry.first) == "WINEDLLOVERRIDES"; });
    if (found == quiet.extraEnvironment.end()) {
        quiet.extraEnvironment["WINEDLLOVERRIDES"] = windowlessDLLOverrides;
    } else {
        found->second = mergeDLLOverrideStrings(found->second, windowlessDLLOverrides);
    }
    return quiet;
}

WineProcess::Environment WineProcess::environment() const {
    Environment env;

    for (const char* name : platform::hostSessionEnvironmentNames())
        if (const char* value = std::getenv(name)) env[name] = value;

    env["WINEPREFIX"] = bottle.prefix.string();
    for (const auto& [name, value] : fixedValues) env[name] = value;
    env["LC_ALL"] = utf8Locale();
    env["LANG"] = utf8Locale();
    for (const auto& [name, value] : defaultValues) env.try_emplace(name, value);

    env["PATH"] = runtime.binDirectory.string() + ":/usr/bin:/bin:/usr/sbin:/sbin";

    std::vector<std::string> libraries = canonicalTrustedLibraryDirectories(trustedLibraryPaths);
    std::vector<std::string> frameworks;
    const fs::path root = runtimeRoot(runtime.binDirectory);
    for (const fs::path& folder : {root / "lib", root / "lib/external"}) {
        auto canonical = canonicalTrustedLibraryDirectories({folder});
        if (canonical.empty()) continue;
        const std::string& path = canonical.front();
        if (std::find(libraries.begin(), libraries.end(), path) == libraries.end()) libraries.push_back(path);
        if (fs::path(path).filename() == "external") frameworks.push_back(path);
    }
    if (!frameworks.empty()) env["DYLD_FALLBACK_FRAMEWORK_PATH"] = join(frameworks, ":");
    if (!libraries.empty()) env["DYLD_FALLBACK_LIBRARY_PATH"] = join(libraries, ":");

    for (const auto& [name, value] : extraEnvironment) {
        if (!isAcceptedExtraEnvironmentName(name)) continue;
        const std::string u = asciiUppercased(name);
        if (u == "WINEDLLOVERRIDES" && env.count("WINEDLLOVERRIDES")) {
            env["WINEDLLOVERRIDES"] = mergeDLLOverrideStrings(env["WINEDLLOVERRIDES"], value);
            continue;
        }
        env[name] = value;
    }

    const auto& trustedKeys = trustedGraphicsEnvironmentKeys();
    for (const auto& [name, value] : trustedEnvironment) {
        const std::string u = asciiUppercased(name);
        if (trustedKeys.count(u)) env[u] = value;
    }

    applySessionSynchronization(runtime, sessionSynchronization, env);
    return env;
}

// ---- Checks -----------------------------------------------------------------------------

void WineProcess::validateTrustedGraphicsRouteCapabilities() const {
    std::map<std::string, std::string> byUpper;
    for (const auto& [name, value] : trustedEnvironment) byUpper[asciiUppercased(name)] = value;
    auto isSet = [&](const char* name) {
        auto it = byUpper.find(name);
        return it != byUpper.end() && !trimmingWhitespaceAndNewlines(it->second).empty();
    };
    const bool dxmtPath = isSet("HALVORN_DXMT_DLL_PATH");
    const bool dxmtExes = isSet("HALVORN_DXMT_EXES");
    if (dxmtPath != dxmtExes) throw WineProcessError::incompleteDXMTRoute();
    if (!dxmtPath) return;
    if (isSet("HALVORN_D3DMETAL_DLL_PATH") || isSet("HALVORN_D3DMETAL_EXES"))
        throw WineProcessError::conflictingTrustedGraphicsRoutes();
    if (!WineRuntimeCapabilityProbe::inspect(runtime).supportsDXMTLoader) throw WineProcessError::unsupportedDXMTRoute();
}

void WineProcess::refuseUnrunnableThirtyTwoBitProgram(const fs::path& program, KeptFillFailure keptFillFailure) const {
    WindowsExecutableArchitecture architecture{};
    try {
        architecture = WindowsExecutableHeader::processArchitecture(program);
    } catch (const Error&) {
        return; // not a program whose header tells; Wine reports what it makes of it
    }
    if (architecture != WindowsExecutableArchitecture::x86) return;
    if (const auto gap = WineThirtyTwoBit::gap(runtime))
        throw WineProcessError::thirtyTwoBitProgramUnavailable(program.filename().string(), *gap);
    if (keptFillFailure == KeptFillFailure::fillStillToRun) return;
    // Wine would fail it for want of kernel32.dll; the person gets the update's failure instead.
    if (const auto failure = WineThirtyTwoBit::keptFillFailure(bottle))
        throw WineProcessError::thirtyTwoBitProgramUnavailable(program.filename().string(), bottle, *failure);
}

void WineProcess::checkBeforeStart(const std::vector<std::string>& arguments) const {
    if (!WineSynchronization::canResolve(sessionSynchronization, WineRuntimeCapabilityProbe::inspect(runtime)))
        throw WineProcessError::unsupportedSynchronization(sessionSynchronization);
    validateTrustedGraphicsRouteCapabilities();
    // Wine itself would fail such a program with a status code ("could not load kernel32.dll,
    // status c0000135") or, worse, start nothing and exit quietly; the user gets a sentence instead.
    if (const auto program = WineThirtyTwoBit::startedProgram(arguments)) refuseUnrunnableThirtyTwoBitProgram(*program);
}

// ---- Running ----------------------------------------------------------------------------

struct WineProcess::Start {
    std::vector<std::string> arguments;
    Environment environment;
    ShellRunOptions::ExitCodeReader readExitCode;
};

WineProcess::Start WineProcess::prepareStart(std::vector<std::string> arguments, const WineRunOptions& options) const {
    Start start{std::move(arguments), environment(), {}};
    if (!options.wholeExitCode || start.arguments.empty()) return start;
    const std::optional<fs::path> relay = KWResources::url("exitrelay.exe");
    if (!relay) return start;

    // The relay quotes the program's name as a direct start would and passes the rest of its own
    // command line on unchanged, so the program sees the same line; the relay's own line is that
    // one with its path in front, and must fit as well.
    std::vector<std::string> relayed{relay->string(), windowsPath(bottle, start.arguments.front())};
    relayed.insert(relayed.end(), start.arguments.begin() + 1, start.arguments.end());
    const std::vector<std::string> relayArguments(relayed.begin() + 1, relayed.end());
    if (utf16Length(windowsCommandLine(bottle, *relay, relayArguments)) > maximumCommandLineLength) return start;

    const fs::path result = files::temporaryFolder() / ("halvorn-exit-" + newUUIDString());
    start.arguments = std::move(relayed);
    start.environment["KW_EXIT_RELAY_RESULT"] = windowspath::onDriveZ(result.string());
    start.readExitCode = [result](int32_t status) {
        int32_t code = status;
        // The relay writes the code in decimal and a line feed; anything else leaves the 8-bit status.
        if (const auto text = readFileIfReadable(result, 32); text && text->ends_with('\n')) {
            const auto parsed = parseDecimalInteger(std::string_view(*text).substr(0, text->size() - 1));
            if (parsed && *parsed >= 0 && *parsed <= 0xFFFFFFFF)
                code = static_cast<int32_t>(static_cast<uint32_t>(*parsed));
        }
        std::error_code ignored;
        fs::remove(result, ignored);
        fs::remove(result.string() + ".partial", ignored);
        return code;
    };
    return start;
}

namespace {

// Hands one start's lines on to the caller, keeping back a turned-away line that comes first until
// the start's fate is known: when the program is started again, that start never ran and the line
// is not the program's. Lines come from the runner's reader thread.
class TurnedAwayLineGate {
public:
    explicit TurnedAwayLineGate(ShellRunOptions::LineHandler handler) : handler_(std::move(handler)) {}

    void operator()(const std::string& line) {
        std::lock_guard guard(lock_);
        if (!passing_ && !held_ && trimmingWhitespaceAndNewlines(line) == WineProcess::turnedAwayLine) {
            held_ = line;
            return;
        }
        passing_ = true;
        if (held_) handler_(*std::exchange(held_, std::nullopt));
        handler_(line);
    }

    // The start's result stands: a line kept back is handed on after all.
    void release() {
        std::lock_guard guard(lock_);
        if (held_) handler_(*std::exchange(held_, std::nullopt));
    }

private:
    std::mutex lock_;
    ShellRunOptions::LineHandler handler_;
    std::optional<std::string> held_;
    bool passing_ = false;
};

} // namespace

bool WineProcess::turnedAwayByExitingServer(const ShellResult& result) {
    return result.exitCode != 0 && result.output.find(turnedAwayLine) != std::string::npos;
}

ShellResult WineProcess::run(const std::vector<std::string>& arguments, const WineRunOptions& options) const {
    checkBeforeStart(arguments);
    // Named once: a second start goes on in the first one's log.
    std::optional<fs::path> logFile;
    if (options.logName) logFile = KWPaths::logFile(*options.logName);
    std::shared_ptr<TurnedAwayLineGate> gate;
    const auto start = [&](bool again) {
        ShellRunOptions::LineHandler onLine;
        if (options.onLine) {
            gate = std::make_shared<TurnedAwayLineGate>(options.onLine);
            onLine = [current = gate](const std::string& line) { (*current)(line); };
        }
        return runOnce(arguments, options, logFile, onLine, again);
    };
    ShellResult result = start(false);
    // The server it met is on its way out; the program is started once more on a fresh one. A
    // server that will not go leaves the failure as it is.
    if (turnedAwayByExitingServer(result) && waitForWineserver(serverGoneSeconds, {}, options.isCancelled)) {
        if (options.beforeStartingAgain) options.beforeStartingAgain();
        result = start(true);
    }
    if (gate) gate->release();
    return result;
}

ShellResult WineProcess::runOnce(const std::vector<std::string>& arguments, const WineRunOptions& options,
                                 const std::optional<fs::path>& logFile, const ShellRunOptions::LineHandler& onLine,
                                 bool appendToLog) const {
    Start start = prepareStart(arguments, options);
    // The first program of a session starts the server and Wine's system processes (services,
    // winedevice, plugplay, explorer, rpcss…); they inherit its standard error and keep it for
    // seconds after it ended, so the end of its output is taken from its standard output. The
    // run may thus end while the session still winds down: callers that need the bottle idle
    // afterwards wait for its server.
    return ShellRunner::run(runtime.wineBinary, start.arguments,
                            {.environment = std::move(start.environment),
                             .currentDirectory = options.currentDirectory,
                             .logFile = logFile,
                             .appendToLog = appendToLog,
                             .onLine = onLine,
                             .drainGraceSeconds = options.drainGraceSeconds,
                             .errorsEndWithOutput = true,
                             .timeoutSeconds = options.timeoutSeconds,
                             .isCancelled = options.isCancelled,
                             .readExitCode = std::move(start.readExitCode)});
}

RunningProcess WineProcess::spawn(const std::vector<std::string>& arguments, uint64_t openFileLimit,
                                  WineRunOptions options) const {
    checkBeforeStart(arguments);
    std::optional<fs::path> logFile;
    if (options.logName) logFile = KWPaths::logFile(*options.logName);
    Start start = prepareStart(arguments, options);
    return ShellRunner::spawn(runtime.wineBinary, start.arguments,
                              {.environment = std::move(start.environment),
                               .currentDirectory = std::move(options.currentDirectory),
                               .logFile = std::move(logFile),
                               .onLine = std::move(options.onLine),
                               .openFileLimit = openFileLimit,
                               .onExit = std::move(options.onExit),
                               .readExitCode = std::move(start.readExitCode)});
}

bool WineProcess::waitForWineserver(double timeoutSeconds, LineHandler onLine, const CancellationCheck& isCancelled) const {
    if (isCancelled && isCancelled()) throw CancellationError();
    auto server = runtime.wineserverBinary();
    if (!server) return true; // nothing to wait for
    if (!(timeoutSeconds >= 0)) timeoutSeconds = 0; // NaN or negative: do not wait
    const std::string n = wholeSeconds(timeoutSeconds);
    if (onLine) onLine("==> Waiting for wineserver to settle (max " + n + "s)");

    // Its output is not wanted; past the deadline the runner stops it (SIGTERM, then SIGKILL)
    // and reaps it in the background while the caller goes on.
    const auto started = std::chrono::steady_clock::now();
    RunningProcess waiting;
    try {
        waiting = ShellRunner::spawn(*server, {"--wait"}, {.environment = environment(), .timeoutSeconds = timeoutSeconds});
    } catch (const ShellError&) {
        return false;
    }
    // Its status is not judged, but when it ended counts: an end at or past the deadline may be
    // the runner's own stop of it (on a slow start the runner's clock starts before our wait's),
    // which says nothing about the server having settled.
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    bool ended = false;
    if (isCancelled) {
        // In short turns, so that a cancellation is seen within 100 ms.
        for (double left = timeoutSeconds; !ended && left > 0; left = timeoutSeconds - elapsed()) {
            ended = waiting.waitFor(std::min(left, 0.1)).has_value();
            if (!ended && isCancelled()) {
                waiting.terminate();
                throw CancellationError();
            }
        }
        if (!ended) ended = waiting.waitFor(0).has_value();
    } else {
        ended = waiting.waitFor(timeoutSeconds).has_value();
    }
    if (ended && elapsed() < timeoutSeconds) return true;
    if (onLine) onLine("==> wineserver still busy after " + n + "s \xE2\x80\x94 continuing without full settle");
    return false;
}

void WineProcess::killWineserver(double timeoutSeconds) const {
    auto server = runtime.wineserverBinary();
    if (!server) return;
    try {
        ShellRunner::run(*server, {"-k"}, {.environment = environment(), .timeoutSeconds = timeoutSeconds});
    } catch (const std::exception&) {
        // Stopping is best effort; the caller goes on either way.
    }
}

} // namespace kw
