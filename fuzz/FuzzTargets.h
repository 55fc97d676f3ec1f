#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pelora::fuzz {

// One input of a fuzz target. A target returns normally when the input was handled as the
// system promises (refused with a clear error counts as handled) and aborts through
// fuzzFailure() when an oracle catches a broken promise; sanitizers catch the rest.
using Entry = void (*)(std::span<const uint8_t> input);

struct Target {
    std::string_view name;
    Entry entry;
};

void envelopeRoundTrip(std::span<const uint8_t> input);
void roomMessages(std::span<const uint8_t> input);
void daoReplies(std::span<const uint8_t> input);
void layoutLoader(std::span<const uint8_t> input);
void packUnpack(std::span<const uint8_t> input);
void preferencesReader(std::span<const uint8_t> input);
void serverRequest(std::span<const uint8_t> input);

// Every target, by the name its program, corpus, dictionary and saved findings go by.
std::span<const Target> targets();
const Target* findTarget(std::string_view name);

// Says what broke and aborts, so libFuzzer keeps the input as a crash file.
[[noreturn]] void fuzzFailure(std::string_view what);

inline std::string_view asText(std::span<const uint8_t> input) {
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

}  // namespace pelora::fuzz
