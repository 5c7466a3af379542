#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kw::test {

// Builds tar archives entry by entry, hostile ones included (names with "..", absolute names,
// links leaving the folder, devices), which the tar program would refuse to create.
class TarWriter {
public:
    // A regular file.
    TarWriter& file(const std::string& name, const std::string& content, unsigned mode = 0644);
    TarWriter& folder(const std::string& name, unsigned mode = 0755);
    TarWriter& symlink(const std::string& name, const std::string& target);
    TarWriter& hardlink(const std::string& name, const std::string& target);
    TarWriter& characterDevice(const std::string& name, unsigned major, unsigned minor);
    TarWriter& fifo(const std::string& name);

    // The uncompressed archive (ustar).
    std::string bytes() const;
    // The archive compressed with `compressor` ("gzip", "xz", "zstd", or "" for none), as the
    // system's programs write it.
    std::string compressed(const std::string& compressor) const;

private:
    struct Entry {
        std::string name;
        char type;
        std::string linkName;
        std::string content;
        unsigned mode;
        unsigned major = 0;
        unsigned minor = 0;
    };
    std::vector<Entry> entries_;
};

} // namespace kw::test
