#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTargets.h"

// One program per target: PELORA_FUZZ_TARGET names the target this program runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const pelora::fuzz::Target* target = [] {
        const pelora::fuzz::Target* found = pelora::fuzz::findTarget(PELORA_FUZZ_TARGET);
        if (!found) {
            std::fprintf(stderr, "no fuzz target %s\n", PELORA_FUZZ_TARGET);
            std::abort();
        }
        return found;
    }();
    target->entry({data, size});
    return 0;
}
