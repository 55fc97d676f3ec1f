/*
 * Builds each trace line as a JSON object, masks the secrets in its values and appends it to the
 * file, after showing the fields to the observer.
 */
#include "src/scripting/TraceWriter.h"

namespace pelora {

bool TraceWriter::open(const std::string& path, std::string* error) {
    out_.open(path, std::ios::out | std::ios::trunc);
    if (!out_) {
        if (error)
            *error = "cannot write the trace file \"" + path + "\"";
        return false;
    }
    return true;
}

std::string TraceWriter::maskText(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // An empty secret matches everywhere, and the loop below would never end.
        if (secret.empty())
            continue;
        // Resumes past the three asterisks just written, so a secret of "*" cannot match its own
        // replacement.
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

void TraceWriter::mask(nlohmann::ordered_json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) {
        value = maskText(value.get<std::string>(), secrets);
    } else if (value.is_structured()) {
        for (auto& item : value)
            mask(item, secrets);
    }
}

void TraceWriter::write(std::string_view kind, nlohmann::ordered_json fields) {
    // Comes before the file check, so script waits work without a trace file.
    if (observer_)
        observer_(kind, fields);
    if (!out_.is_open())
        return;
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["t"] = clock_ ? clock_() : 0.0;
    line["kind"] = kind;
    if (fields.is_object()) {
        for (auto& [key, v] : fields.items())
            line[key] = std::move(v);
    }
    // Masks before dump(), whose escaping could alter a secret and hide it from the search.
    if (secrets_)
        mask(line, secrets_());
    // Lines from a half-written text (a cut UTF-8 sequence) must not stop the trace.
    out_ << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    // Flushed line by line, so a crash keeps the lines before it.
    out_.flush();
}

}  // namespace pelora
