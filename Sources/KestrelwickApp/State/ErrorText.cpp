/*
 * Turns a caught failure into the sentence shown to a person. errorText() rethrows the pointer so
 * that the catch clauses can sort it by type: a kw::Error gives its own description, and
 * everything else is logged with its type and detail before the fallback is returned.
 */
#include "State/ErrorText.hpp"

#include "Foundation/Error.hpp"

#include <QDebug>
#include <QString>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kw::app {

namespace {

// "std::filesystem::__cxx11::filesystem_error" reads better in a log than its mangled name.
std::string readableTypeName(const std::type_info& type) {
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter.
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void logUnexpectedError(const std::string& kind, const std::string& detail) {
    qWarning().noquote() << QString::fromStdString("Unexpected error (" + kind + "): " + detail);
}

}  // namespace

std::string errorText(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!error) {
        logUnexpectedError("none", "a failure was reported without an error");
        return fallbackErrorText;
    }
    try {
        std::rethrow_exception(error);
    } catch (const kw::Error& typed) {
        return typed.description();
    } catch (const std::exception& other) {
        logUnexpectedError(readableTypeName(typeid(other)), other.what());
    } catch (...) {
        logUnexpectedError("not an exception", "an object that is not a std::exception was thrown");
    }
    return fallbackErrorText;
}

}  // namespace kw::app
