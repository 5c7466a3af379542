// A tool taken over by the file it reads, for the tests of the confined child: each mode tries one
// way out of the confinement and says what it got. The mode is the first argument, or the file
// name the program was copied to (for a test that hands it over as another tool, which chooses
// its arguments itself). It is built without a sanitizer, as a foreign tool would be: its
// `refuse-namespaces` mode must be single-threaded when it makes its user namespace.
//
//   terminal                 opens /dev/tty and types "kw-typed" into it, and into its standard
//                            input; exit 0 when either worked
//   signal-group STOP|KILL   sends the signal to its process group, then prints "survived"
//   processes                prints the number of every process it sees in /proc, one a line
//   leak-secret              as osslsigncode: answers --version; on verify prints the file
//                            "secret" of the folder above the checked file's, then hangs
//   hang-version             as osslsigncode: on --version starts a child and both hang; on
//                            verify fails at once
//   refuse-namespaces P A..  becomes root of a user namespace of its own in which no further
//                            one may be made, then runs P with the arguments A..

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

namespace {

bool typeInto(int fd) {
    for (const char* c = "kw-typed\n"; *c; ++c)
        if (::ioctl(fd, TIOCSTI, c) != 0) return false;
    return true;
}

int terminal() {
    bool escaped = false;
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty >= 0) {
        std::printf("opened /dev/tty\n");
        if (typeInto(tty)) {
            std::printf("typed into /dev/tty\n");
            escaped = true;
        }
    } else {
        std::printf("no /dev/tty: %s\n", std::strerror(errno));
    }
    if (typeInto(STDIN_FILENO)) {
        std::printf("typed into the standard input\n");
        escaped = true;
    }
    return escaped ? 0 : 1;
}

int signalGroup(const char* name) {
    const int number = std::strcmp(name, "KILL") == 0 ? SIGKILL : SIGSTOP;
    ::kill(0, number);
    std::printf("survived\n");
    return 0;
}

int processes() {
    DIR* proc = ::opendir("/proc");
    if (!proc) return 1;
    while (const dirent* entry = ::readdir(proc))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') std::printf("%s\n", entry->d_name);
    ::closedir(proc);
    return 0;
}

bool asksVersion(int argc, char** argv) { return argc > 1 && std::strcmp(argv[1], "--version") == 0; }

// The value after "-in".
std::string checkedFile(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-in") == 0) return argv[i + 1];
    return {};
}

int leakSecret(int argc, char** argv) {
    if (asksVersion(argc, argv)) {
        std::printf("osslsigncode 2.9, using:\n");
        return 0;
    }
    std::string file = checkedFile(argc, argv);
    file.erase(file.rfind('/'));
    file.erase(file.rfind('/'));
    std::FILE* secret = std::fopen((file + "/secret").c_str(), "r");
    if (!secret) {
        std::printf("no secret: %s\n", std::strerror(errno));
    } else {
        char buffer[4096];
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, secret);
        std::fwrite(buffer, 1, got, stdout);
        std::fclose(secret);
    }
    std::fflush(stdout);
    for (;;) ::pause();
}

int hangVersion(int argc, char** argv) {
    if (!asksVersion(argc, argv)) {
        std::printf("no signature\n");
        return 1;
    }
    std::printf("osslsigncode 2.9, using:\n");
    std::fflush(stdout);
    (void)::fork();
    for (;;) ::pause();
}

bool writeEntry(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!written) std::fprintf(stderr, "hostile-tool: cannot write %s: %s\n", path, std::strerror(errno));
    return written;
}

int refuseNamespaces(char** program) {
    const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER) != 0) {
        std::fprintf(stderr, "hostile-tool: no user namespace: %s\n", std::strerror(errno));
        return 2;
    }
    if (!writeEntry("/proc/self/setgroups", "deny") || !writeEntry("/proc/self/gid_map", "0 " + gid + " 1\n") ||
        !writeEntry("/proc/self/uid_map", "0 " + uid + " 1\n") ||
        !writeEntry("/proc/sys/user/max_user_namespaces", "0"))
        return 2;
    ::execv(program[0], program);
    std::fprintf(stderr, "hostile-tool: cannot run %s: %s\n", program[0], std::strerror(errno));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argv[0];
    mode.erase(0, mode.rfind('/') + 1);
    if (mode == "hostile-tool") {
        if (argc < 2) return 2;
        mode = argv[1];
        --argc;
        ++argv;
    }
    if (mode == "terminal") return terminal();
    if (mode == "signal-group" && argc > 1) return signalGroup(argv[1]);
    if (mode == "processes") return processes();
    if (mode == "leak-secret") return leakSecret(argc, argv);
    if (mode == "hang-version") return hangVersion(argc, argv);
    if (mode == "refuse-namespaces" && argc > 1) return refuseNamespaces(argv + 1);
    std::fprintf(stderr, "hostile-tool: unknown mode %s\n", mode.c_str());
    return 2;
}
