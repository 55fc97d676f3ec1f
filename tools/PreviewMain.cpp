// pelora-preview: a layout drawn off-screen into a PNG, to look at a screen without
// running the app.
//
//   pelora-preview [--half] <LayoutName> <out.png>
//   pelora-preview [--half] --all <folder>      every packaged layout, <folder>/<Name>.png

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/LayoutPreview.h"

namespace {

int usage() {
    std::cerr << "usage: pelora-preview [--half] <LayoutName> <out.png>\n"
                 "       pelora-preview [--half] --all <folder>\n"
                 "Draws layouts/<LayoutName>.json at 750 x 1334 (375 x 667 with --half).\n";
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    using pelora::LayoutPreview;
    std::vector<std::string> args(argv + 1, argv + argc);
    LayoutPreview::Output output = LayoutPreview::Output::Design;
    // --half counts only as the first argument; once it is removed, both forms leave exactly two.
    if (!args.empty() && args.front() == "--half") {
        output = LayoutPreview::Output::Half;
        args.erase(args.begin());
    }
    if (args.size() != 2)
        return usage();

    std::vector<std::pair<std::string, std::string>> jobs;
    if (args[0] == "--all") {
        for (const std::string& name : LayoutPreview::knownLayoutNames()) {
            jobs.emplace_back(name, (std::filesystem::path(args[1]) / (name + ".png")).string());
        }
        // An empty list would otherwise pass as success, as no job could fail.
        if (jobs.empty()) {
            std::cerr << "pelora-preview: no layouts found\n";
            return 1;
        }
    } else {
        // Here the second argument is the file itself, not a folder.
        jobs.emplace_back(args[0], args[1]);
    }

    // A failed layout is reported and counted, and the rest are still drawn: with one bad layout
    // in three, two pictures are written and the exit code is 1.
    int failures = 0;
    LayoutPreview preview;
    for (const auto& [name, png] : jobs) {
        try {
            preview.render(name, png, output);
            // A path goes to standard output only once its picture is saved, and errors go to
            // standard error, so a script can read the list of finished files.
            std::cout << png << '\n';
        } catch (const std::exception& e) {
            std::cerr << "pelora-preview: " << e.what() << '\n';
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
