// The layout shared by the settings and the history file: two-blank indent,
// one member or item per line, pure ASCII (\u escapes, surrogate pairs beyond
// U+FFFF), the platform's line ending and no line break after the last brace.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zephrane {

using ordered_json = nlohmann::ordered_json;

// Throws nlohmann::json::type_error for text that is not valid UTF-8 unless
// `invalid_utf8` says to replace such bytes with U+FFFD.
std::string dump_json_file(const ordered_json& value,
                           ordered_json::error_handler_t invalid_utf8 = ordered_json::error_handler_t::strict);

// The same for a map with its members in key order, which finds a member in
// logarithmic time where ordered_json searches them one by one: for files of
// thousands of members.
std::string dump_json_file(const nlohmann::json& value,
                           nlohmann::json::error_handler_t invalid_utf8 = nlohmann::json::error_handler_t::strict);

// Throws std::length_error(`message`) when `text` opens more than
// `max_depth` arrays and objects inside one another; brackets inside strings
// do not count. Called before parsing, so that nothing deeper is ever built
// (copying or freeing it would recurse once per level). Not a parser
// callback: nlohmann's callback parser looks through the whole enclosing
// object each time a member ends, so a file of 10,000 entries took
// quadratic time to read.
void refuse_deep_json(std::string_view text, int max_depth, const std::string& message);

}  // namespace zephrane
