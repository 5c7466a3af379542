#pragma once

#include <exception>
#include <string>

namespace kw::app {

// The sentence a failure shows: what() of the error (our errors' what() is their user-facing
// description), or a plain line for something that is not an exception.
std::string errorText(const std::exception_ptr& error);

}  // namespace kw::app
