/*
 * Decides which engine copy a launcher bottle may run on and proves that its recorded engine is
 * one of them. threadContextSources lists the copies per launcher kind, controllerSources doubles
 * that list with the "-tc1" clones, and controllerIdentity searches the result. boundRuntime reads
 * the engine path from the bottle's metadata, finds the matching copy by path, has it verified
 * against that copy's pins or manifests, and then compares the verified engine with the recorded
 * one. A path that matches no copy ends in an error, not in a fallback engine.
 */
#include "LauncherEngines/LauncherEngineFamily.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Foundation/FilePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"

namespace kw {

namespace fs = std::filesystem;

namespace {

LauncherWorkspaceError familyFailure(const std::string& text) { return LauncherWorkspaceError::message(text); }

bool isSameWine(const fs::path& a, const fs::path& b) { return standardized(a) == standardized(b); }

std::string resolvedText(const fs::path& path) { return resolvedOrStandardized(path); }

} // namespace

LauncherEngineFamily::LauncherEngineFamily(const LauncherEngineCopies& copies, ControllerRuntime::Manifests manifests)
    : copies_(copies), manifests_(std::move(manifests)) {}

fs::path LauncherEngineFamily::cloneOf(const fs::path& source, const std::string& suffix) {
    return source.parent_path() / (source.filename().string() + suffix);
}

std::vector<std::pair<fs::path, LauncherEngineFamily::Variant>>
LauncherEngineFamily::threadContextSources(LauncherKind kind) const {
    // The variant travels with the path because verification of a "-tc1" clone needs to know which
    // source it was made from. A kind other than Epic or Battle.net gets the base engine alone.
    std::vector<std::pair<fs::path, Variant>> sources = {{copies_.runtimeRoot(), Variant::base}};
    if (kind == LauncherKind::epic) {
        sources.emplace_back(copies_.notificationRuntimeRoot(), Variant::notifications);
        sources.emplace_back(copies_.filesystemRuntimeRoot(LauncherKind::epic), Variant::notificationFilesystem);
    } else if (kind == LauncherKind::battlenet) {
        sources.emplace_back(copies_.filesystemRuntimeRoot(LauncherKind::battlenet), Variant::baseFilesystem);
    }
    return sources;
}

std::vector<std::pair<fs::path, ControllerRuntime::Identity>>
LauncherEngineFamily::controllerSources(LauncherKind kind) const {
    std::vector<std::pair<fs::path, ControllerRuntime::Identity>> sources;
    // Epic has three sources and so yields six pairs, Battle.net four, other kinds two. The flag
    // in the identity is true for the "-tc1" form.
    for (const auto& [source, variant] : threadContextSources(kind)) {
        sources.push_back({source, {variant, false}});
        sources.push_back({cloneOf(source, "-tc1"), {variant, true}});
    }
    return sources;
}

std::optional<ControllerRuntime::Identity> LauncherEngineFamily::controllerIdentity(const WineRuntime& runtime,
                                                                                    LauncherKind kind) const {
    const std::string folder = standardized(runtime.binDirectory.parent_path());
    // The suffixes stack: a folder "X-tc1-controller1" matches the source "X-tc1" and gets the
    // variant of X with the flag true, while "X-controller1" gets the same variant with the flag
    // false.
    for (const auto& [source, identity] : controllerSources(kind)) {
        if (folder == standardized(source) || folder == standardized(cloneOf(source, "-controller1"))) return identity;
    }
    return std::nullopt;
}

std::optional<LauncherEntry> LauncherEngineFamily::record(const Bottle& bottle) const {
    // Bottles are matched by name, and the first record in workspace order wins.
    for (const auto& entry : workspace().entries()) {
        try {
            if (workspace().bottle(entry).name == bottle.name) return entry;
        } catch (const std::exception&) {
            // A record whose bottle cannot be resolved is not this bottle's.
        }
    }
    return std::nullopt;
}

WineRuntime LauncherEngineFamily::boundRuntime(const Bottle& bottle) const {
    const LauncherWorkspace& ws = workspace();
    WineRuntime recorded;
    try {
        // The read is limited to 65,536 bytes. The texts of the throws inside this block are
        // discarded, since the handler below replaces every standard exception with one message.
        const auto bytes = LibraryMetadataReader::data(bottle.metadataURL(), 65'536, bottle.prefix);
        if (!bytes) throw familyFailure("");
        const BottleMetadata metadata = BottleMetadata::decode(*bytes);
        if (!isExecutableFile(metadata.runtimeBin)) throw familyFailure("");
        recorded = BottleManager::runtime(metadata.runtimeBin);
    } catch (const std::exception&) {
        throw familyFailure("This environment has no valid launcher engine binding.");
    }

    // This comes before the family checks and returns early: a retained engine needs no membership
    // in the family, only the exact recorded wine path and a wineserver.
    if (const auto retained = ws.retainedLegacyRuntime(bottle); retained && standardized(recorded.wineBinary) == *retained) {
        if (!recorded.wineserverBinary())
            throw familyFailure("The existing Epic runtime is incomplete. Restore its recorded engine before launching.");
        return recorded;
    }

    const std::optional<LauncherEntry> entry = record(bottle);
    const fs::path folder = recorded.binDirectory.parent_path();
    std::optional<WineRuntime> verified;
    // From here on the first check whose path matches fills `verified`, and the later ones are
    // skipped. A failed verification throws out of this method instead of trying the next copy.
    if (folder.filename().string().ends_with("-controller1") && entry && !entry->isLegacyEpic()) {
        if (const auto identity = controllerIdentity(recorded, entry->kind)) {
            // Without a current manifest a controller clone cannot be judged, so this reports the
            // controller engine as unavailable and not as a wrong binding.
            if (!manifests_.current) throw ControllerRuntimeError::unavailable();
            verified = ControllerRuntime::verify(folder, *identity, *manifests_.current);
            ControllerRuntime::authenticateContext(folder, *identity, manifests_.threadContext);
        }
    }
    const auto& wine = recorded.wineBinary;
    // The base copy is the one family member accepted without a launcher record; the checks below
    // need `entry` to know the kind.
    if (!verified && isSameWine(wine, copies_.runtimeRoot() / "bin/wine"))
        verified = ws.verifiedRuntime(copies_.runtimeRoot(), ws.expectedRuntimePins());
    if (!verified && entry && (entry->kind == LauncherKind::epic || entry->kind == LauncherKind::battlenet) &&
        isSameWine(wine, copies_.filesystemRuntimeRoot(entry->kind) / "bin/wine"))
        verified = ws.verifiedRuntime(copies_.filesystemRuntimeRoot(entry->kind), copies_.filesystemRuntimePins(entry->kind));
    if (!verified && entry && entry->kind == LauncherKind::epic &&
        isSameWine(wine, copies_.notificationRuntimeRoot() / "bin/wine"))
        verified = ws.verifiedRuntime(copies_.notificationRuntimeRoot(), ws.expectedNotificationPins());
    // The earlier notification copy is still accepted for an Epic bottle bound to it, but it is
    // absent from threadContextSources, so its clones are not accepted.
    const fs::path previous = ws.root() / "Runtime" / LauncherEngineCopies::previousNotificationRuntimeDirectoryName;
    if (!verified && entry && entry->kind == LauncherKind::epic && isSameWine(wine, previous / "bin/wine"))
        verified = ws.verifiedRuntime(previous, LauncherEngineCopies::previousNotificationRuntimePins());
    if (!verified && entry) {
        for (const auto& [source, variant] : threadContextSources(entry->kind)) {
            const fs::path clone = cloneOf(source, "-tc1");
            if (!isSameWine(wine, clone / "bin/wine")) continue;
            verified = LauncherThreadContextRuntime::verify(clone, variant, manifests_.threadContext,
                                                            manifests_.threadContext);
            break;
        }
    }
    if (!verified)
        throw familyFailure("This environment is not bound to its verified launcher engine. The operation was stopped.");

    // A missing wineserver becomes an empty optional, so the comparison below also fails when just
    // one of the two engines has one.
    const auto server = [](const WineRuntime& runtime) -> std::optional<std::string> {
        if (const auto binary = runtime.wineserverBinary()) return resolvedText(*binary);
        return std::nullopt;
    };
    // The matches above compare standardized paths. This one compares resolved paths, so the
    // engine that was verified and the one the bottle would start must lead to the same wine and
    // wineserver files.
    if (resolvedText(verified->wineBinary) != resolvedText(recorded.wineBinary) || server(*verified) != server(recorded))
        throw familyFailure("The launcher engine binding changed. The operation was stopped.");
    return *verified;
}

} // namespace kw
