// A stored receipt is trusted only once validated and, for planning, only while the bottle
// still holds every file it lists.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "Foundation/JSONCoding.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <exception>
#include <set>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

namespace {

// Decides whether a stored activation receipt can be relied on. Validation goes from cheap shape
// checks, through the exact set of DLLs the stack must own, to a recomputed fingerprint, and
// throws at the first stage that fails. The receipt() path reads the bottle's record, validates it
// and then compares it with the files on disk, giving an empty result for the error types it
// catches. The decodeExistingReceipt path starts from bytes already read, does not look at the
// bottle, and throws instead, except for two legacy VKD3D shapes.
bool isActivatableStack(GraphicsStack stack) {
    return stack == GraphicsStack::dxmt || stack == GraphicsStack::dxvk || stack == GraphicsStack::dxvkMacOS ||
           stack == GraphicsStack::vkd3d;
}

} // namespace

void validateActivationReceipt(const GraphicsStackActivationReceipt& receipt) {
    const auto shapeError = [] {
        return GraphicsStackActivatorError::invalidExistingReceipt(
            "unsupported schema, stack, duplicate, or unsafe file record");
    };
    if (receipt.schemaVersion != 2 && receipt.schemaVersion != 1) throw shapeError();
    if (receipt.schemaVersion == 1 && !receipt.implicitAbsentBaselineEvidence.empty()) throw shapeError();
    if (!isActivatableStack(receipt.stack) || receipt.files.empty()) throw shapeError();
    // Uniqueness has to hold before the family check below, which compares counts: eight records
    // with one destination listed twice would still number eight while another DLL was absent.
    std::set<std::string> destinations;
    for (const auto& file : receipt.files)
        if (!destinations.insert(file.destinationRelativePath).second) throw shapeError();
    for (const auto& file : receipt.files)
        if (!isAcceptableDestination(file.destinationRelativePath) || !isWellFormedDigest(file.sha256) ||
            file.byteCount < 0)
            throw shapeError();
    // With unique destinations, an equal count plus a successful lookup of every record means the
    // receipt lists exactly the expected set. For dxvkMacOS that is two modules in two folders, so
    // four records.
    const auto ownership = activeFileComponents(receipt.stack);
    bool familyMatches = ownership.size() == receipt.files.size();
    for (const auto& file : receipt.files) {
        auto it = ownership.find(file.destinationRelativePath);
        if (it == ownership.end() || it->second != file.componentID) familyMatches = false;
    }
    if (!familyMatches)
        throw GraphicsStackActivatorError::invalidExistingReceipt(
            "the activated DLL family is incomplete or has incorrect component ownership");
    validateImplicitAbsentBaselineEvidence(receipt.implicitAbsentBaselineEvidence, receipt.files, receipt.stack);
    // The fingerprint is recomputed under the receipt's own schema version, so a schema 1 receipt
    // is not measured by schema 2. The overrides are also compared with what the stack requires,
    // because a fingerprint only shows that the receipt agrees with itself.
    if (fingerprint(receipt.stack, receipt.files, receipt.requiredDLLOverrides, receipt.implicitAbsentBaselineEvidence,
                    receipt.schemaVersion) != receipt.fingerprint ||
        receipt.requiredDLLOverrides != requiredDLLOverrides(receipt.stack))
        throw GraphicsStackActivatorError::invalidExistingReceipt("fingerprint or required DLL overrides do not match");
}

bool receiptFilesMatchBottle(const GraphicsStackActivationReceipt& receipt, const Bottle& bottle) {
    // The files are checked in order up to the first missing or unsafe one, and those before it
    // hashed together: a digest that differs answers false before that file is reported.
    std::vector<fs::path> present;
    bool missing = false;
    std::exception_ptr failure;
    for (const auto& file : receipt.files) {
        const fs::path destination = bottle.prefix / file.destinationRelativePath;
        if (!itemExists(destination)) {
            missing = true;
            break;
        }
        try {
            validateRegularFile(destination, bottle.prefix);
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        present.push_back(destination);
    }
    // No entry is skipped before the loop stops, so digests[i] belongs to receipt.files[i]. If the
    // third file is missing, only the first two are hashed, and the result is false whether or not
    // they match.
    const auto digests = fileSHA256s(present);
    for (size_t i = 0; i < present.size(); ++i)
        if (digests[i] != receipt.files[i].sha256) return false;
    if (failure) std::rethrow_exception(failure);
    return !missing;
}

std::optional<GraphicsStackActivationReceipt> receipt(const Bottle& bottle) {
    try {
        auto decoded = jsoncoding::decodeDocument<GraphicsStackActivationReceipt>(
            readRecordFile(receiptURL(bottle), receiptLimitBytes));
        validateActivationReceipt(decoded);
        if (!receiptFilesMatchBottle(decoded, bottle)) return std::nullopt;
        return decoded;
    } catch (const FileError&) {
        return std::nullopt;
    } catch (const DecodingError&) {
        return std::nullopt;
    } catch (const GraphicsStackActivatorError&) {
        return std::nullopt;
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

GraphicsStackActivationReceipt decodeExistingReceipt(const std::string& bytes) {
    // Declared outside the try blocks because the second handler below inspects the decoded value
    // after validation has rejected it.
    GraphicsStackActivationReceipt decoded;
    try {
        decoded = jsoncoding::decodeDocument<GraphicsStackActivationReceipt>(bytes);
    } catch (const DecodingError& error) {
        throw GraphicsStackActivatorError::invalidExistingReceipt(error.description());
    }
    try {
        validateActivationReceipt(decoded);
    } catch (const GraphicsStackActivatorError&) {
        // A legacy receipt is returned although it failed validation, so callers must not assume
        // that its ownership, overrides or fingerprint were confirmed. For anything else the
        // original error goes on unchanged.
        if (isLegacyGlobalVKD3DReceipt(decoded) || isLegacyPerExecutableVKD3DReceipt(decoded)) return decoded;
        throw;
    }
    return decoded;
}

} // namespace kw::GraphicsStackActivator
