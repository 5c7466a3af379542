// Runs a command in the returning user's home the application benchmarks use (a finished setup,
// 2,000 installed games, everyday preferences), made afresh in the temporary folder and removed
// when the command ends: `returning_user_run <program> [arguments…]`. The command gets this
// process's environment with the home's variables (HOME, the XDG folders, the support root) set
// over it; the exit status is the command's. scripts/startup-order runs the application under a
// profiler through it, so that the profile is taken on the start the benchmarks measure.
#include "ReturningUserHome.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::cerr << "usage: returning_user_run <program> [arguments…]\n";
        return 2;
    }
    kw::bench::ReturningUserHome home("kw-returning-user");
    if (!home.error.empty()) {
        std::cerr << "returning_user_run: " << home.error << "\n";
        return 1;
    }
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text;
    }
    for (const std::string& text : home.environment) variables[text.substr(0, text.find('='))] = text;
    std::vector<std::string> environment;
    for (const auto& [name, text] : variables) environment.push_back(text);
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    // An interrupt from the terminal reaches the command (it shares this process group); this
    // process outlives it so that the home is still removed. The command gets those signals back.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&interrupts, number);
        ::signal(number, SIG_IGN);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &interrupts);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[1], nullptr, &attributes, argv + 1, envp.data());
    posix_spawnattr_destroy(&attributes);
    if (failed) {
        std::cerr << "returning_user_run: cannot start " << argv[1] << ": " << std::strerror(failed) << "\n";
        return 127;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
