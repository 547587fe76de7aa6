// Trimming the text a child prints. Pure function, any thread.
#pragma once

#include <string_view>

namespace zephrane {

// Without ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string_view trim_ascii(std::string_view text);

}  // namespace zephrane
