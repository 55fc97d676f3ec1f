/*
 * Holds the fixed table that ties each target's name to its entry function, looks names up in it
 * by exact match, and gives the targets one shared way to report a broken promise and stop the
 * process.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelora::fuzz {

namespace {

constexpr Target kTargets[] = {
    {"envelope_round_trip", &envelopeRoundTrip},
    {"room_messages", &roomMessages},
    {"dao_replies", &daoReplies},
    {"layout_loader", &layoutLoader},
    {"pack_unpack", &packUnpack},
    {"preferences_reader", &preferencesReader},
    {"server_request", &serverRequest},
};

}  // namespace

std::span<const Target> targets() {
    return kTargets;
}

const Target* findTarget(std::string_view name) {
    for (const Target& target : kTargets) {
        if (target.name == name) {
            return &target;
        }
    }
    return nullptr;
}

void fuzzFailure(std::string_view what) {
    // A string_view need not end in a null byte, so its length goes along as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "fuzz oracle: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace pelora::fuzz
