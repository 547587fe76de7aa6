// Windows only: the text of a Win32 error code.
#pragma once

#include <windows.h>

#include <string>

namespace zephrane {

// The system's own text for a Win32 error code, as UTF-8; "Windows error N"
// where the system has none.
std::string win_error_text(DWORD code);

}  // namespace zephrane
