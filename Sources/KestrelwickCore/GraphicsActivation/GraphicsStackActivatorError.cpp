/*
 * Builds the graphics activation errors, one factory per case. Each factory does two things with
 * its arguments: it splices them into a finished sentence for the base Error, and it hands the
 * same texts on separately, so callers can read them without parsing the sentence. The private
 * constructor stores those texts in up to three slots, and the order of the arguments decides
 * which slot a text lands in. A change of order therefore changes what first(), second() and
 * third() return.
 */
#include "GraphicsActivation/GraphicsStackActivatorError.hpp"

#include <utility>

namespace kw {

using E = GraphicsStackActivatorError;

// The texts are taken by value and moved into the slots, while the description goes only to the
// base class. A factory that passes fewer than three texts leaves the remaining slots as empty
// strings.
E::GraphicsStackActivatorError(Kind kind, const std::string& description, std::string first, std::string second,
                               std::string third)
    : Error(description), kind_(kind), first_(std::move(first)), second_(std::move(second)), third_(std::move(third)) {}

E E::unsupportedStack(const std::string& stackID) {
    return E(Kind::unsupportedStack, "The graphics stack " + stackID + " has no DLL activator.", stackID);
}
// For a bottle named Games the sentence starts "Bottle Games is still running." and first()
// returns just Games.
E E::bottleBusy(const std::string& bottleName) {
    return E(Kind::bottleBusy,
             "Bottle " + bottleName + " is still running. Quit its Windows apps before changing the graphics stack.",
             bottleName);
}
E E::invalidBottle(const std::string& detail) {
    return E(Kind::invalidBottle, "The bottle is not ready for graphics activation: " + detail, detail);
}
E E::missingPayload(const std::string& component) {
    return E(Kind::missingPayload, "The verified " + component + " payload is required for this graphics stack.",
             component);
}
E E::invalidPayload(const std::string& component, const std::string& detail) {
    return E(Kind::invalidPayload, "The " + component + " payload is not a verified pinned release: " + detail,
             component, detail);
}
E E::missingSourceFile(const std::string& component, const std::string& relativePath) {
    return E(Kind::missingSourceFile, "The " + component + " payload is missing " + relativePath + ".", component,
             relativePath);
}
// The only case that fills all three slots: path, then expected digest, then actual digest. The
// sentence names them in the same order.
E E::sourceHashMismatch(const std::string& relativePath, const std::string& expected, const std::string& actual) {
    return E(Kind::sourceHashMismatch,
             "The component file " + relativePath + " changed after verification (expected " + expected + ", got " +
                 actual + ").",
             relativePath, expected, actual);
}
E E::unsafeBottleItem(const std::string& path) {
    return E(Kind::unsafeBottleItem, "Refusing to replace an unsafe bottle item at " + path + ".", path);
}
E E::invalidBaseline(const std::string& detail) {
    return E(Kind::invalidBaseline, "The immutable graphics baseline is invalid: " + detail, detail);
}
E E::invalidExistingReceipt(const std::string& detail) {
    return E(Kind::invalidExistingReceipt, "The existing graphics activation receipt is invalid: " + detail, detail);
}
E E::destinationModified(const std::string& relativePath) {
    return E(Kind::destinationModified, relativePath + " was modified outside Halvorn. It was left untouched.",
             relativePath);
}
E E::transactionFailed(const std::string& detail) {
    return E(Kind::transactionFailed, "Could not activate the graphics stack transactionally: " + detail, detail);
}
// Keeps both failures: first() is the error that started the rollback, second() the one that hit
// the rollback itself. Swapping them would still compile, since both are strings.
E E::rollbackFailed(const std::string& original, const std::string& rollback) {
    return E(Kind::rollbackFailed,
             "Graphics activation failed (" + original + ") and rollback needs repair (" + rollback + ").", original,
             rollback);
}
// Expected comes before actual, as in sourceHashMismatch, but here they sit in slots one and two
// because there is no path.
E E::runtimeBindingMismatch(const std::string& expected, const std::string& actual) {
    return E(Kind::runtimeBindingMismatch,
             "The bottle is bound to " + expected + ", not " + actual + ". Its graphics baseline was left untouched.",
             expected, actual);
}
E E::unsupportedRuntimeVersion(const std::string& version) {
    return E(Kind::unsupportedRuntimeVersion,
             "A Wine 11.x bottle-bound runtime is required to migrate the graphics baseline (found " + version + ").",
             version);
}

} // namespace kw
