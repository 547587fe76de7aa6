/*
 * Turns the argument list into CliOptions or a one-line error, and lays those options over the
 * saved settings. parse_options walks the arguments once, offering each option to take_flag first
 * and then, if kValued lists its name, to check_value; the first error ends the walk, and the
 * rules about FOLDER are checked after it. Options not given stay unset, which is how
 * apply_options knows to leave a saved setting alone. The lists of encoders, presets and audio
 * codecs feed the checks, the error messages and the help text alike, so the three agree.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>
#include <string_view>

namespace zephrane::cli {

namespace {

// Compares exactly, so case matters. std::begin and std::end let it take built-in arrays such as
// kValued as well as vectors.
template <class List>
bool listed(const List& list, std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

template <class List>
std::string joined(const List& list) {
  std::string text;
  for (const auto& entry : list) {
    if (!text.empty()) text += ", ";
    text += entry;
  }
  return text;
}

std::vector<std::string> encoder_names() {
  std::vector<std::string> names;
  for (CodecType codec : kAllCodecs) names.emplace_back(codec_value(codec));
  return names;
}

// The options that take a value.
constexpr std::string_view kValued[] = {"--encoder", "--cq", "--preset", "--audio", "--log", "--state-dir",
                                        "--files-from"};

// Stores the value and returns an empty string, or returns the error and leaves the options as
// they were. The name must come from kValued: one without a branch here would fall through with
// its value stored nowhere, so a new option needs both an entry there and a branch here.
std::string check_value(std::string_view name, const std::string& value, CliOptions& options) {
  if (name == "--encoder") {
    const std::vector<std::string> names = encoder_names();
    if (!listed(names, value)) return "--encoder takes one of " + joined(names) + ", not '" + value + "'";
    options.encoder = value;
  } else if (name == "--cq") {
    int cq = 0;
    const char* end = value.data() + value.size();
    const auto [last, error] = std::from_chars(value.data(), end, cq);
    // from_chars stops at the first character that is no digit, so "28x" leaves last short of end
    // and is refused, as is "2.5". A number too large for int comes back as an error, not as a
    // wrapped value.
    if (value.empty() || error != std::errc() || last != end || cq < kMinCq || cq > kMaxCq) {
      return "--cq takes a whole number from " + std::to_string(kMinCq) + " to " + std::to_string(kMaxCq) +
             ", not '" + value + "'";
    }
    options.cq = cq;
  } else if (name == "--preset") {
    if (!listed(kPresets, value)) return "--preset takes one of " + joined(kPresets) + ", not '" + value + "'";
    options.preset = value;
  } else if (name == "--audio") {
    if (!listed(kAudioCodecs, value)) return "--audio takes one of " + joined(kAudioCodecs) + ", not '" + value + "'";
    options.audio = value;
  } else if (value.empty()) {
    // Reached only by the options that take free text; those above refuse an empty value through
    // their own checks.
    return std::string(name) + " needs a value that is not empty";
  } else if (name == "--log") {
    options.log_file = value;
  } else if (name == "--state-dir") {
    options.state_dir = value;
  } else if (name == "--files-from") {
    options.files_from = value;
  }
  return {};
}

// Returns false, with the options untouched, for anything that is not exactly one of the flags.
// parse_options relies on this to go on to the options with values.
bool take_flag(std::string_view arg, CliOptions& options) {
  if (arg == "--delete-original") {
    options.delete_original = true;
  } else if (arg == "--keep-original") {
    options.delete_original = false;
  } else if (arg == "--dry-run") {
    options.dry_run = true;
  } else if (arg == "--reencode-h265") {
    options.reencode_h265 = true;
  } else if (arg == "--no-history-skip") {
    options.no_history_skip = true;
  } else if (arg == "--json") {
    options.json = true;
  } else if (arg == "--help" || arg == "-h") {
    options.help = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
  CliOptions options;
  std::vector<std::string> operands;
  std::string error;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size() && error.empty(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are too short to be options and count as operands, as does
    // everything after "--".
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (take_flag(arg, options)) continue;
    const std::size_t eq = arg.find('=');
    // Without "=" eq is npos and the name is the whole argument. Only the first "=" splits:
    // "--log=a=b" gives the name "--log" and the value "a=b".
    const std::string_view name = std::string_view(arg).substr(0, eq);
    if (!listed(kValued, name)) {
      error = (eq == std::string::npos ? "unknown option '" + arg + "'"
                                       : "unknown option '" + std::string(name) + "'");
      // A flag given a value ("--dry-run=yes") is named as such.
      CliOptions probe;
      // The flag is tried on a throwaway object, so "--dry-run=yes" changes the wording of the
      // error and nothing in the real options.
      if (eq != std::string::npos && take_flag(name, probe)) error = std::string(name) + " takes no value";
      break;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it begins with, which is what lets "--files-from
      // -" mean standard input. The increment keeps the loop from reading it again as an argument
      // of its own.
      value = args[++i];
    } else {
      error = std::string(name) + " needs a value";
      break;
    }
    error = check_value(name, value, options);
  }
  // Tested before the error and the operands, so "--help --cq x" still gives the help text and
  // needs no FOLDER.
  if (options.help) return {options, {}};
  if (!error.empty()) return {std::nullopt, error};
  if (operands.size() > 1) return {std::nullopt, "one FOLDER only, not " + std::to_string(operands.size())};
  if (operands.empty() && !options.files_from) return {std::nullopt, "no FOLDER given"};
  if (!operands.empty()) options.folder = operands.front();
  return {options, {}};
}

// Works on its own copy of the settings. A plain bool that is false means "not given", so dry_run
// and reencode_h265 can turn a setting on but never off; delete_original is optional because the
// command line can set it either way. The state folder, file list and JSON choice are not settings
// and are not applied here.
ConversionSettings apply_options(const CliOptions& options, ConversionSettings settings) {
  if (options.encoder) settings.codec = *options.encoder;
  if (options.cq) settings.cq = *options.cq;
  if (options.preset) settings.preset = *options.preset;
  if (options.audio) settings.audio_codec = *options.audio;
  if (options.delete_original) settings.delete_original = *options.delete_original;
  if (options.dry_run) settings.dry_run = true;
  if (options.reencode_h265) settings.reencode_existing_h265 = true;
  if (options.no_history_skip) settings.skip_already_converted = false;
  if (options.log_file) settings.log_path = *options.log_file;
  // With --files-from alone the folder is empty, and the saved source path stays.
  if (!options.folder.empty()) settings.source_path = options.folder;
  return settings;
}

// The names and the quality range are built from the lists and limits check_value tests against;
// the rest is fixed text, to be changed by hand along with the parser.
std::string usage_text() {
  return "Usage: zephrane-cli [options] FOLDER\n"
         "       zephrane-cli [options] --files-from FILE [FOLDER]\n"
         "\n"
         "Converts every video beneath FOLDER to H.265 in .mkv with ffmpeg, using the settings\n"
         "Zephrane's window saves (converter_settings.json) and its conversion history, probe\n"
         "cache and log. The options below change a setting for this run only.\n"
         "\n"
         "  --encoder NAME       video encoder: " + joined(encoder_names()) + "\n"
         "  --cq N               quality, " + std::to_string(kMinCq) + " (best) to " + std::to_string(kMaxCq) +
         " (smallest)\n"
         "  --preset NAME        " + joined(kPresets) + "\n"
         "  --audio CODEC        " + joined(kAudioCodecs) + "\n"
         "  --delete-original    delete each original once its copy is proven whole\n"
         "  --keep-original      keep every original beside its copy\n"
         "  --dry-run            say what would be done, change nothing\n"
         "  --reencode-h265      encode files that are H.265 in .mkv already\n"
         "  --no-history-skip    convert files the history says were converted with these settings\n"
         "  --log FILE           write the log to FILE\n"
         "  --state-dir DIR      keep the settings file, history, probe cache, record of temporary\n"
         "                       outputs and lock in DIR (default: the program's own folder), so\n"
         "                       several copies on one machine each keep their own\n"
         "  --files-from FILE    convert just the files FILE lists, one path a line (\"-\": standard\n"
         "                       input); relative paths are read from FOLDER, else the current folder\n"
         "  --json               print one JSON object a line for each event, for scripts\n"
         "  --help               print this text\n"
         "\n"
         "Exit status: 0 when no file failed, 1 when one or more failed, 2 for a usage error or a\n"
         "missing or too old ffmpeg, 130 when interrupted (Ctrl+C, SIGTERM): the file being\n"
         "encoded is stopped, its temporary output removed and its original kept.\n";
}

}  // namespace zephrane::cli
