// The exchange and the no-replace rename through renameat2(2).

#include "Platform/AtomicSwap.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kw::AtomicSwap {
namespace {

void renameWithFlags(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags,
                     const char* what) {
    // glibc's wrapper needs _GNU_SOURCE and a recent glibc; the system call is always there.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
        throw std::filesystem::filesystem_error(what, from, to, std::error_code(errno, std::generic_category()));
}

} // namespace

void exchange(const std::filesystem::path& first, const std::filesystem::path& second) {
    renameWithFlags(first, second, RENAME_EXCHANGE, "Could not exchange");
}

void renameExclusive(const std::filesystem::path& source, const std::filesystem::path& destination) {
    renameWithFlags(source, destination, RENAME_NOREPLACE, "Could not rename");
}

} // namespace kw::AtomicSwap
