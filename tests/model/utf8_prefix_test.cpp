/*
 * Checks that a prefix is counted in characters and not bytes, ends between characters, and is the
 * whole text when the count exceeds its length.
 */
#include "model/utf8_prefix.h"

#include <gtest/gtest.h>

namespace zephrane {
namespace {

TEST(Utf8Prefix, CountsCharactersAndNeverSplitsOne) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  };
  // "b" is a literal of its own because it is a hex digit and would otherwise be read as part of
  // the \xAC escape.
  const Case cases[] = {
      {"", 5, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 100, "abc"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},                // é: two bytes
      {"a\xE2\x82\xAC" "b", 2, "a\xE2\x82\xAC"},                          // €: three bytes
      {"\xF0\x9F\x8E\xAC" "x", 1, "\xF0\x9F\x8E\xAC"},                    // 🎬: four bytes
      {"\xEF\xBF\xBD\xEF\xBF\xBD", 1, "\xEF\xBF\xBD"},                    // U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_prefix(c.text, c.count), c.expected) << c.text << " / " << c.count;
  }
}

}  // namespace
}  // namespace zephrane
