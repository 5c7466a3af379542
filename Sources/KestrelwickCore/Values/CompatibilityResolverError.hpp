/*
 * Describes a planning failure as a case plus the texts that explain it, on top of the sentence
 * kept by the Error base. The constructor is private, so code outside the class creates an error
 * through the static factories, which pair each case with the payload its sentence needs. Callers
 * can branch on kind() and read payload() without parsing the sentence.
 */
#pragma once

#include "Values/LaunchVocabulary.hpp"
#include "Foundation/Error.hpp"

#include <string>
#include <vector>

namespace kw {

// The one error of compatibility planning. description() is the sentence shown to the user;
// payload texts are carried exactly as the profile or rule wrote them.
class CompatibilityResolverError : public Error {
public:
    // A new case needs a factory here and a sentence in the source file, agreeing on the number
    // and order of payload texts.
    enum class Case {
        unknownGraphicsBackend,
        unknownLaunchStrategy,
        invalidDirectExecutable,
        invalidExecutableRule,
        duplicateExecutableRule,
        invalidDependency,
        duplicateDependency,
        // Payload: the dependency id, then the checksum as given.
        invalidDependencyChecksum,
        unsupportedGraphicsAPIForProfile,
        // Payload: the ids of the role, the API and the stack.
        incompatibleGraphicsStack,
        ambiguousPrimaryRole,
        gameRuleDoesNotMatchDirectExecutable,
        directLaunchNotAllowedWithAntiCheat,
        // The one case with an empty payload.
        directExecutableRequired,
    };

    static CompatibilityResolverError unknownGraphicsBackend(const std::string& backend);
    static CompatibilityResolverError unknownLaunchStrategy(const std::string& strategy);
    static CompatibilityResolverError invalidDirectExecutable(const std::string& executable);
    static CompatibilityResolverError invalidExecutableRule(const std::string& executable);
    static CompatibilityResolverError duplicateExecutableRule(const std::string& executable);
    static CompatibilityResolverError invalidDependency(const std::string& id);
    static CompatibilityResolverError duplicateDependency(const std::string& id);
    static CompatibilityResolverError invalidDependencyChecksum(const std::string& id, const std::string& checksum);
    static CompatibilityResolverError unsupportedGraphicsAPIForProfile(const std::string& title, GraphicsAPI api);
    static CompatibilityResolverError incompatibleGraphicsStack(LaunchRole role, GraphicsAPI api, GraphicsStack stack);
    static CompatibilityResolverError ambiguousPrimaryRole(LaunchRole role);
    static CompatibilityResolverError gameRuleDoesNotMatchDirectExecutable(const std::string& rule,
                                                                           const std::string& direct);
    static CompatibilityResolverError directLaunchNotAllowedWithAntiCheat(const std::string& vendor);
    static CompatibilityResolverError directExecutableRequired();

    Case kind() const { return kind_; }
    // The case's payload: texts in the order the case lists them; vocabulary values as their ids.
    const std::vector<std::string>& payload() const { return payload_; }

    // Same case and equal payloads.
    bool operator==(const CompatibilityResolverError& other) const {
        // The sentence is derived from these two members alone, so it need not be compared.
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    // Expects a payload that fits `kind`; nothing checks it, which is why only the factories
    // should call this.
    CompatibilityResolverError(Case kind, std::vector<std::string> payload);

    // Declared ahead of payload_, and initialised in that order.
    Case kind_;
    std::vector<std::string> payload_;
};

} // namespace kw
