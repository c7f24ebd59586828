/*
 * Builds the one-line text of a ModelError and gives words for two enums. Both constructors go
 * through placed(); the longer one also keeps the file, line and column as separate fields.
 */
#include "kestrel/models/model.hpp"

namespace kestrel::models {

namespace {
std::string placed(const std::string& file, int line, int column, const std::string& message) {
    std::string line_text = file;
    if (line > 0) {
        line_text.append(":").append(std::to_string(line));
        if (column > 0) line_text.append(":").append(std::to_string(column));
    }
    if (!line_text.empty()) line_text.append(": ");
    line_text.append(message);
    // One line: control characters (from quoted keys or a library's text)
    // become spaces.
    for (char& c : line_text) {
        // Without the cast, UTF-8 bytes would be negative where char is signed and would be
        // blanked as if below 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return line_text;
}
} // namespace

ModelError::ModelError(const std::string& message)
    : std::invalid_argument(placed("", 0, 0, message)) {}

ModelError::ModelError(const std::string& file, int line, int column, const std::string& message)
    : std::invalid_argument(placed(file, line, column, message)), file_(file), line_(line),
      column_(column) {}

const char* origin_name(Origin origin) {
    switch (origin) {
    case Origin::catalogue: return "catalogue problem";
    case Origin::file: return "model file";
    case Origin::plugin: return "plug-in";
    }
    return "model";
}

const char* evaluator_name(Evaluator evaluator) {
    switch (evaluator) {
    case Evaluator::automatic: return "automatic";
    case Evaluator::compiled: return "compiled";
    case Evaluator::interpreted: return "interpreted";
    }
    return "evaluator";
}

} // namespace kestrel::models
