// The entry points libFuzzer calls: the target is the one named by the program's own name
// (fuzz_<Name>, a link to this program), so that each target keeps its own command.
#include "FuzzSupport.hpp"

namespace {

kwfuzz::Target chosen = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::string program = *argc > 0 ? std::filesystem::path((*argv)[0]).filename().string() : std::string();
    const std::string prefix = "fuzz_";
    const std::string name = program.rfind(prefix, 0) == 0 ? program.substr(prefix.size()) : std::string();
    const auto found = kwfuzz::targets().find(name);
    if (found == kwfuzz::targets().end()) {
        std::fprintf(stderr, "Start a fuzz target through its link, fuzz_<Name>. The targets:\n");
        for (const auto& [known, target] : kwfuzz::targets()) std::fprintf(stderr, "  fuzz_%s\n", known.c_str());
        std::exit(2);
    }
    chosen = found->second;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return chosen(data, size); }
