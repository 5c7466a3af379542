#pragma once

#include "Values/LaunchVocabulary.hpp"
#include "Foundation/Error.hpp"

#include <string>

namespace kw {

// Failures of the per-executable graphics router: deriving, checking and writing routes.
// description() is the sentence shown to the user.
class GraphicsExecutableRouterError : public Error {
public:
    enum class Kind {
        invalidExecutable,
        missingGameExecutable,
        conflictingRoutes,
        invalidPlan,
        bottleBusy,
        registryCommandFailed,
        checkpointFailed,
        verificationFailed,
        transactionFailed,
        rollbackFailed,
    };

    // "The <role> executable '<value>' has no safe Wine AppDefaults basename."
    static GraphicsExecutableRouterError invalidExecutable(LaunchRole role, const std::string& value);
    // "The <stack> game route needs an exact executable basename before native DLLs can be enabled."
    static GraphicsExecutableRouterError missingGameExecutable(GraphicsStack stack);
    // "More than one incompatible graphics route resolves to <executable>."
    static GraphicsExecutableRouterError conflictingRoutes(const std::string& executable);
    // "The per-executable graphics plan is invalid: <text>"
    static GraphicsExecutableRouterError invalidPlan(const std::string& text);
    // "Bottle <name> is running. Quit its Windows apps before changing per-executable graphics routes."
    static GraphicsExecutableRouterError bottleBusy(const std::string& bottleName);
    // "Wine registry operation '<operation>' failed: <detail>"
    static GraphicsExecutableRouterError registryCommandFailed(const std::string& operation, const std::string& detail);
    // "Could not create the graphics routing checkpoint: <text>"
    static GraphicsExecutableRouterError checkpointFailed(const std::string& text);
    // "Wine did not retain the requested <module> route for <executable>."
    static GraphicsExecutableRouterError verificationFailed(const std::string& executable, const std::string& module);
    // "The per-executable graphics transaction failed and was rolled back: <text>"
    static GraphicsExecutableRouterError transactionFailed(const std::string& text);
    // "The per-executable graphics transaction failed (<original>); rollback also failed: <rollback>"
    static GraphicsExecutableRouterError rollbackFailed(const std::string& original, const std::string& rollback);

    Kind kind() const { return kind_; }
    // invalidExecutable: the role.
    LaunchRole role() const { return role_; }
    // missingGameExecutable: the stack.
    GraphicsStack stack() const { return stack_; }
    // The first text the case carries: the executable value, the executable, the plan text, the
    // bottle name, the operation, the checkpoint text, the transaction text or the original failure.
    const std::string& first() const { return first_; }
    // The second text: registryCommandFailed's detail, verificationFailed's module, rollbackFailed's rollback.
    const std::string& second() const { return second_; }
    // bottleBusy: the bottle's name.
    const std::string& bottleName() const { return first_; }

    bool operator==(const GraphicsExecutableRouterError& other) const {
        return kind_ == other.kind_ && role_ == other.role_ && stack_ == other.stack_ && first_ == other.first_ &&
               second_ == other.second_;
    }

private:
    GraphicsExecutableRouterError(Kind kind, const std::string& description, std::string first,
                                  std::string second = {});

    Kind kind_;
    LaunchRole role_ = LaunchRole::game;
    GraphicsStack stack_ = GraphicsStack::wineD3D;
    std::string first_;
    std::string second_;
};

} // namespace kw
