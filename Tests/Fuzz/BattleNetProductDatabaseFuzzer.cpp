// Battle.net's product.db is written by the client inside the bottle: outside input. The decoder
// must stay within its limits and a scan must turn anything into installations and issues, never
// an exception, and never more of them than the file has records.
#include "Launchers/LauncherEntry.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Publishers/BattleNetLibrary.hpp"

#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace BattleNetProductDatabaseFuzzer {

KW_FUZZ_TARGET(BattleNetProductDatabaseFuzzer) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    kwfuzz::context() = "bytes: " + kwfuzz::quoted(bytes) + "\n";
    namespace BNL = kw::BattleNetLibrary;

    const auto message = BNL::Message::decode(bytes);
    if (message) {
        KW_FUZZ_CHECK(message->fields.size() <= BNL::maximumFieldsPerMessage);
        for (const auto& [number, value] : message->fields) {
            KW_FUZZ_CHECK(number >= 1 && number <= 0x1FFFFFFFu);
            if (value.isBytes) KW_FUZZ_CHECK(value.bytes.size() <= bytes.size());
        }
    }

    static const kw::LauncherWorkspace workspace(
        kw::LauncherWorkspace::Configuration{kwfuzz::scratchFolder(), {}, {}, std::nullopt, nullptr, {}});
    static const kw::LauncherEntry entry("3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Battle.net",
                                         kw::LauncherKind::battlenet);
    const auto scan = BNL::scan(bytes, entry, workspace);
    const std::size_t records = message ? message->bytes(1).size() : 0;
    KW_FUZZ_CHECK(scan.installations.size() + scan.issues.size() <= std::max<std::size_t>(records, 1));
    for (const auto& installation : scan.installations) {
        KW_FUZZ_CHECK(installation.directory.has_value());
        // Every install folder is a safe drive_c-relative path: it reads back as itself.
        KW_FUZZ_CHECK(BNL::relativeInstallPath("C:/" + *installation.directory) == installation.directory);
    }
    return 0;
}

} // namespace BattleNetProductDatabaseFuzzer
