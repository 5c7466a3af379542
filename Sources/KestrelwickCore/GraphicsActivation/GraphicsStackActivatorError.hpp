/*
 * Declares a single error type whose case is told by an enum rather than by subclasses. Objects
 * are made through the static factories, which pair each kind with its sentence and its texts; the
 * constructor is private so that no other code can combine them differently. Callers branch on
 * kind() and then read the text slots, whose meaning depends on that kind.
 */
#pragma once

#include "Foundation/Error.hpp"

#include <string>

namespace kw {

// The one error family of graphics stack activation. Every case carries only texts;
// description() is the sentence shown to the user.
class GraphicsStackActivatorError : public Error {
public:
    // Each value has a factory of the same name below. A new case needs both, and its factory
    // fixes what the text slots mean.
    enum class Kind {
        unsupportedStack,
        bottleBusy,
        invalidBottle,
        missingPayload,
        invalidPayload,
        missingSourceFile,
        sourceHashMismatch,
        unsafeBottleItem,
        invalidBaseline,
        invalidExistingReceipt,
        destinationModified,
        transactionFailed,
        rollbackFailed,
        runtimeBindingMismatch,
        unsupportedRuntimeVersion,
    };

    static GraphicsStackActivatorError unsupportedStack(const std::string& stackID);
    static GraphicsStackActivatorError bottleBusy(const std::string& bottleName);
    static GraphicsStackActivatorError invalidBottle(const std::string& detail);
    static GraphicsStackActivatorError missingPayload(const std::string& component);
    static GraphicsStackActivatorError invalidPayload(const std::string& component, const std::string& detail);
    static GraphicsStackActivatorError missingSourceFile(const std::string& component, const std::string& relativePath);
    // The parameter order is also the slot order: first() is the path, second() the expected
    // digest, third() the actual one.
    static GraphicsStackActivatorError sourceHashMismatch(const std::string& relativePath, const std::string& expected,
                                                          const std::string& actual);
    static GraphicsStackActivatorError unsafeBottleItem(const std::string& path);
    static GraphicsStackActivatorError invalidBaseline(const std::string& detail);
    static GraphicsStackActivatorError invalidExistingReceipt(const std::string& detail);
    static GraphicsStackActivatorError destinationModified(const std::string& relativePath);
    static GraphicsStackActivatorError transactionFailed(const std::string& detail);
    static GraphicsStackActivatorError rollbackFailed(const std::string& original, const std::string& rollback);
    static GraphicsStackActivatorError runtimeBindingMismatch(const std::string& expected, const std::string& actual);
    static GraphicsStackActivatorError unsupportedRuntimeVersion(const std::string& version);

    Kind kind() const { return kind_; }
    // The case's texts in declaration order; empty where the case carries fewer.
    const std::string& first() const { return first_; }
    // Empty for cases with a single text, so an empty result can mean either that the case has no
    // such text or that an empty one was passed.
    const std::string& second() const { return second_; }
    const std::string& third() const { return third_; }

    // Same case, equal texts.
    bool operator==(const GraphicsStackActivatorError& other) const {
        // The description is left out of the comparison because the factories derive it entirely
        // from the kind and these texts.
        return kind_ == other.kind_ && first_ == other.first_ && second_ == other.second_ && third_ == other.third_;
    }

private:
    // The defaults let one-text and two-text cases leave out the later slots.
    GraphicsStackActivatorError(Kind kind, const std::string& description, std::string first, std::string second = {},
                                std::string third = {});
    Kind kind_;
    std::string first_;
    std::string second_;
    std::string third_;
};

} // namespace kw
