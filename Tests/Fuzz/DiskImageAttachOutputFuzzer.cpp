// The mount point is read out of a disk-image tool's property-list output: whatever the output,
// the answer is none or a non-empty path that stands on the line after a mount-point key.
#include "Platform/DiskImage.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace DiskImageAttachOutputFuzzer {

KW_FUZZ_TARGET(DiskImageAttachOutputFuzzer) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    const auto mountPoint = kw::platform::DiskImage::mountPointFromAttachOutput(output);
    if (!mountPoint) return 0;
    const std::string path = mountPoint->string();
    KW_FUZZ_CHECK(!path.empty());
    KW_FUZZ_CHECK(path.find('\n') == std::string::npos);
    KW_FUZZ_CHECK(output.find("<key>mount-point</key>") != std::string::npos);
    KW_FUZZ_CHECK(output.find("<string>" + path + "</string>") != std::string::npos);
    return 0;
}

} // namespace DiskImageAttachOutputFuzzer
