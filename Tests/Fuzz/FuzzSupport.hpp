// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

// A broken invariant: say which one and what the input was made into, then abort so that
// libFuzzer keeps the input.
#define KW_FUZZ_CHECK(condition)                                                                        \
    do {                                                                                                \
        if (!(condition)) {                                                                             \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n%s", __FILE__, __LINE__, #condition,     \
                         kwfuzz::context().c_str());                                                    \
            std::abort();                                                                               \
        }                                                                                               \
    } while (false)

// A fuzz target: the body that one input of `size` bytes at `data` runs through, registered
// under `name` (started as fuzz_<name>). The failure context is emptied before each input, so a
// body only adds what it made of this one: kept across inputs it would grow for the whole run
// and a failure would print every earlier input first.
#define KW_FUZZ_TARGET(name)                                                                            \
    static int kwFuzzBody##name(const uint8_t* data, size_t size);                                      \
    static int kwFuzzTarget##name(const uint8_t* data, size_t size) {                                   \
        kwfuzz::context().clear();                                                                      \
        return kwFuzzBody##name(data, size);                                                            \
    }                                                                                                   \
    static const kwfuzz::Registration kwFuzzRegistration##name(#name, kwFuzzTarget##name);               \
    static int kwFuzzBody##name(const uint8_t* data, size_t size)

namespace kwfuzz {

// The fuzz targets live in one program (they share its build and its one link) and each is started
// through a link named after it, fuzz_<name>; FuzzMain.cpp picks the target from that name.
using Target = int (*)(const uint8_t* data, size_t size);

inline std::map<std::string, Target>& targets() {
    static std::map<std::string, Target> table;
    return table;
}

struct Registration {
    Registration(const char* name, Target target) { targets().emplace(name, target); }
};

// What a target made of its input, printed when an invariant fails; targets that split their
// input into several values describe them here with note().
inline std::string& context() {
    static std::string text;
    return text;
}

// The text quoted, with every byte outside printable ASCII escaped.
inline std::string quoted(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "\"";
}

inline void note(std::string_view label, std::string_view value) {
    context() += "  ";
    context() += label;
    context() += " = ";
    context() += quoted(value);
    context() += "\n";
}

// A private folder for targets that must go through a file, made once per process and removed
// when it exits normally. It lives in memory (/dev/shm when there is one) because every input
// is written to it.
// A run that ends in a crash never reaches the exit handler, so each folder carries its process id
// and a later run removes the folders of processes that are gone.
inline const std::filesystem::path& scratchFolder() {
    // Never destroyed, so that the exit handler can still use it.
    static const std::filesystem::path* const folder = [] {
        const std::string base = std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm") : std::string("/tmp");
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("kw-fuzz-", 0) != 0) continue;
            const std::string rest = name.substr(8);
            const auto dash = rest.find('-');
            if (dash == std::string::npos || dash == 0 || rest.find_first_not_of("0123456789") != dash) continue;
            const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), ignored);
        }
        std::string pattern = base + "/kw-fuzz-" + std::to_string(::getpid()) + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        const auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

// Replaces `file` with `bytes` (no fsync: the file is thrown away).
inline void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
inline bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, low = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) length = 3;
        else if (c == 0xED) length = 3, high = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) length = 3;
        else if (c == 0xF0) length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) length = 4, high = 0x8F;
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

} // namespace kwfuzz
