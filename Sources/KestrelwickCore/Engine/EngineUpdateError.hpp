/*
 * Carries the reason an engine update or rollback stopped, both as text for the user and as values
 * that code can test. Named factories pick the kind and take the payload it needs; callers branch
 * on kind() and then read the accessors that belong to it. The constructor is private, so outside
 * code starts from a factory.
 */
#pragma once

#include "Foundation/Error.hpp"

#include <string>
#include <vector>

namespace kw {

// The engine updater's one error type; description() is the sentence shown to the user.
class EngineUpdateError : public Error {
public:
    enum class Kind {
        invalidConfiguration,
        invalidManifest,
        incompatibleApp,
        notNewer,
        bottlesRunning,
        archiveInvalid,
        healthCheckFailed,
        transactionFailed,
        invalidSignature,
        updateInProgress,
        noRollbackAvailable,
    };

    static EngineUpdateError invalidConfiguration(const std::string& detail);
    static EngineUpdateError invalidManifest(const std::string& detail);
    // Both numbers have the same type, so a swapped call still compiles: incompatibleApp(12, 9)
    // means 12 required, 9 current.
    static EngineUpdateError incompatibleApp(int64_t required, int64_t current);
    static EngineUpdateError notNewer(int64_t available, int64_t installed);
    static EngineUpdateError bottlesRunning(const std::vector<std::string>& names);
    static EngineUpdateError archiveInvalid(const std::string& detail);
    static EngineUpdateError healthCheckFailed(const std::string& detail);
    static EngineUpdateError transactionFailed(const std::string& detail);
    static EngineUpdateError invalidSignature();
    static EngineUpdateError updateInProgress();
    static EngineUpdateError noRollbackAvailable();

    Kind kind() const { return kind_; }
    // The String payload of the cases that carry one.
    const std::string& detail() const { return detail_; }
    const std::vector<std::string>& names() const { return names_; } // bottlesRunning
    int64_t first() const { return first_; }   // required / available
    int64_t second() const { return second_; } // current / installed

    // The description is not compared, so equality rests on kind and payload alone.
    bool operator==(const EngineUpdateError& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_ && names_ == other.names_ && first_ == other.first_ &&
               second_ == other.second_;
    }

private:
    EngineUpdateError(Kind kind, const std::string& description);

    Kind kind_;
    std::string detail_;
    std::vector<std::string> names_;
    // Stays 0 for kinds without numbers; check kind() before reading a 0 as a value.
    int64_t first_ = 0;
    int64_t second_ = 0;
};

} // namespace kw
