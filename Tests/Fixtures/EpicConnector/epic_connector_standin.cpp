// Stands in for the Epic connector (the legendary command-line client) in tests: the commands
// "status", "auth --code <code>" and "list", an account kept in LEGENDARY_CONFIG_PATH, log lines
// around one JSON line. Every run appends its arguments and LANG/LC_ALL to "calls.log" there. A
// file "mode" there switches it to a failure path:
//   login-failed  auth prints "Login attempt failed" (lower case) and exits 0
//   no-account    auth exits 0 without signing in
//   no-json       only log lines
//   fail          exits 3 after echoing its arguments
//   hang          ignores SIGTERM and sleeps
//   held-pipe     a child keeps the output pipe open for 30 s after the answer
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string config() {
    const char* path = std::getenv("LEGENDARY_CONFIG_PATH");
    return path ? path : ".";
}

std::string readText(const std::string& file) {
    std::ifstream in(config() + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

void writeText(const std::string& file, const std::string& text) { std::ofstream(config() + "/" + file) << text; }

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    {
        std::ofstream calls(config() + "/calls.log", std::ios::app);
        for (const auto& arg : args) calls << arg << ' ';
        const char* lang = std::getenv("LANG");
        const char* all = std::getenv("LC_ALL");
        calls << "| LANG=" << (lang ? lang : "") << " LC_ALL=" << (all ? all : "") << '\n';
    }
    const std::string mode = readText("mode");
    std::printf("[cli] INFO: legendary stand-in starting\n");
    std::fflush(stdout);
    if (mode == "fail") {
        std::printf("[cli] ERROR: refused:");
        for (const auto& arg : args) std::printf(" %s", arg.c_str());
        std::printf("\n");
        return 3;
    }
    if (mode == "hang") {
        std::signal(SIGTERM, SIG_IGN);
        for (;;) ::pause();
    }
    if (mode == "held-pipe" && ::fork() == 0) {
        ::sleep(30);
        return 0;
    }
    const std::string command = args.empty() ? "" : args[0];
    if (command == "auth") {
        if (mode == "login-failed") {
            std::printf("[auth] ERROR: login attempt failed, please see log for details.\n");
            return 0;
        }
        if (mode == "no-account") return 0;
        const std::string code = args.size() > 2 ? args[2] : "";
        writeText("user.json", "Standin User " + code.substr(0, 4));
        std::printf("[auth] INFO: Successfully logged in as \"Standin User\"\n");
        return 0;
    }
    if (mode == "no-json") {
        std::printf("[cli] INFO: nothing to say\n");
        return 0;
    }
    if (command == "status") {
        std::string account = readText("user.json");
        if (account.empty()) account = "<not logged in>";
        std::printf("{\"account\": \"%s\", \"games_available\": 3, \"games_installed\": 0, \"egl_sync_enabled\": false, "
                    "\"config_directory\": \"%s\"}\n",
                    account.c_str(), config().c_str());
        std::printf("[cli] INFO: done\n");
        return 0;
    }
    if (command == "list") {
        std::string games = readText("games.json");
        if (games.empty())
            games = "[{\"app_name\": \"b1\", \"app_title\": \"b\", \"metadata\": {}}, {\"app_name\": \"A1\", \"app_title\": "
                    "\"A\"}, {\"app_name\": \"a2\", \"app_title\": \"a\"}]";
        std::printf("[cli] INFO: listing\n%s\n", games.c_str());
        return 0;
    }
    std::printf("[cli] ERROR: unknown command\n");
    return 2;
}
