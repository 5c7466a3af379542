// Runs a program confined twice through the runner, as the signature check does, and writes what
// both runs printed to a file: for the tests that start it where the kernel refuses namespaces,
// which a fresh process can be put into whatever threads the test program runs.
//
//   confined-run OUTPUT PROGRAM ARGUMENTS...

#include "Foundation/ShellRunner.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::vector<std::string> arguments(argv + 3, argv + argc);
    std::string seen;
    try {
        for (int run = 0; run < 2; ++run)
            seen += kw::ShellRunner::run(argv[2], arguments, {.timeoutSeconds = 60, .confined = true}).output;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "confined-run: %s\n", error.what());
        return 1;
    }
    std::ofstream(argv[1], std::ios::binary) << seen;
    return 0;
}
