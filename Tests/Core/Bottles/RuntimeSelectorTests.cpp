/*
 * Checks how RuntimeSelector picks a runtime from a preference, an optional binding and a list of
 * candidates. Runtimes writes small shell scripts into a temporary folder, and the kind and the
 * receipt given to each decide its family; OneOfEach holds one of every family used here.
 * refusal() turns a thrown RuntimeSelectorError into a value that can be compared. The first two
 * tests state the rules for resolve(), without and with a binding, and the last holds select() to
 * the same answers.
 */
#include "Bottles/RuntimeSelector.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void writeSelectorScript(const fs::path& file, const std::string& text) {
    // An output stream does not create folders, so the parents are made first. The mode is set at
    // the end because a bound runtime has to be executable to be accepted.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
    fs::permissions(file, fs::perms::owner_all);
}

// Runtimes of each lineage, made of scripts.
struct Runtimes {
    TempDir dir{"selector"};

    // The files are the same for every kind; only the value returned carries it. A runtime of kind
    // wine made here has no receipt, so its lineage is unknown.
    WineRuntime make(const std::string& name, WineRuntime::Kind kind = WineRuntime::Kind::wine) const {
        writeSelectorScript(dir / name / "bin/wine", "#!/bin/sh\necho wine-11.0\n");
        writeSelectorScript(dir / name / "bin/wineserver", "#!/bin/sh\nexit 0\n");
        return WineRuntime{kind, dir / name / "bin", dir / name / "bin/wine"};
    }

    // An upstream runtime whose receipt verifies.
    WineRuntime upstream(const std::string& name) const {
        // The scripts have to be on disk before the receipt is filled in, since it lists their
        // sizes and hashes.
        const WineRuntime runtime = make(name);
        const std::string commit = "0123456789abcdef0123456789abcdef01234567";
        const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
        WineRuntimeReceipt receipt;
        receipt.runtimeIdentifier = name;
        // The same text that the bin/wine script prints.
        receipt.reportedWineVersion = "wine-11.0";
        receipt.licenseIdentifier = "LGPL-2.1-or-later";
        receipt.source = {"https://gitlab.winehq.org/wine/wine", commit,
                          "https://gitlab.winehq.org/wine/wine/-/archive/wine-11.0/wine-wine-11.0.tar.gz", digest};
        receipt.build = {"https://example.org/recipe.sh", commit, digest, "clang", "sdk", {"--enable-win64"}};
        receipt.distribution = WineRuntimeDistributionCatalog::quenbyWineStaging1110();
        // Sizes and hashes are taken from the files as written. A change to either script after
        // this point would leave the receipt not matching them.
        for (const char* file : {"bin/wine", "bin/wineserver"})
            receipt.files.push_back({file, static_cast<int64_t>(fs::file_size(dir / name / file)),
                                     sha256::hexOfFile(dir / name / file)});
        // The receipt lies at the runtime's root, beside bin, and is written last. It does not
        // list itself, as its hash would depend on its own contents.
        std::ofstream(dir / name / "halvorn-runtime-receipt.json") << receipt.encode();
        return runtime;
    }
};

// One runtime of each family: upstream with a receipt that verifies, a legacy one, a GPTK one, and
// one whose provenance cannot be told.
struct OneOfEach {
    // Has to stay the first member: the initialisers below call it, and its folder must outlive
    // the runtimes that point into it.
    Runtimes r;
    WineRuntime upstream = r.upstream("upstream");
    WineRuntime legacy = r.make("legacy", WineRuntime::Kind::crossover);
    WineRuntime gptk = r.make("gptk", WineRuntime::Kind::gptk);
    WineRuntime unverified = r.make("unverified");
};

// Runs the call and returns the refusal, or an empty optional if it came back normally. Any other
// exception passes through and fails the test.
template <class F> std::optional<RuntimeSelectorError> refusal(F&& f) {
    try {
        f();
    } catch (const RuntimeSelectorError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(RuntimeSelectorTests, WithoutABindingTheFamilyDecides) {
    OneOfEach each;
    // References, not a structured binding: the lambdas below capture them, which the clang of the
    // sanitizer build refuses for a binding.
    const WineRuntime &upstream = each.upstream, &legacy = each.legacy, &gptk = each.gptk,
                      &unverified = each.unverified;
    using P = RuntimePreference;

    // The upstream runtime is last in the list, behind one of another family and one without a
    // receipt. It is chosen all the same, so family and provenance count here and not position.
    EXPECT_EQ(RuntimeSelector::resolve(P::upstreamWineHQ, {}, {legacy, unverified, upstream}), upstream);
    EXPECT_EQ(RuntimeSelector::resolve(P::automatic, {}, {legacy, upstream}), upstream);
    EXPECT_EQ(RuntimeSelector::resolve(P::managed, {}, {upstream}), upstream);
    EXPECT_EQ(RuntimeSelector::resolve(P::crossOverDerived, {}, {upstream, legacy}), legacy);
    EXPECT_EQ(RuntimeSelector::resolve(P::userInstalledGPTK, {}, {legacy, gptk}), gptk);

    const auto none = refusal([&] { RuntimeSelector::resolve(P::automatic, {}, {}); });
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, RuntimeSelectorError::unavailable(P::automatic));
    EXPECT_EQ(none->description(), "No installed runtime satisfies auto with verified provenance.");
    // Installed runtimes of other families are no substitute: the selector refuses and does not
    // fall back on one of them.
    EXPECT_EQ(refusal([&] { RuntimeSelector::resolve(P::upstreamWineHQ, {}, {legacy, gptk}); }),
              RuntimeSelectorError::unavailable(P::upstreamWineHQ));
    EXPECT_EQ(refusal([&] { RuntimeSelector::resolve(P::crossOverDerived, {}, {upstream, gptk}); }),
              RuntimeSelectorError::unavailable(P::crossOverDerived));
}

TEST(RuntimeSelectorTests, ABindingIsUsedUnchangedOrRefused) {
    OneOfEach each;
    // References, not a structured binding: the lambdas below capture them, which the clang of the
    // sanitizer build refuses for a binding.
    const WineRuntime &upstream = each.upstream, &legacy = each.legacy, &unverified = each.unverified;
    using P = RuntimePreference;

    // An upstream candidate is on offer, and without a binding these two preferences would take
    // it. The bound runtime wins.
    EXPECT_EQ(RuntimeSelector::resolve(P::automatic, legacy, {upstream}), legacy);
    EXPECT_EQ(RuntimeSelector::resolve(P::managed, legacy, {upstream}), legacy);
    // Unknown provenance is accepted in a binding under automatic, although such a runtime is
    // passed over when it is only a candidate.
    EXPECT_EQ(RuntimeSelector::resolve(P::automatic, unverified, {upstream}), unverified);
    // The list is empty, so a bound runtime need not be among the candidates.
    EXPECT_EQ(RuntimeSelector::resolve(P::upstreamWineHQ, upstream, {}), upstream);

    // The candidate would satisfy the preference, yet the answer is a refusal: a binding of
    // another family is never swapped for a match.
    const auto conflict = refusal([&] { RuntimeSelector::resolve(P::upstreamWineHQ, legacy, {upstream}); });
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->description(), "The bottle is bound to legacy-crossover-derived, not winehq-upstream. Clone or "
                                       "migrate the bottle explicitly instead of switching Wine underneath it.");
    // Being of kind wine is not enough for the upstream family; without a receipt that verifies,
    // the lineage is unknown and conflicts.
    EXPECT_EQ(refusal([&] { RuntimeSelector::resolve(P::upstreamWineHQ, unverified, {upstream}); }),
              RuntimeSelectorError::bottleRuntimeConflict(P::upstreamWineHQ, WineRuntimeLineage::unknown));
    EXPECT_EQ(refusal([&] { RuntimeSelector::resolve(P::userInstalledGPTK, upstream, {}); }),
              RuntimeSelectorError::bottleRuntimeConflict(P::userInstalledGPTK, WineRuntimeLineage::upstreamWineHQ));

    // Done last, because the checks above need this runtime to be usable.
    fs::remove(legacy.wineBinary);
    // The sentence is the same for every preference, even upstreamWineHQ, which conflicted with
    // this binding above. The missing program is therefore reported ahead of the conflict in
    // family.
    for (const auto preference : allCases<RuntimePreference>()) {
        const auto gone = refusal([&] { RuntimeSelector::resolve(preference, legacy, {upstream}); });
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->description(), "The bottle is bound to a Wine runtime that is no longer executable: " +
                                           legacy.wineBinary.string() + ".");
    }
}

// The form that gives a refusal back answers as resolve does, runtime for runtime and refusal for
// refusal (its kind, values and sentence), over every preference, binding and set of candidates.
TEST(RuntimeSelectorTests, SelectAnswersAsResolveDoes) {
    OneOfEach each;
    // A structured binding will do here, because the lambda below uses only the loop variables and
    // the result, not these names.
    auto& [r, upstream, legacy, gptk, unverified] = each;
    const WineRuntime gone = r.make("gone");
    // Only the program is deleted. The value still points at it, which gives a binding and a
    // candidate that can no longer run.
    fs::remove(gone.wineBinary);

    // Six bindings and the five lists below make 30 combinations for each preference.
    const std::vector<std::optional<WineRuntime>> bindings{std::nullopt, upstream, legacy, gptk, unverified, gone};
    const std::vector<std::vector<WineRuntime>> candidateLists{
        {}, {upstream}, {legacy, gptk, unverified}, {unverified, upstream, legacy}, {gone, gptk, upstream}};
    using Kind = RuntimeSelectorError::Kind;
    std::set<std::optional<Kind>> answersSeen;  // none for a runtime
    for (const auto preference : allCases<RuntimePreference>()) {
        for (const auto& binding : bindings) {
            for (const auto& candidates : candidateLists) {
                SCOPED_TRACE(toString(preference) + " bound to " +
                             (binding ? binding->wineBinary.string() : std::string("nothing")) + ", " +
                             std::to_string(candidates.size()) + " candidates");
                // Filled only if resolve() returns, so after the call exactly one of resolved and
                // thrown holds a value.
                std::optional<WineRuntime> resolved;
                const auto thrown = refusal([&] { resolved = RuntimeSelector::resolve(preference, binding, candidates); });
                const RuntimeSelector::Selection selection = RuntimeSelector::select(preference, binding, candidates);
                if (resolved) {
                    ASSERT_TRUE(std::holds_alternative<WineRuntime>(selection));
                    EXPECT_EQ(std::get<WineRuntime>(selection), *resolved);
                    answersSeen.insert(std::nullopt);
                } else {
                    // Both checks stop the test before an empty optional is dereferenced or the
                    // wrong alternative is read.
                    ASSERT_TRUE(thrown);
                    ASSERT_TRUE(std::holds_alternative<RuntimeSelectorError>(selection));
                    const auto& given = std::get<RuntimeSelectorError>(selection);
                    EXPECT_EQ(given, *thrown);
                    // Kind and sentence are compared on their own as well, so the result does not
                    // hang on what the error's equality takes into account.
                    EXPECT_EQ(given.kind(), thrown->kind());
                    EXPECT_EQ(given.description(), thrown->description());
                    answersSeen.insert(given.kind());
                }
            }
        }
    }
    // Each answer the selector has is among those compared: a runtime, and each kind of refusal.
    EXPECT_EQ(answersSeen, (std::set<std::optional<Kind>>{std::nullopt, Kind::unavailable, Kind::invalidBottleRuntime,
                                                          Kind::bottleRuntimeConflict}));
}

} // namespace
} // namespace kw
