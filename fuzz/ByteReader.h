#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelora::fuzz {

// Takes an input apart into the choices a target makes. Past the end every read gives
// zero or empty, so any input, however short, is a whole case.
class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> input) : input_(input) {}

    bool empty() const { return pos_ >= input_.size(); }
    uint8_t byte() { return empty() ? 0 : input_[pos_++]; }
    uint64_t number(size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) {
            value = (value << 8) | byte();
        }
        return value;
    }
    // A text of a length the input chooses (one length byte, 0 to 255, or the rest when
    // the length runs past the end).
    std::string text() {
        const size_t length = byte();
        const size_t take = std::min(length, input_.size() - std::min(pos_, input_.size()));
        std::string out(reinterpret_cast<const char*>(input_.data()) + pos_, take);
        pos_ += take;
        return out;
    }
    std::string_view rest() {
        if (empty()) {
            return {};
        }
        std::string_view out(reinterpret_cast<const char*>(input_.data()) + pos_,
                             input_.size() - pos_);
        pos_ = input_.size();
        return out;
    }

  private:
    std::span<const uint8_t> input_;
    size_t pos_ = 0;
};

}  // namespace pelora::fuzz
