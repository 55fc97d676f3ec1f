#include <iostream>
#include <string>
#include <vector>

#include "src/PeloraApp.h"
#include "src/ProgramOptions.h"

namespace {

// The options live as long as the program: in the browser the program goes on after main
// has handed the page its frame loop (see runPelora).
const pelora::ProgramOptions* readOptions(int argc, char** argv, int& exitCode) {
    static pelora::ProgramOptions options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        options = pelora::parseProgramOptions(args);
    } catch (const pelora::UsageError& e) {
        std::cerr << "pelora: " << e.what() << '\n';
        exitCode = pelora::kExitUsage;
        return nullptr;
    }
    if (options.help) {
        std::cout << pelora::programUsage();
        exitCode = pelora::kExitOk;
        return nullptr;
    }
    return &options;
}

}  // namespace

// Holds nothing that needs tidying: see runPelora on why that matters in the browser.
int main(int argc, char** argv) {
    int exitCode = pelora::kExitOk;
    const pelora::ProgramOptions* options = readOptions(argc, argv, exitCode);
    if (options == nullptr) {
        return exitCode;
    }
    return pelora::runPelora(*options);
}
