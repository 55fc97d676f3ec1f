#include "platform/storage/JsonReader.h"

#include <utility>
#include <vector>

namespace pelora {

namespace {

using json = nlohmann::json;

// Builds the document from the library's event interface rather than through its parse():
// a handler can stop the reading at the first level too deep, where a parser callback can
// only drop values and would still walk the whole input.
class BoundedBuilder {
  public:
    explicit BoundedBuilder(json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
    bool string(json::string_t& value) { return put(std::move(value)); }
    bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool key(json::string_t& name) {
        // A repeated name keeps its last value, as the library's own parse does.
        member_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const json::exception& error) {
        why_ = error.what();
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    const std::string& why() const { return why_; }

  private:
    // Where the next value goes: the root, the end of the open array, or the member whose
    // name was just read. Containers above the innermost one do not change while it is
    // open, so the pointers kept in open_ stay valid.
    json& slot() {
        if (open_.empty()) {
            return root_;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            return container.emplace_back();
        }
        return *member_;
    }

    template <class Value>
    bool put(Value&& value) {
        slot() = json(std::forward<Value>(value));
        return true;
    }

    bool open(json::value_t type) {
        if (open_.size() >= kMaxJsonDepth) {
            tooDeep_ = true;
            return false;
        }
        json& placed = slot();
        placed = json(type);
        open_.push_back(&placed);
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;
    json* member_ = nullptr;
    bool tooDeep_ = false;
    std::string why_;
};

}  // namespace

json readJson(std::string_view text, std::string* why) {
    json root;
    BoundedBuilder builder(root);
    if (json::sax_parse(text.begin(), text.end(), &builder)) {
        return root;
    }
    if (why) {
        *why = builder.tooDeep() ? "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"
                                 : builder.why();
    }
    return json(json::value_t::discarded);
}

}  // namespace pelora
