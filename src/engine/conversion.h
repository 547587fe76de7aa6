// One file of the batch from its start to its final status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_state.h"

namespace zephrane {

// The encoder's share of the processors: below the user's programs, above
// the decode that checks its output.
inline constexpr Priority kEncoderPriority = Priority::Lower;

// The error of a file the user stopped during its conversion; its status is
// Failed and its log line "STOPPED: {name} - Stopped by user".
inline constexpr std::string_view kStoppedByUser = "Stopped by user";

// Why an original is kept beside a copy that is not smaller, for the log
// and the file table ("Kept the original: the new file is 12% larger", the
// share rounded up so a copy a few bytes larger never reads "0%"); nullopt
// when the copy is smaller. Pure.
std::optional<std::string> keep_original_note(std::uintmax_t original_size, std::uintmax_t new_size);

// The log lines of two skips that arise where several copies of the program
// work through one library, each followed by the file's name: its temporary
// output is held locked by another copy at work on it, or its source is gone
// and its .mkv there, converted since it was listed (by another copy, or by
// an earlier batch over the same list). Either leaves the file SKIPPED, not
// FAILED.
inline constexpr std::string_view kInProgressElsewhere = "SKIPPED (in progress elsewhere): ";
inline constexpr std::string_view kConvertedMeanwhile = "SKIPPED (already converted, the original is gone): ";

// Takes record `index` of state.files through the skip rules, the dry run,
// the encode with progress, the rename of the temporary output, the deletion
// of the source and the history record. True when converted or skipped,
// false when failed; never throws. Worker thread.
bool convert_file(EngineState& state, std::size_t index);

}  // namespace zephrane
