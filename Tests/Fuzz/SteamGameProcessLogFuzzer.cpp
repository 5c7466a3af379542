// Steam's game-process log is written by the client and, through the names of the processes it
// tracks, by the games themselves. Parsing any text after any offset must never crash, and the
// snapshot must be consistent: a running launcher or game has its process id, an exception code
// comes only with a negative exit code, and the offsets describe the bytes considered.
#include "Steam/SteamGameProcessLog.hpp"

#include "FuzzSupport.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace SteamGameProcessLogFuzzer {

KW_FUZZ_TARGET(SteamGameProcessLogFuzzer) {
    FuzzedDataProvider input(data, size);
    const uint64_t offset = input.ConsumeIntegralInRange<uint64_t>(0, 64);
    const bool withPrimary = input.ConsumeBool();
    const std::string primary = withPrimary ? input.ConsumeRandomLengthString(64) : std::string();
    const std::string log = input.ConsumeRemainingBytesAsString();
    kwfuzz::note("log", log);
    kwfuzz::note("primary", primary);

    using State = kw::SteamGameProcessState;
    const auto snapshot = kw::SteamGameProcessLog::parse(std::string_view(log), offset, 570,
                                                         withPrimary ? std::optional<std::string>(primary) : std::nullopt);
    KW_FUZZ_CHECK(snapshot.appID == 570);
    KW_FUZZ_CHECK(snapshot.startByteOffset == offset);
    KW_FUZZ_CHECK(snapshot.nextByteOffset == log.size());
    if (snapshot.state == State::gameRunning) KW_FUZZ_CHECK(snapshot.gameProcessID && snapshot.gameExecutable);
    if (snapshot.state == State::launcherRunning) KW_FUZZ_CHECK(snapshot.launcherProcessID && snapshot.launcherExecutable);
    if (snapshot.state == State::failed) KW_FUZZ_CHECK(snapshot.exitCode && *snapshot.exitCode != 0);
    KW_FUZZ_CHECK(snapshot.exceptionCode().has_value() == (snapshot.exitCode && *snapshot.exitCode < 0));
    if (snapshot.gameExecutable) {
        const std::string lower = [&] {
            std::string text = *snapshot.gameExecutable;
            for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            return text;
        }();
        KW_FUZZ_CHECK(lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0);
    }
    if (offset >= log.size()) KW_FUZZ_CHECK(snapshot.state == State::preparing && !snapshot.exitCode);
    return 0;
}

} // namespace SteamGameProcessLogFuzzer
