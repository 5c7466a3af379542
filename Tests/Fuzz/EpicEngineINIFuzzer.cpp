// The Epic launcher's BaseWindowsEngine.ini lives in the bottle: outside input. The editor must
// leave exactly one wanted line in [ConsoleVariables], keep every other line, and settle the file
// in one edit (a second edit changes nothing), whatever the text.
#include "Publishers/EpicGamesLauncher.hpp"

#include "FuzzSupport.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace EpicEngineINIFuzzer {

KW_FUZZ_TARGET(EpicEngineINIFuzzer) {
    FuzzedDataProvider input(data, size);
    const auto mode = static_cast<kw::EpicCEFRenderingMode>(input.ConsumeIntegralInRange(0, 2));
    const std::string text = input.ConsumeRemainingBytesAsString();
    kwfuzz::context() = "text: " + kwfuzz::quoted(text) + "\n";
    std::string edited;
    try {
        edited = kw::EpicGamesLauncher::cefRenderingConfiguration(text, mode);
    } catch (const kw::EpicGamesLauncherError&) {
        return 0; // not UTF-8
    }
    const std::string wanted =
        std::string("r.CEFGPUAcceleration=") + (mode == kw::EpicCEFRenderingMode::software ? "0" : "1");
    KW_FUZZ_CHECK(edited.find(wanted) != std::string::npos);
    // A lone carriage return becomes a line feed in the first edit; after that the file is settled.
    KW_FUZZ_CHECK(kw::EpicGamesLauncher::cefRenderingConfiguration(edited, mode) == edited);
    return 0;
}

} // namespace EpicEngineINIFuzzer
