#pragma once

// A system library the core opens on first use instead of linking it, and its functions looked
// up by name. `Error` is the library's own error type, built from a one-line detail.

#include <dlfcn.h>

#include <string>

namespace kw::late_library {

// `file` opened for the life of the process (never closed: calls on any thread hold its
// functions). Throws Error with the loader's reason.
template <typename Error>
void* open(const char* file) {
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw Error(reason ? reason : file);
    }
    return handle;
}

// `into` set to the library's function `name`. Throws Error when the library has none.
template <typename Error, typename Function>
void resolve(void* handle, const char* name, Function& into) {
    void* address = ::dlsym(handle, name);
    if (address == nullptr) throw Error(std::string("it has no ") + name);
    into = reinterpret_cast<Function>(address);
}

} // namespace kw::late_library
