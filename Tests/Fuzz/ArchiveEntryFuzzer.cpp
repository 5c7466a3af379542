// Archive listings come from downloaded archives: every entry the checks let through must stay
// inside the folder it is unpacked into, and a link may only point inside it.
#include "Bottles/RuntimeInstaller.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include "FuzzSupport.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kw::GraphicsComponentStore::isSafeArchiveEntry;

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool hasControl(const std::string& text) { return std::any_of(text.begin(), text.end(), isControl); }

std::vector<std::string> split(const std::string& path, bool eitherSlash) {
    std::vector<std::string> parts(1);
    for (char c : path) {
        if (c == '/' || (eitherSlash && c == '\\')) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

// What the entry check promises, written out separately.
void checkSafeEntry(const std::string& path) {
    if (!isSafeArchiveEntry(path)) return;
    KW_FUZZ_CHECK(!path.empty() && path[0] != '/' && path[0] != '\\');
    KW_FUZZ_CHECK(!hasControl(path));
    KW_FUZZ_CHECK(!(path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))));
    for (const auto& part : split(path, true)) KW_FUZZ_CHECK(part != "..");
}

// The depth below the unpacked folder after following `parts` from `depth`; -1 once it has
// left. "." and empty parts stay where they are.
long depthAfter(long depth, const std::vector<std::string>& parts) {
    for (const auto& part : parts) {
        if (part.empty() || part == ".") continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return -1;
    }
    return depth;
}

struct Listed {
    std::string line;
    std::optional<std::string> linkTarget; // known for the lines built here
};

Listed verboseLine(FuzzedDataProvider& input, const std::string& name) {
    if (input.ConsumeBool()) return {input.ConsumeRandomLengthString(96), std::nullopt}; // free-form
    static const char types[] = {'-', 'd', 'l', 'h', 'c', 'p'};
    Listed listed{std::string(1, input.PickValueInArray(types)) + "rwxr-xr-x 0/0 12 2026-01-05 10:20 " + name,
                  std::nullopt};
    if (listed.line[0] == 'l') {
        listed.linkTarget = input.ConsumeRandomLengthString(48);
        listed.line += " -> " + *listed.linkTarget;
    } else if (listed.line[0] == 'h') {
        listed.line += " link to " + input.ConsumeRandomLengthString(48);
    }
    return listed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    kwfuzz::context().clear();
    const std::string single = input.ConsumeRandomLengthString(64);
    kwfuzz::note("path", single);
    checkSafeEntry(single);
    if (kw::RuntimeInstaller::isPlainFileName(single)) {
        KW_FUZZ_CHECK(!single.empty() && single != "." && single != "..");
        KW_FUZZ_CHECK(single.find_first_of("/\\") == std::string::npos);
        KW_FUZZ_CHECK(!hasControl(single));
    }

    std::vector<std::string> names, verbose;
    std::vector<std::optional<std::string>> linkTargets;
    const int count = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        names.push_back(input.ConsumeRandomLengthString(48));
        auto listed = verboseLine(input, names.back());
        verbose.push_back(std::move(listed.line));
        linkTargets.push_back(std::move(listed.linkTarget));
    }
    if (input.ConsumeBool() && !verbose.empty()) verbose.pop_back(); // listings that disagree
    for (const auto& name : names) kwfuzz::note("name", name);
    for (const auto& line : verbose) kwfuzz::note("verbose", line);

    const auto unsafe = kw::RuntimeInstaller::unsafeArchiveEntries(names, verbose);
    if (names.size() != verbose.size()) {
        KW_FUZZ_CHECK(!unsafe.empty());
        return 0;
    }
    const auto refused = [&](const std::string& name) {
        return std::find(unsafe.begin(), unsafe.end(), name) != unsafe.end();
    };
    for (const auto& entry : unsafe) KW_FUZZ_CHECK(std::find(names.begin(), names.end(), entry) != names.end());

    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (refused(name)) continue;
        checkSafeEntry(name);
        KW_FUZZ_CHECK(name.find('\\') == std::string::npos);
        const std::string& line = verbose[i];
        KW_FUZZ_CHECK(!line.empty() && std::string_view("-dlh").find(line[0]) != std::string_view::npos);
        if (line[0] != 'l' || !linkTargets[i]) continue;

        // tar drops the first component as written ("." included), then the link's own name.
        const std::string& target = *linkTargets[i];
        KW_FUZZ_CHECK(!target.empty() && target[0] != '/');
        auto parts = split(name, false);
        while (!parts.empty() && parts.back().empty()) parts.pop_back();
        KW_FUZZ_CHECK(parts.size() >= 2);
        const std::vector<std::string> folder(parts.begin() + 1, parts.end() - 1);
        const long depth = depthAfter(0, folder);
        KW_FUZZ_CHECK(depth >= 0);
        KW_FUZZ_CHECK(depthAfter(depth, split(target, false)) >= 0);
    }
    return 0;
}
