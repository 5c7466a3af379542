#pragma once

// What the technical summary of a feedback report says about this computer: the system's name,
// the model and the memory. Read from the system files; blocking, so a worker reads them.

#include <cstdint>
#include <optional>
#include <string>

namespace kw::app {

struct FeedbackHostFacts {
    std::string systemName;            // the system's human-readable name and version
    std::optional<std::string> model;  // the computer's model name; none when it cannot be read
    uint64_t memoryBytes = 0;          // physical memory

    static FeedbackHostFacts current();
    bool operator==(const FeedbackHostFacts&) const = default;
};

}  // namespace kw::app
