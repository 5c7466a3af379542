/*
 * Builds the router's errors: a factory composes the sentence for one failure and keeps the raw
 * values beside it, so a caller can branch on the kind and read the parts without parsing text.
 * The factories share the private constructor, which hands the sentence to Error and stores up to
 * two texts. Role and stack are not constructor arguments; the two factories that carry them set
 * them afterwards, and in the other kinds they keep the header defaults, game and wineD3D.
 */
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"

#include <utility>

namespace kw {

using Self = GraphicsExecutableRouterError;

Self::GraphicsExecutableRouterError(Kind kind, const std::string& description, std::string first, std::string second)
    : Error(description), kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

Self Self::invalidExecutable(LaunchRole role, const std::string& value) {
    Self error(Kind::invalidExecutable,
               "The " + toString(role) + " executable '" + value + "' has no safe Wine AppDefaults basename.", value);
    // Equality compares the role but not the sentence, so without this line a launcher error and a
    // game error over the same value would compare equal.
    error.role_ = role;
    return error;
}

Self Self::missingGameExecutable(GraphicsStack stack) {
    Self error(Kind::missingGameExecutable,
               "The " + toString(stack) +
                   " game route needs an exact executable basename before native DLLs can be enabled.",
               {});
    // first() is empty for this kind; the stack is the one field that tells a dxvk error from a
    // vkd3d one.
    error.stack_ = stack;
    return error;
}

Self Self::conflictingRoutes(const std::string& executable) {
    return Self(Kind::conflictingRoutes, "More than one incompatible graphics route resolves to " + executable + ".",
                executable);
}

Self Self::invalidPlan(const std::string& text) {
    return Self(Kind::invalidPlan, "The per-executable graphics plan is invalid: " + text, text);
}

Self Self::bottleBusy(const std::string& bottleName) {
    return Self(Kind::bottleBusy,
                "Bottle " + bottleName +
                    " is running. Quit its Windows apps before changing per-executable graphics routes.",
                bottleName);
}

Self Self::registryCommandFailed(const std::string& operation, const std::string& detail) {
    return Self(Kind::registryCommandFailed, "Wine registry operation '" + operation + "' failed: " + detail,
                operation, detail);
}

Self Self::checkpointFailed(const std::string& text) {
    return Self(Kind::checkpointFailed, "Could not create the graphics routing checkpoint: " + text, text);
}

Self Self::verificationFailed(const std::string& executable, const std::string& module) {
    // The executable goes into first() and the module into second(), the reverse of their order in
    // the sentence.
    return Self(Kind::verificationFailed,
                "Wine did not retain the requested " + module + " route for " + executable + ".", executable, module);
}

Self Self::transactionFailed(const std::string& text) {
    return Self(Kind::transactionFailed,
                "The per-executable graphics transaction failed and was rolled back: " + text, text);
}

Self Self::rollbackFailed(const std::string& original, const std::string& rollback) {
    // The failure that started the rollback comes first, the rollback's own failure second.
    return Self(Kind::rollbackFailed,
                "The per-executable graphics transaction failed (" + original + "); rollback also failed: " + rollback,
                original, rollback);
}

} // namespace kw
