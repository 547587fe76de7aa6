// The command line of zephrane-cli: what it may say, how it is read into
// options, and how those options change the settings the window saves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace zephrane::cli {

struct CliOptions {
  std::string folder;  // FOLDER as given; empty where --files-from stands alone
  std::optional<std::string> encoder;
  std::optional<int> cq;
  std::optional<std::string> preset;
  std::optional<std::string> audio;
  std::optional<bool> delete_original;  // --delete-original / --keep-original, the last one given
  bool dry_run = false;
  bool reencode_h265 = false;
  bool no_history_skip = false;
  std::optional<std::string> log_file;
  std::optional<std::string> state_dir;
  std::optional<std::string> files_from;  // "-" for standard input
  bool json = false;
  bool help = false;
};

// What reading the command line gave: the options, or why they cannot be
// had (a usage error, exit status 2).
struct ParsedOptions {
  std::optional<CliOptions> options;
  std::string error;  // one line, without the program's name
};

// Reads the arguments that follow the program's name. "--name value" and
// "--name=value" are the same; "--" ends the options, so a FOLDER may begin
// with "-". With --help nothing else is checked. Pure.
ParsedOptions parse_options(const std::vector<std::string>& args);

// The text --help prints.
std::string usage_text();

// The settings of one run: those read from the settings file, changed by
// what the command line says. Pure.
ConversionSettings apply_options(const CliOptions& options, ConversionSettings settings);

}  // namespace zephrane::cli
