#pragma once

#include "Wine/WineRuntime.hpp"
#include "Support/TempDir.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw::test {

// A Wine runtime made of shell scripts in a temp folder:
//   <root>/bin/wine, <root>/bin/wineserver    record every call and answer as told
//   <root>/lib/wine/x86_64-unix/ntdll.so      bytes the test chooses (for the capability probe)
// Each call writes one record (arguments, environment, working folder) under <root>/calls.
// Answers are read when the script runs, so a test may change them between calls.
class FakeWineRuntime {
public:
    struct Answer {
        int exitCode = 0;
        std::string output;        // written to standard output before the delay
        double delaySeconds = 0;   // sleep before exiting (SIGTERM ends the sleep at once)
    };

    struct Call {
        std::string program;                          // "wine" or "wineserver"
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::string workingDirectory;
    };

    explicit FakeWineRuntime(WineRuntime::Kind kind = WineRuntime::Kind::wine, bool withWineserver = true);

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path binDirectory() const { return root() / "bin"; }
    std::filesystem::path ntdllPath() const { return root() / "lib/wine/x86_64-unix/ntdll.so"; }
    std::filesystem::path wineserverPath() const { return binDirectory() / "wineserver"; }
    WineRuntime runtime() const;

    void setWineAnswer(const Answer& answer) { setAnswer("wine", answer); }
    void setWineserverAnswer(const Answer& answer) { setAnswer("wineserver", answer); }
    // The answer of the next call of wine only (no delay); later calls get the usual one.
    void setNextWineAnswer(const Answer& answer) const;

    // Replaces ntdll.so with these bytes (creating its folders).
    void setNtdll(const std::string& bytes) const;
    void removeNtdll() const;
    // Appends text to the wineserver script inside a comment, so the probe finds it in its
    // bytes while the script still runs.
    void addWineserverMarkers(const std::string& text) const;
    // Makes the runtime lack an executable wineserver (the file stays, without execute bits).
    void makeWineserverNonExecutable() const;

    // Calls recorded so far, oldest first; only those of `program` when given.
    std::vector<Call> calls(const std::optional<std::string>& program = std::nullopt) const;
    void clearCalls() const;

    // The script body shared by both programs (exposed for tests that build their own folders).
    static std::string scriptText(const std::string& program, const std::filesystem::path& stateDir);

private:
    void setAnswer(const std::string& program, const Answer& answer) const;

    TempDir dir_;
    WineRuntime::Kind kind_;
};

} // namespace kw::test
