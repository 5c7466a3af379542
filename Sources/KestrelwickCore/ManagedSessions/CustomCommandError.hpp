#pragma once

#include "Foundation/Error.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace kw {

// Why the custom command runner refused or stopped a command; description() is the sentence the
// screens show. Equal when the case and every value are equal.
class CustomCommandError : public Error {
public:
    enum class Kind {
        invalidBottleName,
        bottleNotFound,
        runtimeUnavailable,
        runtimeBindingUnavailable,
        runtimeBindingMismatch,
        recordedWineserverUnavailable,
        runtimeWineserverUnavailable,
        wineserverBindingMismatch,
        runtimeBindingChanged,
        unsafeWineD3DBaseline,
        invalidExecutable,
        invalidArgument,
        invalidEnvironmentKey,
        invalidEnvironmentValue,
        protectedEnvironmentKey,
        invalidGraphicsStack,
        commandLineTooLong,
    };

    // The reasons validation gives invalidExecutable.
    static constexpr const char* onlyLocalFiles = "only local files are supported";
    static constexpr const char* notWindowsExecutable = "the selected file is not a Windows .exe";
    static constexpr const char* fileDoesNotExist = "the file does not exist";

    static CustomCommandError invalidBottleName(const std::string& name);
    static CustomCommandError bottleNotFound(const std::string& name);
    static CustomCommandError runtimeUnavailable(const std::string& path);
    static CustomCommandError runtimeBindingUnavailable(const std::string& bottleName, const std::string& metadataPath);
    static CustomCommandError runtimeBindingMismatch(const std::string& bottleName, const std::string& expected,
                                                     const std::string& actual);
    static CustomCommandError recordedWineserverUnavailable(const std::string& bottleName, const std::string& path);
    static CustomCommandError runtimeWineserverUnavailable(const std::string& path);
    static CustomCommandError wineserverBindingMismatch(const std::string& bottleName, const std::string& expected,
                                                        const std::string& actual);
    static CustomCommandError runtimeBindingChanged(const std::string& bottleName, const std::string& expectedWine,
                                                    const std::string& actualWine, const std::string& expectedWineserver,
                                                    const std::string& actualWineserver);
    static CustomCommandError unsafeWineD3DBaseline(const std::string& bottleName, const std::string& detail);
    static CustomCommandError invalidExecutable(const std::string& path, const std::string& reason);
    // `index` counts from zero; the sentence counts from one.
    static CustomCommandError invalidArgument(int index);
    static CustomCommandError invalidEnvironmentKey(const std::string& name);
    static CustomCommandError invalidEnvironmentValue(const std::string& name);
    static CustomCommandError protectedEnvironmentKey(const std::string& name);
    static CustomCommandError invalidGraphicsStack(const std::string& stackID);
    // `length`: the program's command line once quoted, in the UTF-16 units Windows counts.
    static CustomCommandError commandLineTooLong(std::size_t length);

    Kind kind() const { return kind_; }
    // The associated values in the order the factory takes them (the index as decimal text).
    const std::vector<std::string>& values() const { return values_; }

    bool operator==(const CustomCommandError& other) const { return kind_ == other.kind_ && values_ == other.values_; }

private:
    CustomCommandError(Kind kind, std::vector<std::string> values, const std::string& description);
    Kind kind_;
    std::vector<std::string> values_;
};

} // namespace kw
