#include "Foundation/SHA256.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/Concurrently.hpp"
#include "Foundation/CryptoLibrary.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/TextTrimming.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::sha256 {

namespace {

struct Digest {
    const CryptoLibrary& crypto = cryptoLibrary();
    std::unique_ptr<EVP_MD_CTX, decltype(crypto.MD_CTX_free)> ctx{crypto.MD_CTX_new(), crypto.MD_CTX_free};
    Digest() { crypto.DigestInit_ex(ctx.get(), crypto.sha256(), nullptr); }
    void update(const void* data, size_t size) { crypto.DigestUpdate(ctx.get(), data, size); }
    std::string finishHex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        crypto.DigestFinal_ex(ctx.get(), out, &len);
        static const char digits[] = "0123456789abcdef";
        std::string hexText;
        hexText.reserve(len * 2);
        for (unsigned i = 0; i < len; ++i) {
            hexText += digits[out[i] >> 4];
            hexText += digits[out[i] & 0xf];
        }
        return hexText;
    }
};

} // namespace

std::string hex(std::string_view bytes) {
    Digest d;
    d.update(bytes.data(), bytes.size());
    return d.finishHex();
}

namespace {

// Digest of what is left in `handle`; more than `maximumBytes` throws before the rest is read.
std::string hexOfDescriptor(const FileDescriptor& handle, const std::filesystem::path& file,
                            std::optional<std::uintmax_t> maximumBytes) {
    Digest d;
    // One block buffer per thread: hashing many small files must not pay for a fresh 1 MiB each time.
    constexpr size_t blockSize = 1 << 20;
    thread_local std::unique_ptr<char[]> buf(new char[blockSize]);
    std::uintmax_t total = 0;
    for (;;) {
        size_t wanted = blockSize;
        // One byte past the bound is enough to know the file is larger.
        if (maximumBytes) wanted = static_cast<size_t>(std::min<std::uintmax_t>(blockSize, *maximumBytes + 1 - total));
        const ssize_t n = retryingOnInterrupt([&] { return ::read(handle.get(), buf.get(), wanted); });
        if (n < 0) throw FileError::fromErrno(file, errno, "read");
        if (n == 0) break;
        total += static_cast<std::uintmax_t>(n);
        if (maximumBytes && total > *maximumBytes)
            throw FileError(file, "it is larger than " + std::to_string(*maximumBytes) + " bytes", "read");
        d.update(buf.get(), static_cast<size_t>(n));
    }
    return d.finishHex();
}

} // namespace

namespace {

// Only a regular file is hashed, checked on the open descriptor: the path may be swapped for
// something else after any check by name.
struct stat requireRegularFile(const FileDescriptor& handle, const std::filesystem::path& file) {
    struct stat info {};
    if (::fstat(handle.get(), &info) != 0) throw FileError::fromErrno(file, errno, "read");
    if (!S_ISREG(info.st_mode)) throw FileError(file, "it is not a regular file", "read");
    return info;
}

} // namespace

std::string hexOfFile(const std::filesystem::path& file) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever. Every
    // file hashed here lives where a bottle's programs can reach it through their Z: drive.
    const auto handle = FileDescriptor::open(file, O_RDONLY | O_NONBLOCK, 0, "read");
    requireRegularFile(handle, file);
    return hexOfDescriptor(handle, file, std::nullopt);
}

std::string hexOfForeignFile(const std::filesystem::path& file, std::optional<std::uintmax_t> expectedBytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int fd = retryingOnInterrupt(
        [&] { return ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ELOOP) throw FileError(file, "it is a symbolic link", "read");
        throw FileError::fromErrno(file, errno, "read");
    }
    const FileDescriptor handle(fd);
    const struct stat info = requireRegularFile(handle, file);
    if (expectedBytes && static_cast<std::uintmax_t>(info.st_size) > *expectedBytes)
        throw FileError(file, "it is larger than " + std::to_string(*expectedBytes) + " bytes", "read");
    return hexOfDescriptor(handle, file, expectedBytes);
}

std::vector<std::string> hexOfFiles(const std::vector<std::filesystem::path>& files, std::size_t maxThreads) {
    // Largest first, so that no big file starts last and keeps one thread busy alone at the end.
    std::vector<std::uintmax_t> sizes(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::error_code ec;
        sizes[i] = std::filesystem::file_size(files[i], ec);
        if (ec) sizes[i] = 0; // hexOfFile reports it
    }
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::vector<std::string> digests(files.size());
    std::vector<std::exception_ptr> failures(files.size());
    forEachConcurrently(order.size(), maxThreads, [&](std::size_t n) {
        const std::size_t i = order[n];
        try {
            digests[i] = hexOfFile(files[i]);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return digests;
}

bool isHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!isAsciiHexDigit(c)) return false;
    return true;
}

std::optional<std::string> normalized(std::string_view text) {
    // Only ASCII letters can lower-case into a hex digit or the prefix, so ASCII folding suffices.
    const std::string lowered = asciiLowercased(trimmingWhitespaceAndNewlines(text));
    std::string digits = lowered;
    if (lowered.starts_with("sha256:")) digits = trimmingWhitespaceAndNewlines(std::string_view(lowered).substr(7));
    if (digits.size() != 64) return std::nullopt;
    for (const char c : digits)
        if (!(isAsciiDigit(c) || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return digits;
}

} // namespace kw::sha256
