#pragma once

#include <exception>
#include <string>

namespace kw::app {

// The one place a failure becomes the sentence a person reads. The project's own errors
// (kw::Error and every class derived from it) carry that sentence and show it unchanged.
// Anything else (a filesystem_error, a failed allocation, an out-of-range index, a JSON
// library error, something that is not an exception at all) has no text meant for a person:
// it shows fallbackErrorText and its what() goes to the log (Qt's warning channel, which is
// safe to use from any thread). Callable on any thread; touches no file.
std::string errorText(const std::exception_ptr& error);

inline constexpr const char* fallbackErrorText = "Something went wrong. Details are in the log.";

}  // namespace kw::app
