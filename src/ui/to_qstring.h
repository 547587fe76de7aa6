// The program keeps its texts (file names, log lines, settings) as UTF-8 in
// std::string; the widgets take QString.
#pragma once

#include <QString>
#include <string_view>

namespace zephrane {

inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace zephrane
