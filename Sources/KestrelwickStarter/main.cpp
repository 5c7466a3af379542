// The program the desktop entry runs, kept in the install folder beside the two program slots:
// it settles whatever an interrupted or unconfirmed update left (AppSlotInstall::settleForStart),
// then becomes the active slot's program with the same arguments, holding that slot's run lock
// from its first instant.

#include "Foundation/Error.hpp"
#include "Platform/Bundle.hpp"
#include "Updates/AppSlotInstall.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const auto self = kw::platform::mainExecutablePath();
    if (!self) {
        std::fprintf(stderr, "The starter cannot find its own folder.\n");
        return 1;
    }
    const std::filesystem::path folder = self->parent_path();
    // Stays open across exec: the program this process becomes holds its slot for as long as it runs.
    kw::AppSlotInstall::Start start;
    try {
        start = kw::AppSlotInstall::settleForStart(folder);
        if (start.hold) start.hold->passAcrossExec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const std::string program = kw::AppSlotInstall::programPath(folder, start.slot).string();
    std::vector<char*> arguments(argv, argv + argc);
    arguments[0] = const_cast<char*>(program.c_str());
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    std::fprintf(stderr, "Could not start %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}
