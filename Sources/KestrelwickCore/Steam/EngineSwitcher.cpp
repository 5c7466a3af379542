#include "Steam/EngineSwitcher.hpp"

namespace kw {

EngineSwitcher::SwitchError::SwitchError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

EngineSwitcher::SwitchError EngineSwitcher::SwitchError::backendUnavailable(const std::string& title,
                                                                            const std::string& backend,
                                                                            const std::string& detail) {
    SwitchError error(Kind::backendUnavailable, title + " requested " + backend +
                                                    ", but Halvorn could not activate that exact graphics stack. " +
                                                    detail);
    error.title_ = title;
    error.backend_ = backend;
    error.detail_ = detail;
    return error;
}

} // namespace kw
