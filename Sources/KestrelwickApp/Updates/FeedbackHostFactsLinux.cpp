/*
 * Builds the host facts from os-release, the DMI product name and sysconf. Each source fails on
 * its own: a missing system name falls back to the kernel's and then to "Unknown", a missing or
 * blank model stays unset, and unknown memory stays 0.
 */
#include "Updates/FeedbackHostFacts.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/TextTrimming.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <sstream>

namespace kw::app {

namespace {

// PRETTY_NAME of os-release, its quotes removed; the kernel's name and release otherwise.
std::string feedbackSystemName() {
    // The second file is read when the first is unreadable or holds no non-empty PRETTY_NAME.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        const auto text = readFileIfReadable(file, 64 * 1024);
        if (!text) continue;
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string value = line.substr(12);
            // The size test keeps a lone quote from counting as both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            if (!value.empty()) return value;
        }
    }
    utsname name{};
    if (uname(&name) == 0) return std::string(name.sysname) + " " + name.release;
    return "Unknown";
}

}  // namespace

FeedbackHostFacts FeedbackHostFacts::current() {
    FeedbackHostFacts facts;
    facts.systemName = feedbackSystemName();
    if (const auto product = readFileIfReadable("/sys/class/dmi/id/product_name", 4096)) {
        std::string trimmed = trimmingWhitespaceAndNewlines(*product);
        if (!trimmed.empty()) facts.model = std::move(trimmed);
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // Both values are signed and -1 on failure. The casts come before the product: 4194304 pages
    // of 4096 bytes give 17179869184.
    if (pages > 0 && pageSize > 0) facts.memoryBytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    return facts;
}

}  // namespace kw::app
