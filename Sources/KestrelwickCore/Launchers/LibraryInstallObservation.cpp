/*
 * Computes download progress from two optional byte counts; 150 bytes out of 100 gives 1.0, and
 * missing counts give none.
 */
#include "Launchers/LibraryInstallObservation.hpp"

#include <algorithm>

namespace kw {

std::optional<double> LibraryInstallObservation::fraction() const {
    if (!downloading || !downloadedBytes || !totalBytes || *totalBytes <= 0) return std::nullopt;
    const double value = static_cast<double>(*downloadedBytes) / static_cast<double>(*totalBytes);
    return std::clamp(value, 0.0, 1.0);
}

} // namespace kw
