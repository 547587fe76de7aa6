// Where Windows finds a program started by bare name: here, on the search
// path only. CreateProcessW's own search tries the running program's folder
// and the current folder first, so an "ffmpeg.exe" planted in the folder a
// user works in would run instead of the one on PATH.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zephrane {

// True when a name has a folder part ("bin\ffmpeg", "C:ffmpeg", "./ffmpeg"):
// it names its own place and is not searched for.
bool has_folder_part(const std::string& name);

// The first file on `search_path` (PATH's value: folders separated by ';',
// quotes removed) named `name` with one of the extensions of `pathext`
// (PATHEXT's value, ".COM;.EXE;.BAT;.CMD" when unset), in PATHEXT's order;
// a name that already ends in one of them is tried as it is. Only the kinds
// CreateProcessW starts by itself count (.COM and .EXE, or .EXE when PATHEXT
// names neither): a script's arguments would pass through cmd.exe's parsing,
// which the command line's quoting does not guard against. A folder that
// would be looked up from the current folder ("", ".", "tools", "..\bin",
// "C:bin") is passed over; one from a drive's root ("C:\bin", "\bin",
// "\\server\share") counts. `is_file` says whether a
// full path names an existing file. UTF-8 throughout; nullopt when nothing
// is found. Pure, any thread, any platform.
std::optional<std::string> search_program(const std::string& name, const std::string& search_path,
                                          const std::optional<std::string>& pathext,
                                          const std::function<bool(const std::string&)>& is_file);

// search_program over this process's PATH and PATHEXT and its file system.
// Windows only (program_search_win.cpp). Any thread.
std::optional<std::string> find_on_search_path(const std::string& name);

// The application name CreateProcessW is given for `name` (argv[0]): the
// full path find_on_search_path gives a bare name, or empty for a name with
// a folder part, which the command line then locates. False, with `error`
// set, when a bare name is not on the search path. Windows only. Any thread.
bool application_to_start(const std::string& name, std::wstring& application, std::string& error);

}  // namespace zephrane
