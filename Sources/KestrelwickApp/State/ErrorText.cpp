#include "State/ErrorText.hpp"

#include <stdexcept>

namespace kw::app {

std::string errorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
    }
    return "An unknown error occurred.";
}

}  // namespace kw::app
