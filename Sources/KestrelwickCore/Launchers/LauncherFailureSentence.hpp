#pragma once

#include <exception>
#include <optional>
#include <string>

namespace kw {

// What a launcher operation was doing when a download it needed did not come through.
enum class LauncherDownloadStage { installation, start };

// The sentence a launcher's installation or start ends in when a download did not come through
// (the installer, named by its launcher, or a component its engine needs): what to check, what to
// choose and that what was done is kept, in place of the network stack's own words. None for any
// other failure, including a file of the person's own refused for what it held, whose error
// already says so.
std::optional<std::string> launcherDownloadFailureSentence(const std::exception_ptr& failure,
                                                           LauncherDownloadStage stage);

} // namespace kw
