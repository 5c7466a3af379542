#include "Platform/ThirtyTwoBitCode.hpp"

#include "Foundation/ShellRunner.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

namespace kw::platform {

namespace {

constexpr int probeExitCode = 42;

// A whole static i386 ELF program: one loadable segment at 0x08048000 whose code, right after the
// headers, is `mov eax, 1; mov ebx, 42; int 0x80` (exit(42)). It needs no 32-bit C library, so
// it asks the kernel alone; a kernel without IA-32 emulation refuses to start it.
constexpr std::array<uint8_t, 96> probeProgram{
    // ELF header: 32-bit, little-endian, version 1, executable, i386, entry 0x08048054.
    0x7F, 'E', 'L', 'F', 0x01, 0x01, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, //
    0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x54, 0x80, 0x04, 0x08, // type, machine, version, entry
    0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // phoff 52, shoff, flags
    0x34, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // ehsize, phentsize, phnum 1
    // Program header: PT_LOAD of the whole file, read and execute.
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x04, 0x08, // type, offset, vaddr
    0x00, 0x80, 0x04, 0x08, 0x60, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, // paddr, filesz, memsz
    0x05, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,                         // flags, align
    // Code.
    0xB8, 0x01, 0x00, 0x00, 0x00, 0xBB, probeExitCode, 0x00, 0x00, 0x00, 0xCD, 0x80};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace

std::string_view thirtyTwoBitProbeProgram() {
    return {reinterpret_cast<const char*>(probeProgram.data()), probeProgram.size()};
}

bool runThirtyTwoBitProbe() {
    // The program lives in memory, not in a temporary folder that may be mounted noexec; the child
    // starts it through this process's descriptor, which stays open (close-on-exec changes nothing
    // for a path opened by name) until the child has exited.
    // A kernel that forbids running sealed memory files unless asked names MFD_EXEC; an older one
    // does not know the flag and refuses it, so it is asked again without.
    constexpr unsigned memfdExec = 0x0010U;
    FileDescriptor program(::memfd_create("kw-32-bit-probe", MFD_CLOEXEC | memfdExec));
    if (program.get() < 0) program.reset(::memfd_create("kw-32-bit-probe", MFD_CLOEXEC));
    if (program.get() < 0) return false;
    const auto* bytes = probeProgram.data();
    std::size_t left = probeProgram.size();
    while (left > 0) {
        const ssize_t written = ::write(program.get(), bytes, left);
        if (written <= 0) return false;
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(program.get());
    try {
        const ShellResult result = ShellRunner::run(path, {}, {.timeoutSeconds = 5.0});
        return result.exitCode == probeExitCode;
    } catch (const ShellError&) {
        return false; // the kernel refused the format (ENOEXEC), or it hung
    }
}

bool thirtyTwoBitCodeRuns() {
    if (const auto answer = overriddenThirtyTwoBitCodeAnswer()) return *answer;
    static const bool runs = runThirtyTwoBitProbe();
    return runs;
}

// Debian's Wine 8 runs a 32-bit Windows program in a 32-bit Unix process (the old WoW64).
bool thirtyTwoBitWindowsProgramsNeedThirtyTwoBitProcesses() { return true; }

// The engine's wine runs Debian's /usr/lib/wine/wine64 with WINELOADER naming it
// (scripts/make-engine-archive). For a 32-bit program wine64 starts the loader of the same name
// without "64", wine32's, which loads libwine:i386's Unix and Windows modules from Debian's i386
// tree; the prefix update copies the Windows ones into a bottle's syswow64.
std::vector<std::filesystem::path> thirtyTwoBitWineSystemFiles() {
    return {"/usr/lib/wine/wine", "/usr/lib/i386-linux-gnu/wine/i386-unix/ntdll.so",
            "/usr/lib/i386-linux-gnu/wine/i386-windows/ntdll.dll",
            "/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll"};
}

std::string missingThirtyTwoBitWineSystemAdvice() {
    return "Debian's 32-bit Wine (the wine32 package), which the engine starts 32-bit programs with, is not "
           "installed. Install it as root (dpkg --add-architecture i386, then apt update and apt install wine32) "
           "and try again.";
}

} // namespace kw::platform
