// Steam's bootstrap log is written by its updater inside the bottle. The two judgements must
// never crash and can never both hold: a run waiting to be started again has shut down after
// its update, so it cannot also be a verified, running client.
#include "Steam/SteamClientBootstrap.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace SteamBootstrapLogFuzzer {

KW_FUZZ_TARGET(SteamBootstrapLogFuzzer) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The part before the first NUL is the baseline; the log is the baseline plus the rest, or
    // the rest alone when the input has no NUL.
    const auto cut = input.find('\0');
    const std::string baseline = cut == std::string::npos ? std::string() : input.substr(0, cut);
    const std::string log = cut == std::string::npos ? input : baseline + input.substr(cut + 1);
    kwfuzz::note("baseline", baseline);
    kwfuzz::note("log", log);

    const bool awaiting = kw::SteamClientBootstrap::awaitingRelaunch(log, baseline);
    const bool verified = kw::SteamClientBootstrap::verifiedClient(log, baseline);
    KW_FUZZ_CHECK(!(awaiting && verified));
    KW_FUZZ_CHECK(!kw::SteamClientBootstrap::verifiedClient(log, log));
    return 0;
}

} // namespace SteamBootstrapLogFuzzer
