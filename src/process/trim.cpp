/*
 * Shrinks a view from the front, then the back, copying nothing.
 */
#include "process/trim.h"

namespace zephrane {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  // Still points into the caller's characters, which must outlive it; empty if all were white
  // space.
  return text;
}

}  // namespace zephrane
