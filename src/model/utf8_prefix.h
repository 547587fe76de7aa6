// Cutting message texts to a number of characters without splitting one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephrane {

// The first `count` characters (code points) of UTF-8 `text`; the whole text
// when it is shorter. Never ends inside a multi-byte sequence. Any thread.
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace zephrane
