/*
 * Pins the sentences that custom command errors show to the user, and what makes two such errors
 * equal. Static factories take the values to be quoted, and description() builds the text from the
 * case and those values. The sentences are compared whole, so a change of wording in the error
 * type must be repeated here.
 */
#include "ManagedSessions/CustomCommandError.hpp"

#include "Launchers/CustomCommandSpec.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kw {
namespace {

using E = CustomCommandError;

TEST(CustomCommandErrorTests, EveryCaseSaysItsSentence) {
    // Where a case takes several paths they differ, as in /a/wine and /b/wine, so swapped
    // arguments would change the sentence and fail. invalidArgument takes an index counted from
    // zero and prints it counted from one: 0 becomes Argument 1. commandLineTooLong gets 32767,
    // the first length above the limit of 32,766 that its sentence names.
    const std::vector<std::pair<E, std::string>> cases = {
        {E::invalidBottleName("a/b"), "Invalid bottle name 'a/b'."},
        {E::bottleNotFound("main"), "Bottle 'main' is not initialized."},
        {E::runtimeUnavailable("/w/bin/wine"), "The selected Wine runtime is not executable at /w/bin/wine."},
        {E::runtimeBindingUnavailable("main", "/b/kestrelwick.json"),
         "Bottle 'main' has no valid recorded Wine runtime at /b/kestrelwick.json. Halvorn refused to guess a runtime for "
         "this custom command."},
        {E::runtimeBindingMismatch("main", "/a/wine", "/b/wine"),
         "Bottle 'main' is bound to /a/wine, but this custom command requested /b/wine. Clone or migrate the bottle "
         "explicitly before changing Wine runtimes."},
        {E::recordedWineserverUnavailable("main", "/a/wineserver"),
         "Bottle 'main' is bound to a Wine runtime whose wineserver is missing or not executable at /a/wineserver. "
         "Repair or migrate the bottle runtime before launching a custom command."},
        {E::runtimeWineserverUnavailable("/b/wineserver"), "The selected Wine runtime has no executable wineserver at /b/wineserver."},
        {E::wineserverBindingMismatch("main", "/a/ws", "/b/ws"),
         "Bottle 'main' is bound to wineserver /a/ws, but this custom command requested /b/ws. Halvorn refused to "
         "combine Wine components from different runtimes."},
        {E::runtimeBindingChanged("main", "/a/wine", "(unavailable)", "/a/ws", "(unavailable)"),
         "Bottle 'main' changed its recorded runtime while the custom command was being prepared (Wine: expected "
         "/a/wine, found (unavailable); wineserver: expected /a/ws, found (unavailable)). Nothing was launched."},
        {E::unsafeWineD3DBaseline("main", ""),
         "Bottle 'main' does not have a safe WineD3D rollback baseline for its recorded runtime. "},
        {E::invalidExecutable("/x/a.txt", E::notWindowsExecutable), "Cannot run '/x/a.txt': the selected file is not a Windows .exe."},
        {E::invalidArgument(0), "Argument 1 contains a null byte."},
        {E::invalidEnvironmentKey("A=B"), "Environment variable name 'A=B' is invalid."},
        {E::invalidEnvironmentValue("NAME"), "Environment variable 'NAME' contains a null byte."},
        {E::protectedEnvironmentKey("Path"), "Environment variable 'Path' is managed by Halvorn and cannot be overridden."},
        {E::invalidGraphicsStack("software-cef"), "Graphics stack 'software-cef' is not available to custom game commands."},
        {E::commandLineTooLong(32767),
         "The command line would be 32767 characters long once quoted, and Windows starts programs with at most 32,766. "
         "Shorten the arguments or move the program to a shorter path."},
    };
    // No label is needed per case, since a failure prints both sentences.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
    // The restart request is a type of its own and not a case of CustomCommandError, so a caller
    // can catch it separately and offer the restart.
    EXPECT_EQ(LauncherGameRestartRequired().description(), "Restart the launcher to prepare this game's graphics.");
}

TEST(CustomCommandErrorTests, EqualityComparesCaseAndValues) {
    EXPECT_EQ(E::invalidArgument(1), E::invalidArgument(1));
    // The case is the same and only the value differs, so an equality that looked at the case
    // alone would fail here.
    EXPECT_NE(E::invalidArgument(1), E::invalidArgument(2));
    // Both errors hold the value A, so only the case can tell them apart.
    EXPECT_NE(E::invalidEnvironmentKey("A"), E::protectedEnvironmentKey("A"));
}

} // namespace
} // namespace kw
