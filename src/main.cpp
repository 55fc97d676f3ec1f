/*
 * Turns the command line into options and returns an exit code: a usage error goes to stderr, the
 * help to stdout, and otherwise the run itself decides.
 */
#include <iostream>
#include <string>
#include <vector>

#include "src/PeloraApp.h"
#include "src/ProgramOptions.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    pelora::ProgramOptions options;
    try {
        options = pelora::parseProgramOptions(args);
    } catch (const pelora::UsageError& e) {
        std::cerr << "pelora: " << e.what() << '\n';
        return pelora::kExitUsage;
    }
    if (options.help) {
        std::cout << pelora::programUsage();
        return pelora::kExitOk;
    }
    return pelora::runPelora(options);
}
