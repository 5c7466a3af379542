/*
 * Turns each planning failure into an error holding a case, its payload texts and a finished
 * sentence. A static factory gathers the texts in a fixed order, the constructor has sentence()
 * render them for the Error base, and then the case and texts are stored for callers to inspect.
 * The order in each factory and the indexes in sentence() form one contract and must change
 * together. Vocabulary values pass through toString first, so the payload is text throughout.
 */
#include "Values/CompatibilityResolverError.hpp"

namespace kw {

namespace {

// Indexes `p` without checking its size, so the payload must hold at least as many texts as the
// chosen sentence reads. The factories below see to that: two for a bad checksum, three for an
// incompatible stack, none for a missing executable.
std::string sentence(CompatibilityResolverError::Case kind, const std::vector<std::string>& p) {
    using Case = CompatibilityResolverError::Case;
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a case added without a sentence.
    switch (kind) {
    case Case::unknownGraphicsBackend:
        return "Unknown graphics backend '" + p[0] + "'. Refusing to select a different renderer silently.";
    case Case::unknownLaunchStrategy:
        return "Unknown launch strategy '" + p[0] + "'.";
    case Case::invalidDirectExecutable:
        return "Direct executable '" + p[0] + "' is not a safe path relative to the game's install directory.";
    case Case::invalidExecutableRule:
        return "Invalid executable compatibility rule '" + p[0] + "'.";
    case Case::duplicateExecutableRule:
        return "Duplicate executable compatibility rule '" + p[0] + "'.";
    case Case::invalidDependency:
        return "Invalid compatibility dependency '" + p[0] + "'.";
    case Case::duplicateDependency:
        return "Duplicate compatibility dependency '" + p[0] + "'.";
    case Case::invalidDependencyChecksum:
        return "Dependency '" + p[0] + "' has invalid SHA-256 checksum '" + p[1] + "'.";
    case Case::unsupportedGraphicsAPIForProfile:
        // The title opens the sentence and the API id follows, so p[0] has to read well as its
        // first words.
        return p[0] + " has no verified launch configuration for " + p[1] +
               ". Choose one of this profile's mapped graphics APIs.";
    case Case::incompatibleGraphicsStack:
        // Reads role, API, stack, in the order incompatibleGraphicsStack supplies them.
        return "The " + p[0] + " role requests " + p[1] + " through " + p[2] + ", an incompatible API/stack pair.";
    case Case::ambiguousPrimaryRole:
        return "More than one " + p[0] +
               " rule was declared. The current executor requires one unambiguous primary role.";
    case Case::gameRuleDoesNotMatchDirectExecutable:
        return "The game rule '" + p[0] + "' does not match the direct executable '" + p[1] + "'.";
    case Case::directLaunchNotAllowedWithAntiCheat:
        return "Direct launch is disabled for titles using " + p[0] +
               " anti-cheat. Use the authenticated Steam launch path or the curated streaming fallback.";
    case Case::directExecutableRequired:
        return "Direct launch requires an official game executable path.";
    }
    // Reached only by a value outside the enumerators, which gets an empty sentence.
    return {};
}

} // namespace

// The base is initialised before the members, so sentence() reads `payload` while it is still
// whole; only afterwards is it moved into payload_.
CompatibilityResolverError::CompatibilityResolverError(Case kind, std::vector<std::string> payload)
    : Error(sentence(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

CompatibilityResolverError CompatibilityResolverError::unknownGraphicsBackend(const std::string& backend) {
    // The inner braces make a list of one text. The returned braces call the private constructor,
    // which works because this is a member and the constructor is not explicit.
    return {Case::unknownGraphicsBackend, {backend}};
}
CompatibilityResolverError CompatibilityResolverError::unknownLaunchStrategy(const std::string& strategy) {
    return {Case::unknownLaunchStrategy, {strategy}};
}
CompatibilityResolverError CompatibilityResolverError::invalidDirectExecutable(const std::string& executable) {
    return {Case::invalidDirectExecutable, {executable}};
}
CompatibilityResolverError CompatibilityResolverError::invalidExecutableRule(const std::string& executable) {
    return {Case::invalidExecutableRule, {executable}};
}
CompatibilityResolverError CompatibilityResolverError::duplicateExecutableRule(const std::string& executable) {
    return {Case::duplicateExecutableRule, {executable}};
}
CompatibilityResolverError CompatibilityResolverError::invalidDependency(const std::string& id) {
    return {Case::invalidDependency, {id}};
}
CompatibilityResolverError CompatibilityResolverError::duplicateDependency(const std::string& id) {
    return {Case::duplicateDependency, {id}};
}
CompatibilityResolverError CompatibilityResolverError::invalidDependencyChecksum(const std::string& id,
                                                                                 const std::string& checksum) {
    // Id first, checksum second. Both are strings, so swapping them would still compile and only
    // the message would be wrong.
    return {Case::invalidDependencyChecksum, {id, checksum}};
}
CompatibilityResolverError CompatibilityResolverError::unsupportedGraphicsAPIForProfile(const std::string& title,
                                                                                        GraphicsAPI api) {
    return {Case::unsupportedGraphicsAPIForProfile, {title, toString(api)}};
}
CompatibilityResolverError CompatibilityResolverError::incompatibleGraphicsStack(LaunchRole role, GraphicsAPI api,
                                                                                 GraphicsStack stack) {
    // For this failure all three texts are vocabulary ids, so a caller reading payload() gets the
    // ids and not the enumerators.
    return {Case::incompatibleGraphicsStack, {toString(role), toString(api), toString(stack)}};
}
CompatibilityResolverError CompatibilityResolverError::ambiguousPrimaryRole(LaunchRole role) {
    return {Case::ambiguousPrimaryRole, {toString(role)}};
}
CompatibilityResolverError CompatibilityResolverError::gameRuleDoesNotMatchDirectExecutable(const std::string& rule,
                                                                                            const std::string& direct) {
    // The rule comes before the direct executable, matching p[0] and p[1] in the sentence; the
    // types would not reveal a swap.
    return {Case::gameRuleDoesNotMatchDirectExecutable, {rule, direct}};
}
CompatibilityResolverError CompatibilityResolverError::directLaunchNotAllowedWithAntiCheat(const std::string& vendor) {
    // The sentence adds " anti-cheat" after this text, so the vendor is passed without that word.
    return {Case::directLaunchNotAllowedWithAntiCheat, {vendor}};
}
CompatibilityResolverError CompatibilityResolverError::directExecutableRequired() {
    // An empty payload is right here, because this sentence reads no text from it.
    return {Case::directExecutableRequired, {}};
}

} // namespace kw
