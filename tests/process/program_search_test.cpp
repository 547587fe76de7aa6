// The Windows search for a program by bare name, as rules over text: which
// folders of PATH count, in which order, with which extensions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "process/program_search.h"

namespace zephrane {
namespace {

TEST(SearchProgram, OnlyTheSearchPathsAbsoluteFoldersWithRunnableExtensions) {
  const struct {
    const char* what;
    std::string name;
    std::string path;
    std::optional<std::string> pathext;
    std::set<std::string> files;
    std::optional<std::string> found;
  } cases[] = {
      {"the first folder that has it", "ffmpeg", R"(C:\a;C:\b;C:\c)", std::nullopt,
       {R"(C:\b\ffmpeg.EXE)", R"(C:\c\ffmpeg.EXE)"}, R"(C:\b\ffmpeg.EXE)"},
      {"PATHEXT's order within a folder", "ffmpeg", R"(C:\a)", ".EXE;.COM", {R"(C:\a\ffmpeg.COM)", R"(C:\a\ffmpeg.EXE)"},
       R"(C:\a\ffmpeg.EXE)"},
      {".COM before .EXE by default", "ffmpeg", R"(C:\a)", std::nullopt, {R"(C:\a\ffmpeg.COM)", R"(C:\a\ffmpeg.EXE)"},
       R"(C:\a\ffmpeg.COM)"},
      {"folder order before extension order", "ffmpeg", R"(C:\a;C:\b)", std::nullopt,
       {R"(C:\a\ffmpeg.EXE)", R"(C:\b\ffmpeg.COM)"}, R"(C:\a\ffmpeg.EXE)"},
      {"a script is passed over", "ffmpeg", R"(C:\a;C:\b)", ".BAT;.EXE", {R"(C:\a\ffmpeg.BAT)", R"(C:\b\ffmpeg.EXE)"},
       R"(C:\b\ffmpeg.EXE)"},
      {"PATHEXT without a runnable kind still finds .EXE", "ffmpeg", R"(C:\a)", ".BAT;.CMD", {R"(C:\a\ffmpeg.EXE)"},
       R"(C:\a\ffmpeg.EXE)"},
      {"PATHEXT's blanks and letter case", "ffmpeg", R"(C:\a)", " .exe ; .Exe;", {R"(C:\a\ffmpeg.exe)"},
       R"(C:\a\ffmpeg.exe)"},
      {"an empty PATHEXT", "ffmpeg", R"(C:\a)", "", {R"(C:\a\ffmpeg.EXE)"}, R"(C:\a\ffmpeg.EXE)"},
      {"a name with its extension is taken as it is", "ffmpeg.exe", R"(C:\a)", std::nullopt,
       {R"(C:\a\ffmpeg.exe)", R"(C:\a\ffmpeg.exe.EXE)"}, R"(C:\a\ffmpeg.exe)"},
      {"a name with another extension gets one", "ffmpeg.7", R"(C:\a)", std::nullopt, {R"(C:\a\ffmpeg.7.EXE)"},
       R"(C:\a\ffmpeg.7.EXE)"},
      // Folders looked up from the current folder never count.
      {"relative folders are passed over", "ffmpeg", R"(;.;tools;C:bin;..\x;C:\real)", std::nullopt,
       {R"(\ffmpeg.EXE)", R"(.\ffmpeg.EXE)", R"(tools\ffmpeg.EXE)", R"(C:bin\ffmpeg.EXE)", R"(..\x\ffmpeg.EXE)",
        R"(C:\real\ffmpeg.EXE)"},
       R"(C:\real\ffmpeg.EXE)"},
      {"a folder from the current drive's root counts", "ffmpeg", R"(\tools;/usr/bin)", std::nullopt,
       {R"(/usr/bin\ffmpeg.EXE)"}, R"(/usr/bin\ffmpeg.EXE)"},
      {"only relative folders", "ffmpeg", ".;tools", std::nullopt, {R"(.\ffmpeg.EXE)", R"(tools\ffmpeg.EXE)"},
       std::nullopt},
      {"a quoted folder with a ; in it", "ffmpeg", R"("C:\odd;name";C:\b)", std::nullopt,
       {R"(C:\odd;name\ffmpeg.EXE)", R"(C:\b\ffmpeg.EXE)"}, R"(C:\odd;name\ffmpeg.EXE)"},
      {"a quoted folder with blanks", "ffmpeg", R"("C:\Program Files\ffmpeg\bin")", std::nullopt,
       {R"(C:\Program Files\ffmpeg\bin\ffmpeg.EXE)"}, R"(C:\Program Files\ffmpeg\bin\ffmpeg.EXE)"},
      {"a folder ending in a separator", "ffprobe", R"(C:\tools\)", std::nullopt, {R"(C:\tools\ffprobe.EXE)"},
       R"(C:\tools\ffprobe.EXE)"},
      {"a drive's root", "ffmpeg", R"(D:\)", std::nullopt, {R"(D:\ffmpeg.EXE)"}, R"(D:\ffmpeg.EXE)"},
      {"forward slashes", "ffmpeg", "C:/tools", std::nullopt, {R"(C:/tools\ffmpeg.EXE)"}, R"(C:/tools\ffmpeg.EXE)"},
      {"a network share", "ffmpeg", R"(\\server\share\bin)", std::nullopt, {R"(\\server\share\bin\ffmpeg.EXE)"},
       R"(\\server\share\bin\ffmpeg.EXE)"},
      {"non-ASCII folders", "ffmpeg", "C:\\Programme\\Gr\xC3\xBC\xC3\x9F" "e", std::nullopt,
       {"C:\\Programme\\Gr\xC3\xBC\xC3\x9F" "e\\ffmpeg.EXE"}, "C:\\Programme\\Gr\xC3\xBC\xC3\x9F" "e\\ffmpeg.EXE"},
      {"nowhere", "ffmpeg", R"(C:\a;C:\b)", std::nullopt, {R"(C:\c\ffmpeg.EXE)"}, std::nullopt},
      {"an empty PATH", "ffmpeg", "", std::nullopt, {R"(\ffmpeg.EXE)"}, std::nullopt},
      {"an empty name", "", R"(C:\a)", std::nullopt, {R"(C:\a\.EXE)"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    const auto found = search_program(c.name, c.path, c.pathext, [&](const std::string& candidate) {
      asked.push_back(candidate);
      return c.files.contains(candidate);
    });
    EXPECT_EQ(found, c.found) << c.what;
    // Never a candidate from the current folder, whatever the answer.
    for (const std::string& candidate : asked) {
      const auto separator = [&](std::size_t i) { return candidate[i] == '\\' || candidate[i] == '/'; };
      EXPECT_TRUE(candidate.size() > 2 && (separator(0) || (candidate[1] == ':' && separator(2))))
          << c.what << ": " << candidate;
    }
  }
}

TEST(SearchProgram, ANameWithAFolderPartIsNotSearched) {
  for (const char* name : {R"(bin\ffmpeg)", "./ffmpeg", R"(C:\tools\ffmpeg.exe)", "C:ffmpeg", "/usr/bin/ffmpeg"}) {
    EXPECT_TRUE(has_folder_part(name)) << name;
    EXPECT_EQ(search_program(name, R"(C:\a)", std::nullopt, [](const std::string&) { return true; }), std::nullopt)
        << name;
  }
  for (const char* name : {"ffmpeg", "ffprobe.exe", "process_helper"}) EXPECT_FALSE(has_folder_part(name)) << name;
}

}  // namespace
}  // namespace zephrane
