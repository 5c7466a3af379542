/*
 * Builds the core fingerprint from DLL names, copies its hints into the probe's record, and moves
 * that record to and from JSON. A scan goes through the constructor for a DLL list, which
 * delegates to the converting one, so both give the same hints.
 */
#include "Probe/PEGraphicsFingerprint.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

using namespace jsoncoding;

// Both vocabularies are one type, so every hint carries over.
PEGraphicsFingerprint::PEGraphicsFingerprint(const GraphicsAPIFingerprint& fingerprint) : hints(fingerprint.hints) {}

PEGraphicsFingerprint::PEGraphicsFingerprint(const std::vector<std::string>& importedDLLs)
    : PEGraphicsFingerprint(GraphicsAPIFingerprint(importedDLLs)) {}

PEGraphicsFingerprint peGraphicsFingerprint(const PEImportScanResult& scan) {
    return PEGraphicsFingerprint(scan.importedDLLs);
}

void to_json(nlohmann::json& json, const GraphicsAPIFingerprint::Hint& hint) {
    json = nlohmann::json{
        {"api", toString(hint.api)}, {"importedDLL", hint.importedDLL}, {"confidence", toString(hint.confidence)}};
}

void from_json(const nlohmann::json& json, GraphicsAPIFingerprint::Hint& hint) {
    // If a later read throws, the fields set before it keep their new values.
    hint.api = requiredId<GraphicsAPIFingerprint::API>(json, "api");
    hint.importedDLL = requiredString(json, "importedDLL");
    hint.confidence = requiredId<GraphicsAPIFingerprint::Confidence>(json, "confidence");
}

void to_json(nlohmann::json& json, const PEGraphicsFingerprint& fingerprint) {
    // An empty list is still written, as {"hints": []}, because the reader requires the key.
    json = nlohmann::json{{"hints", fingerprint.hints}};
}

void from_json(const nlohmann::json& json, PEGraphicsFingerprint& fingerprint) {
    fingerprint.hints = asRecordList<GraphicsAPIFingerprint::Hint>(requiredValue(json, "hints"), "hints");
}

} // namespace kw
