// The exchange and the no-replace rename through renameat2(2).

#include "Platform/AtomicSwap.hpp"

#include "Foundation/FileError.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kw::AtomicSwap {
namespace {

// `action` words the failure around `to`: "Could not <action> <to>: <reason>."
void renameWithFlags(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags,
                     const std::string& action) {
    // glibc's wrapper needs _GNU_SOURCE and a recent glibc; the system call is always there.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
        throw FileError::fromErrno(to, errno, action);
}

} // namespace

void exchange(const std::filesystem::path& first, const std::filesystem::path& second) {
    renameWithFlags(first, second, RENAME_EXCHANGE, "exchange " + first.string() + " with");
}

void renameExclusive(const std::filesystem::path& source, const std::filesystem::path& destination) {
    renameWithFlags(source, destination, RENAME_NOREPLACE, "rename " + source.string() + " to");
}

} // namespace kw::AtomicSwap
