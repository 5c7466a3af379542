/*
 * Reads and changes a bottle's registry by running Wine's reg and regedit, with batched forms that
 * put many keys into one regedit run. Every command goes through run, which counts program starts
 * in started_ and renews the held session when a command has to be started again. Batched writes
 * build a text and pass it through importText; batched reads export batchRoot once and look the
 * keys up in the parsed sections, falling back to the base class for keys outside that root.
 * Holding a session is optional: commands work without one, and settle drops it before waiting for
 * the wineserver.
 */
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/LineCollector.hpp"
#include "Foundation/TemporaryFile.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "GraphicsRouting/HeldWineSession.hpp"
#include "Platform/ProcessFacts.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace kw {

namespace {

constexpr double commandTimeoutSeconds = 30.0;
// Named by its path: for a bare name Wine first starts start.exe to look the program up, one
// process more each time.
const std::string regedit = "C:\\windows\\regedit.exe";
constexpr double drainGraceSeconds = 0.05;

std::string detail(const ShellResult& result) {
    return "exit " + std::to_string(result.exitCode) + ": " + LineCollector::lastCharacters(result.output, 500);
}

bool isASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}


// The root itself does not count, and neither does a sibling whose name merely begins with the
// root's text, because the compared prefix ends in a backslash.
bool underBatchRoot(const std::string& key) {
    const std::string root = asciiLowercased(WineGraphicsExecutableRegistryBackend::batchRoot) + "\\";
    return asciiLowercased(key).starts_with(root);
}

// The result points into the caller's vector, so it is good only while that vector lives
// unchanged; nullptr means the export has no such key.
const RegistryExportText::Section* sectionFor(const std::vector<RegistryExportText::Section>& sections,
                                              const std::string& key) {
    for (const auto& section : sections)
        if (RegistryExportText::sameKey(section.key, key)) return &section;
    return nullptr;
}

} // namespace

WineGraphicsExecutableRegistryBackend::WineGraphicsExecutableRegistryBackend(WineProcess wine) : wine_(std::move(wine)) {}

WineGraphicsExecutableRegistryBackend::~WineGraphicsExecutableRegistryBackend() = default;

// Returns the result whatever the exit code; callers that need success use runChecked. With a held
// session, one restart brings started_ up by three: the first start, the new holder and the second
// start.
ShellResult WineGraphicsExecutableRegistryBackend::run(const std::vector<std::string>& arguments) {
    ++started_;
    // A program turned away by an exiting server is started again on a fresh one; the held
    // session went with that server and is held anew first.
    const auto startingAgain = [this] {
        // Must be read before releaseSession, which clears held_; otherwise a session that was
        // held would not be taken up again.
        const bool wasHeld = held_ != nullptr;
        releaseSession();
        if (wasHeld) holdSession();
        ++started_;
    };
    return wine_.run(arguments, {.drainGraceSeconds = drainGraceSeconds,
                                 .timeoutSeconds = commandTimeoutSeconds,
                                 .beforeStartingAgain = startingAgain});
}

ShellResult WineGraphicsExecutableRegistryBackend::runChecked(const std::vector<std::string>& arguments,
                                                              const std::string& operation) {
    ShellResult result = run(arguments);
    if (result.exitCode != 0) throw GraphicsExecutableRouterError::registryCommandFailed(operation, detail(result));
    return result;
}

// Exit code 0 means the key is there. After a failure only a "not found" wording in the output
// counts as absence; anything else throws, so a Wine that could not run is not mistaken for a
// missing key.
bool WineGraphicsExecutableRegistryBackend::keyExists(const std::string& key) {
    const ShellResult result = run({"reg", "query", key});
    if (result.exitCode == 0) return true;
    const std::string lower = asciiLowercased(result.output);
    for (const char* phrase : {"unable to find", "cannot find", "not find", "not found"})
        if (lower.find(phrase) != std::string::npos) return false;
    throw GraphicsExecutableRouterError::registryCommandFailed("query " + key, detail(result));
}

void WineGraphicsExecutableRegistryBackend::exportKey(const std::string& key, const fs::path& file) {
    const ShellResult result = run({regedit, "/E", file.string(), key});
    std::error_code ec;
    // A zero exit code alone is not taken as success: the file must exist too, or the caller would
    // go on to read an export that was never written.
    if (result.exitCode != 0 || !fs::exists(file, ec))
        throw GraphicsExecutableRouterError::registryCommandFailed("export " + key, detail(result));
}

void WineGraphicsExecutableRegistryBackend::importRegistry(const fs::path& file) {
    runChecked({regedit, "/S", file.string()}, "import " + file.filename().string());
}

// A key that is already gone counts as deleted. The check costs one more program start, and /f
// keeps reg from asking for confirmation.
void WineGraphicsExecutableRegistryBackend::deleteKey(const std::string& key) {
    if (!keyExists(key)) return;
    runChecked({"reg", "delete", key, "/f"}, "delete " + key);
}

void WineGraphicsExecutableRegistryBackend::removeString(const std::string& name, const std::string& key) {
    if (!keyExists(key)) return;
    runChecked({"reg", "delete", key, "/v", name, "/f"}, "delete " + key + "\\" + name);
}

void WineGraphicsExecutableRegistryBackend::setString(const std::string& data, const std::string& name,
                                                      const std::string& key) {
    runChecked({"reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f"}, "set " + key + "\\" + name);
}

// Throws when the query fails, a missing key included, so an empty map means a key without
// readable strings.
RegistryStringValues WineGraphicsExecutableRegistryBackend::stringValues(const std::string& key) {
    return parseStringValues(runChecked({"reg", "query", key}, "query " + key).output);
}

// Picks the strings out of the output of reg query. A line such as "  dxgi  REG_SZ
// native,builtin" gives dxgi the data native,builtin; key lines, other types and strings without
// data have no matching three pieces and are skipped. If a name comes twice, the later line wins.
RegistryStringValues WineGraphicsExecutableRegistryBackend::parseStringValues(const std::string& output) {
    RegistryStringValues values;
    std::vector<std::string> lines;
    std::string current;
    // Every line break Unicode knows ends a line: LF, VT, FF, CR, NEL, LS, PS.
    for (std::size_t i = 0; i < output.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(output[i]);
        std::size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') breakLength = 1;
        else if (c == 0xC2 && i + 1 < output.size() && static_cast<unsigned char>(output[i + 1]) == 0x85) breakLength = 2;
        else if (c == 0xE2 && i + 2 < output.size() && static_cast<unsigned char>(output[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(output[i + 2]) == 0xA8 || static_cast<unsigned char>(output[i + 2]) == 0xA9))
            breakLength = 3;
        if (breakLength == 0) {
            current.push_back(output[i]);
            continue;
        }
        // Empty lines are dropped, so the CR and the LF of one CRLF can count as two breaks
        // without harm.
        if (!current.empty()) lines.push_back(std::move(current));
        current.clear();
        // The loop's own ++i takes the last byte of the break: for the three bytes of LS, i moves
        // by 2 here and by 1 there.
        i += breakLength - 1;
    }
    if (!current.empty()) lines.push_back(std::move(current));

    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    for (const std::string& line : lines) {
        // Up to three pieces split at runs of blanks; the third keeps its inner blanks.
        std::vector<std::string> pieces;
        std::size_t i = 0;
        while (pieces.size() < 2) {
            while (i < line.size() && isBlank(line[i])) ++i;
            if (i >= line.size()) break;
            std::size_t end = i;
            while (end < line.size() && !isBlank(line[end])) ++end;
            pieces.push_back(line.substr(i, end - i));
            i = end;
        }
        while (i < line.size() && isBlank(line[i])) ++i;
        // Only a line with a name, a type and something after them gets a third piece.
        if (pieces.size() == 2 && i < line.size()) pieces.push_back(line.substr(i));
        if (pieces.size() != 3) continue;
        if (!asciiEqualIgnoringCase(pieces[1], "REG_SZ")) continue;
        values[pieces[0]] = trimmingWhitespaceAndNewlines(pieces[2]);
    }
    return values;
}

// Writes one AppDefaults section per route. Each managed module must have a mode, or this throws
// before anything is imported; an auxiliary module without one is written as "name"=-, which makes
// regedit delete the value, so a mode from an earlier route does not linger.
std::string WineGraphicsExecutableRegistryBackend::bulkImportText(const std::vector<GraphicsExecutableRoute>& routes) {
    std::vector<std::string> lines = {"REGEDIT4", ""};
    for (const auto& route : routes) {
        lines.push_back("[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + route.executable + "\\DllOverrides]");
        for (const auto& module : GraphicsExecutableRouter::managedGraphicsModules()) {
            auto mode = route.dllOverrides.find(module);
            if (mode == route.dllOverrides.end())
                throw GraphicsExecutableRouterError::verificationFailed(route.executable, module);
            lines.push_back("\"" + module + "\"=\"" + toString(mode->second) + "\"");
        }
        for (const auto& module : GraphicsExecutableRouter::auxiliaryNativeModules()) {
            auto mode = route.dllOverrides.find(module);
            lines.push_back(mode == route.dllOverrides.end() ? "\"" + module + "\"=-"
                                                             : "\"" + module + "\"=\"" + toString(mode->second) + "\"");
        }
        lines.push_back("");
    }
    // The last line is empty, so the text ends with one CRLF after the last value line.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
    return text;
}

// Takes the bytes exactly as regedit shall read them, so callers choose the encoding first. A
// failed write is reported under the operation's name; the import stands outside the try because
// importRegistry throws its own error.
void WineGraphicsExecutableRegistryBackend::importText(const std::string& bytes, const std::string& operation) {
    TemporaryFile file(files::temporaryFolder() / ("halvorn-executable-routes-" + newUUIDString() + ".reg"));
    try {
        writeFileAtomically(file.path(), bytes, 0600);
    } catch (const std::exception& error) {
        throw GraphicsExecutableRouterError::registryCommandFailed(operation, error.what());
    }
    importRegistry(file.path());
}

namespace {

// A name or data in a .reg file's quotes: backslashes and quotes escaped as regedit reads them.
std::string regQuoted(const std::string& text) {
    // The data C:\a"b becomes "C:\\a\"b". Line breaks are not escaped, which is why setStrings
    // keeps such texts away from here.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Gathers the writes into one section per key, keys in order of first appearance: writes to K1, K2
// and K1 again give [K1] with two lines, then [K2] with one. Within a key the given order stays,
// so the last write of a repeated name takes effect.
std::string WineGraphicsExecutableRegistryBackend::stringImportText(const std::vector<StringWrite>& writes) {
    std::vector<std::string> keys;
    for (const auto& write : writes)
        if (std::find(keys.begin(), keys.end(), write.key) == keys.end()) keys.push_back(write.key);
    std::string text = "REGEDIT4\r\n";
    for (const auto& key : keys) {
        text += "\r\n[" + key + "]\r\n";
        for (const auto& write : writes)
            if (write.key == key) text += regQuoted(write.name) + "=" + regQuoted(write.data) + "\r\n";
    }
    return text;
}

void WineGraphicsExecutableRegistryBackend::setStrings(const std::vector<StringWrite>& writes) {
    if (writes.empty()) return;
    // A key or value that would end its line or its section in the file goes through `reg add`.
    const auto breaksLine = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
    const bool fitsTheFile = std::none_of(writes.begin(), writes.end(), [&](const StringWrite& write) {
        return breaksLine(write.key) || breaksLine(write.name) || breaksLine(write.data) ||
               write.key.find(']') != std::string::npos;
    });
    if (!fitsTheFile) {
        // A single write that does not fit sends the whole batch this way, not just itself.
        GraphicsExecutableRegistryBackend::setStrings(writes);
        return;
    }
    // The Unicode form below cuts off the word REGEDIT4 and keeps everything after it, so this
    // text must begin with exactly that word.
    std::string text = stringImportText(writes);
    // regedit reads a REGEDIT4 file in the Windows ANSI code page; beyond ASCII, the Unicode form.
    if (!isASCII(text))
        text = RegistryExportText::encodeUTF16LE(std::string(RegistryExportText::unicodeHeader) +
                                                 text.substr(std::string("REGEDIT4").size()));
    importText(text, "build registry value import");
}

// All routes go into one import. The text is built in full first, so a route that lacks a managed
// module throws before the registry is touched.
void WineGraphicsExecutableRegistryBackend::applyRoutes(const std::vector<GraphicsExecutableRoute>& routes) {
    std::string text = bulkImportText(routes);
    // regedit reads a REGEDIT4 file in the Windows ANSI code page, which cannot carry every
    // executable name; names beyond ASCII go in the Unicode form regedit itself writes.
    const bool ascii = std::all_of(routes.begin(), routes.end(),
                                   [](const GraphicsExecutableRoute& route) { return isASCII(route.executable); });
    if (!ascii)
        text = RegistryExportText::encodeUTF16LE(std::string(RegistryExportText::unicodeHeader) +
                                                 text.substr(std::string("REGEDIT4").size()));
    importText(text, "build bulk AppDefaults import");
}

// One regedit run serves all the keys. None is returned when any key lies outside batchRoot, and
// callers then go key by key through the base class; a failed export or read throws instead.
std::optional<std::vector<RegistryExportText::Section>>
WineGraphicsExecutableRegistryBackend::exportBatchRoot(const std::vector<std::string>& keys) {
    if (!std::all_of(keys.begin(), keys.end(), underBatchRoot)) return std::nullopt;
    TemporaryFile file(files::temporaryFolder() / ("halvorn-executable-routes-export-" + newUUIDString() + ".reg"));
    exportKey(batchRoot, file.path());
    std::string bytes;
    try {
        bytes = readFile(file.path());
    } catch (const std::exception& error) {
        throw GraphicsExecutableRouterError::registryCommandFailed("export " + batchRoot, error.what());
    }
    return RegistryExportText::sections(RegistryExportText::decode(bytes));
}

// Gives one state per pair, in the order asked. A key without a section gets no file, and its
// state stays as constructed.
std::vector<RegistryKeyState>
WineGraphicsExecutableRegistryBackend::exportKeys(const std::vector<std::pair<std::string, fs::path>>& keysAndFiles) {
    std::vector<std::string> keys;
    for (const auto& pair : keysAndFiles) keys.push_back(pair.first);
    auto sections = exportBatchRoot(keys);
    if (!sections) return GraphicsExecutableRegistryBackend::exportKeys(keysAndFiles);
    std::vector<RegistryKeyState> states;
    for (const auto& [key, file] : keysAndFiles) {
        RegistryKeyState state;
        if (const auto* section = sectionFor(*sections, key)) {
            state.exists = true;
            state.values = section->values;
            // The dereference relies on sectionFor having found the key: keyExport compares names
            // the same way, so it finds that section too. The file also carries the subkeys, while
            // state.values holds only the key's own strings.
            writeFileAtomically(file, RegistryExportText::encodeUTF16LE(*RegistryExportText::keyExport(*sections, key)));
        }
        states.push_back(std::move(state));
    }
    return states;
}

std::vector<RegistryKeyState> WineGraphicsExecutableRegistryBackend::readKeys(const std::vector<std::string>& keys) {
    auto sections = exportBatchRoot(keys);
    if (!sections) return GraphicsExecutableRegistryBackend::readKeys(keys);
    std::vector<RegistryKeyState> states;
    for (const auto& key : keys) {
        RegistryKeyState state;
        if (const auto* section = sectionFor(*sections, key)) state = {true, section->values};
        states.push_back(std::move(state));
    }
    return states;
}

// Puts saved keys back with a single import. Every file is read before regedit starts, so an
// unreadable one throws with the registry unchanged. Entries apply in order, so a parent listed
// after its subkey would delete what was just restored.
void WineGraphicsExecutableRegistryBackend::restoreKeys(
    const std::vector<std::pair<std::string, std::optional<fs::path>>>& keys) {
    std::string text = std::string(RegistryExportText::unicodeHeader) + "\r\n\r\n";
    for (const auto& [key, file] : keys) {
        // Deleting the key first removes values and subkeys added since it was saved; an import
        // alone would only merge over them.
        text += "[-" + key + "]\r\n\r\n";
        // Without a saved file the key simply stays deleted.
        if (!file) continue;
        const std::string saved = RegistryExportText::decode(readFile(*file));
        // Skips the saved file's own header, since the joined text may carry only one. The search
        // finds the line break before the first section, and the + 1 leaves that break out.
        const auto firstKey = saved.find("\n[");
        if (firstKey != std::string::npos) text += saved.substr(firstKey + 1);
    }
    importText(RegistryExportText::encodeUTF16LE(text), "build registry restore import");
}

// Does nothing if a session is already held. Holding only spares Wine from booting again, so an
// Error here is dropped: held_ stays null, started_ is not raised, and commands run without a
// holder.
void WineGraphicsExecutableRegistryBackend::holdSession() {
    if (held_) return;
    try {
        held_ = std::make_unique<HeldWineSession>(wine_);
        ++started_;
    } catch (const Error&) {
    }
}

// Destroying the session closes its FIFO and may wait up to five seconds for the holder; without a
// session this does nothing.
void WineGraphicsExecutableRegistryBackend::releaseSession() { held_.reset(); }

bool WineGraphicsExecutableRegistryBackend::onlyHeldSessionRuns() {
    // Without a held session the answer is false, even if nothing of the bottle is running.
    return held_ && held_->isAllThatRuns(ProcessFacts::system());
}

void WineGraphicsExecutableRegistryBackend::settle() {
    // Has to come before the wait: the holder keeps the wineserver running, so waiting first would
    // just use up the time limit.
    releaseSession();
    (void)wine_.waitForWineserver(15);
}

} // namespace kw
