#pragma once

#include "Foundation/Error.hpp"

#include <string>

namespace kw {

// The engine session in which the Steam client runs.
class EngineSwitcher {
public:
    // A graphics or input configuration the session could not put in place.
    class SwitchError : public Error {
    public:
        enum class Kind { backendUnavailable };

        // "<title> requested <backend>, but Halvorn could not activate that exact graphics stack. <detail>"
        static SwitchError backendUnavailable(const std::string& title, const std::string& backend,
                                              const std::string& detail);

        Kind kind() const { return kind_; }
        const std::string& title() const { return title_; }
        const std::string& backend() const { return backend_; }
        const std::string& detail() const { return detail_; }

    private:
        SwitchError(Kind kind, const std::string& description);

        Kind kind_;
        std::string title_;
        std::string backend_;
        std::string detail_;
    };
};

} // namespace kw
