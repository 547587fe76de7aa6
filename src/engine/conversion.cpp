#include "engine/conversion.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/cover_art.h"
#include "engine/output_check.h"
#include "engine/temp_outputs.h"
#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/following_decode.h"
#include "ffmpeg_tools/probes.h"
#include "ffmpeg_tools/text_utils.h"
#include "model/format.h"
#include "model/history.h"
#include "model/utf8_prefix.h"
#include "platform/file_identity.h"
#include "platform/name_limit.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "process/end_process.h"
#include "process/shell_command_line.h"

namespace zephrane {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Whether two paths name the same entry by the platform's rule for letter
// case. Both come from the same folder, so comparing the text is enough.
bool same_name(const fs::path& a, const fs::path& b) {
  const std::string left = path_to_utf8(a);
  const std::string right = path_to_utf8(b);
  return file_names_ignore_case() ? ascii_lower(left) == ascii_lower(right) : left == right;
}

// Whether a file's name ends in ".mkv" in any letter case ("x.MKV"; a name
// that is only ".mkv" has no extension).
bool has_mkv_extension(std::string_view name) {
  return name.size() > 4 && ascii_lower(name.substr(name.size() - 4)) == ".mkv";
}

// Whether a name ends in ".tmp.mkv", as every temporary output's does.
bool has_temporary_suffix(std::string_view name) {
  return name.size() > 8 && ascii_lower(name.substr(name.size() - 8)) == ".tmp.mkv";
}

// The outputs of one source: "{base}.mkv" and "{base}.tmp.mkv" beside it.
// A source that already ends in ".mkv" (in any letter case where names ignore
// case) is its own final output.
struct OutputPaths {
  fs::path final_output;
  fs::path temp_output;
};

// Names up to this long fit on every file system the program writes to;
// only longer ones ask the file system for its limit.
constexpr std::size_t kNameLengthEveryoneTakes = 143;

// "{base}.tmp.mkv", or where that is too long for the file system but
// "{base}.mkv" fits, the same with `base` cut short, by whole characters, so
// that the copy can be made under a temporary name wherever its final name
// can be.
std::string temporary_name(const fs::path& folder, const std::string& base, const fs::path& source) {
  std::string name = base + ".tmp.mkv";
  if (name_length(name) <= kNameLengthEveryoneTakes) return name;
  const std::size_t limit = name_length_limit(folder);
  if (name_length(name) <= limit || name_length(base + ".mkv") > limit) return name;
  std::string cut = base;
  // Shorter still where the cut would give the source's own name.
  while (!cut.empty() && (name_length(cut + ".tmp.mkv") > limit || same_name(path_from_utf8(cut + ".tmp.mkv"),
                                                                              source.filename()))) {
    std::size_t end = cut.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.erase(end);
  }
  return cut + ".tmp.mkv";
}

OutputPaths output_paths(const fs::path& source) {
  const fs::path folder = source.parent_path();
  const std::string base = path_to_utf8(source.stem());
  OutputPaths out;
  out.final_output = folder / path_from_utf8(base + ".mkv");
  out.temp_output = folder / path_from_utf8(temporary_name(folder, base, source));
  if (same_name(out.final_output, source)) out.final_output = source;
  return out;
}

// How long the source lasts by its packets, as the full read found them:
// the furthest any audio or video stream reaches from the file's start; 0
// when none has a timed packet.
double duration_read(const FullReading& reading) {
  double longest = 0.0;
  for (const MediaStream& s : reading.media.streams) {
    if (s.type != "audio" && s.type != "video") continue;
    if (const auto length = reading.length_of(s.index)) longest = std::max(longest, *length);
  }
  return longest;
}

// The streams of the source that the full read found packets of and that
// `plan` knows of only as empty, or not at all.
std::vector<int> undescribed_streams(const StreamPlan& plan, const FullReading& reading) {
  std::vector<int> known;
  for (const PlannedStream& s : plan.mapped) known.push_back(s.source.index);
  for (const PlannedStream& s : plan.cover_art) known.push_back(s.source.index);
  for (const LeftOutStream& s : plan.left_out) {
    if (!s.no_data) known.push_back(s.index);
  }
  std::vector<int> out;
  for (const auto& [index, count] : reading.packets) {
    if (count > 0 && std::find(known.begin(), known.end(), index) == known.end()) out.push_back(index);
  }
  return out;
}

// One run of convert_file: the record it works on and the encoder it may
// have stored in current_process.
class Conversion {
 public:
  Conversion(EngineState& state, std::size_t index, FileInfo info)
      : state_(state),
        index_(index),
        info_(std::move(info)),
        name_(file_name_of(info_.path)) {}

  ~Conversion() {
    // However the file ends, the slot no longer holds its encoder.
    if (process_) state_.current_process.clear_if(process_);
  }

  bool run();
  // A failure no step foresaw: its description, cut, as the error.
  bool fail_unexpected(const std::string& description) { return fail_with(description); }

 private:
  bool skip(const std::string& log_line) {
    set_status(ConversionStatus::SKIPPED);
    log(log_line);
    return true;
  }
  bool skip_in_progress_elsewhere() { return skip(std::string(kInProgressElsewhere) + name_); }
  // The source is gone and its copy is there: converted since it was listed,
  // by another copy of the program or an earlier batch over the same list.
  bool converted_meanwhile() const {
    const OutputPaths paths = output_paths(path_from_utf8(info_.path));
    return path_kind(paths.final_output, /*follow_link=*/false) == PathKind::File &&
           path_kind(path_from_utf8(info_.path), /*follow_link=*/false) == PathKind::Missing;
  }
  // Failed with `error` and the log line "FAILED: {name} - {detail}";
  // skipped instead where the file failed because it was converted
  // meanwhile (converted_meanwhile).
  bool fail(std::string error, const std::string& detail) {
    if (converted_meanwhile()) return skip(std::string(kConvertedMeanwhile) + name_);
    set_failed(std::move(error));
    log("FAILED: " + name_ + " - " + detail);
    return false;
  }
  // A failure described by the platform or a lower layer: the error is the
  // first 100 characters of the description, the log line has it whole.
  bool fail_with(const std::string& description) { return fail(utf8_prefix(description, 100), description); }
  // The final name is taken. Another copy of the program that has just put
  // its copy of this file there deletes the original a moment later: given
  // a second to do so, that is a conversion made meanwhile, not a name
  // taken.
  bool fail_name_taken(const std::string& refusal) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    while (!converted_meanwhile() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fail_with(refusal);
  }
  // The user stopped the batch while this file was at work: whatever the
  // ended child said or exited with is the stop's doing, not the file's.
  bool stopped_by_user() {
    set_failed(std::string(kStoppedByUser));
    log("STOPPED: " + name_ + " - " + std::string(kStoppedByUser));
    return false;
  }
  bool stop_requested() const { return state_.stop_requested.load(); }
  void set_status(ConversionStatus status) {
    state_.files.update(index_, [status](FileInfo& f) { f.status = status; });
  }
  void set_failed(std::string error) {
    state_.files.update(index_, [&error](FileInfo& f) {
      f.status = ConversionStatus::FAILED;
      f.error_message = std::move(error);
    });
  }
  void log(const std::string& message) { state_.log(message); }
  const std::string& tool_source() {
    if (tool_source_.empty()) tool_source_ = path_to_utf8(long_path(path_from_utf8(info_.path)));
    return tool_source_;
  }

  // The codec of the first video stream, from the probe cache where the file
  // is as it was when last probed, else from ffprobe.
  std::optional<std::string> video_codec(const std::optional<FileIdentity>& identity);
  // Why the encode must not start: the final name is held by another file
  // than the source itself or the program's own larger copy of it (which
  // the new copy replaces). Empty when it is free.
  std::optional<std::string> final_name_taken(const OutputPaths& paths) const;
  // What the real run would make of the file from the dry run's place on.
  bool report_dry_run(const OutputPaths& paths, const std::string& encoder);
  // Encode, then check and put in place: the steps below in their order.
  bool encode_and_finish(const OutputPaths& paths, const std::string& key, const HistoryValues& values,
                         double duration);
  // Reads every packet of the source into source_reading_: where the
  // original is to go (`whole`), with the account of its every byte, and
  // with the plan made again over the whole file where it left out a stream
  // the read found packets of. False when the file failed.
  bool read_source(bool whole);
  // Where the original is to go: whether the picture of a video stream the
  // encode makes changes form at a key frame (key_frame_forms_args), which
  // keeps the original (key_frame_keep_). False when the file was stopped; a
  // look that fails is logged, and the encode's own lines stay the check.
  bool look_at_key_frames();
  // Starts ffmpeg into current_process; false (the file failed) when it
  // cannot start or ends at once with an error.
  bool start_encoder(const std::vector<std::string>& args);
  // The decode of the copy beside its encode, where the original is to go;
  // null when none is needed or it could not start (logged).
  std::unique_ptr<FollowingDecode> start_following_decode(const OutputPaths& paths, const HistoryValues& values);
  // How the encoder ended: its exit status, its output state, and its first
  // line that says the output was not written whole.
  struct EncodeEnd {
    EncodeOutputState output;
    std::string write_failure;
    int exit_code = 0;
  };
  // Reads the encoder's output to its end (or a pause or stop) and waits for it.
  EncodeEnd read_encoder_output(double duration, Clock::time_point started);
  // True when the encoder wrote a whole, non-empty output; else the file failed.
  bool encode_succeeded(const EncodeEnd& end, const OutputPaths& paths);
  // Whether the source is still the file that was probed: same identity,
  // size and date. False also when it can no longer be looked at.
  bool source_unchanged() const;
  bool put_in_place(const OutputPaths& paths, TemporaryOutput& partial, const std::string& key,
                    const HistoryValues& values, Clock::time_point started, const RunCounts& encode,
                    const std::optional<EarlyDecode>& decoded, const FilterCounts& filter_counts,
                    const StreamForms& forms);
  // Deletes the source once its copy has its final name; a failure keeps
  // the original, says why, and leaves the file Completed.
  void delete_source(const fs::path& source, const fs::path& folder);
  // The check's children go where Stop looks for the encoder, so Stop ends
  // a long decode as it ends an encode.
  void watch_child(const std::shared_ptr<Process>& child);
  ChildStarted watcher() {
    return [this](const std::shared_ptr<Process>& child) { watch_child(child); };
  }

  EngineState& state_;
  const std::size_t index_;
  const FileInfo info_;
  const std::string name_;
  // The source as ffmpeg and ffprobe get it: on Windows a path longer than
  // plain Win32 calls take in its \\?\ form, which the tools open as it is.
  // Formed when first asked for: a file the probe cache skips never is.
  std::string tool_source_;
  std::string probe_key_;   // the source's key in the probe cache
  std::string source_key_;  // the source's normalized path, for the history
  // The source as its probes found it; empty when it could not be read.
  std::optional<FileIdentity> source_identity_;
  std::shared_ptr<Process> process_;
  // What becomes of each stream of the source; set by run() before any encode.
  std::optional<StreamPlan> plan_;
  // Whether H.265 video is moved rather than encoded again, as the controls
  // said when the file was begun.
  bool move_h265_ = true;
  // Every packet of the source, where it was read; the proof measures
  // against it.
  std::optional<FullReading> source_reading_;
  bool source_read_whole_ = false;  // with the account of its every byte
  // Why the original stays though its copy is proven, and what the copy
  // leaves out by design, from the read of its bytes.
  SourceFindings source_found_;
  // Why the original stays though its copy is proven, from the forms of its
  // key frames; empty when they keep one form.
  std::optional<std::string> key_frame_keep_;
  // The source streams whose picture changes form midway by that look: the
  // proof does not hold their copy to the form the whole file reads as.
  std::set<int> key_frame_changes_;
  // The encoder failed (or did not start): not the proof or a rename.
  bool encoder_failed_ = false;
};

bool Conversion::run() {
  const LogFn log_fn = state_.logger.fn();
  const bool reencode = state_.controls.read([](const ControlValues& c) { return c.reencode_h265; });

  std::string identity_error;
  bool is_link = false;
  const std::optional<FileIdentity> before_probes = file_identity(info_.path, identity_error, is_link);
  // Another copy of the program writing its temporary output, listed by a
  // scan that ran while it was at work. Only names of that family are
  // looked at: a rerun over a converted library opens no file.
  if (before_probes && has_temporary_suffix(name_) && in_progress_elsewhere(path_from_utf8(info_.path))) {
    return skip_in_progress_elsewhere();
  }
  if (before_probes) probe_key_ = state_.source_keys.key_of(info_.path, is_link);
  const std::optional<std::string> codec = video_codec(before_probes);
  if (!reencode && codec && *codec == "hevc" && has_mkv_extension(name_)) {
    return skip("SKIPPED (already H.265 MKV): " + name_);
  }
  source_key_ = _normalize_path(info_.path);

  // Formed after the skip above, which a rerun over a converted library
  // takes for nearly every file.
  const fs::path source = path_from_utf8(info_.path);
  const OutputPaths paths = output_paths(source);
  // Read after the codec probe, so a change made while it ran applies now.
  const ControlValues controls = state_.controls.get();
  const HistoryValues values{controls.codec, controls.cq, controls.preset, controls.audio_codec};
  const std::string key = _normalize_path(path_to_utf8(paths.final_output));

  // A record proves a conversion only while its output is there, and only
  // for the source it was made from.
  if (controls.skip_already_converted && path_exists(paths.final_output) &&
      state_.history.matches(key, values, source_key_)) {
    return skip("SKIPPED (already converted with same settings): " + name_);
  }
  if (!before_probes && converted_meanwhile()) return skip(std::string(kConvertedMeanwhile) + name_);

  // Every stream of the source, read once: its HDR metadata decides the next
  // skip, and the plan makes the command and the proof before deletion. A
  // file ffprobe cannot describe fails after the duration probe, as any file
  // that is no video does.
  std::string plan_error;
  plan_ = probe_stream_plan(tool_source(), plan_error);
  if (plan_ && !plan_->dynamic_hdr.empty()) {
    return skip("SKIPPED (" + plan_->dynamic_hdr + ", would lose its dynamic metadata): " + name_);
  }
  // Audio with a cover picture is no video, whatever its file is called.
  if (plan_ && main_video(*plan_) == nullptr) return skip("SKIPPED (no video stream): " + name_);
  // H.265 that needs only another container is moved unless the user asks
  // for every H.265 file to be encoded again.
  move_h265_ = !reencode;
  if (plan_) choose_video_handling(*plan_, move_h265_);
  // An .mkv is its own final name: its copy could take that name only by
  // replacing it, which only deletion allows. Nothing is encoded for a copy
  // that could not be put anywhere.
  if (!controls.delete_original && same_name(paths.final_output, source)) {
    return skip("SKIPPED (its copy would replace it, and Delete Original After Conversion is off): " + name_);
  }
  if (state_.settings.dry_run()) return report_dry_run(paths, values.codec);

  double duration = get_video_duration(tool_source(), log_fn);
  // A file that grows or changes while it is probed is still being written
  // (a recording in progress): left alone until it is finished. A finished
  // file, however new, reads the same at both ends.
  source_identity_ = file_identity(source, identity_error);
  if (before_probes && source_identity_ && !before_probes->same_contents_as(*source_identity_)) {
    return skip("SKIPPED (still being written): " + name_);
  }
  // Where the original is to go, ffmpeg must be able to read all of it:
  // what it cannot see would not be in the copy. A file whose header states
  // no duration (a WebM written live, a recording cut off by a crash) is
  // measured by its last packet.
  if (plan_ && (controls.delete_original || !(duration > 0.0))) {
    if (const auto refusal = final_name_taken(paths)) return fail_name_taken(*refusal);
    // Another copy of the program at work on this file: nothing to read.
    if (in_progress_elsewhere(paths.temp_output)) return skip_in_progress_elsewhere();
    if (!read_source(controls.delete_original)) return false;
    if (!(duration > 0.0) && source_reading_) duration = duration_read(*source_reading_);
  }
  if (!(duration > 0.0)) {
    if (converted_meanwhile()) return skip(std::string(kConvertedMeanwhile) + name_);
    set_failed("Could not determine video duration");
    log("FAILED (no duration): " + name_);
    return false;
  }
  if (!plan_) return fail_with("Could not read the streams of the source: " + plan_error);
  if (controls.delete_original && !look_at_key_frames()) return false;
  // Checked before the encode: ffmpeg would quietly hand a format the encoder
  // does not take over as 8 bits.
  if (const auto depth_error = choose_pixel_formats(*plan_, values.codec)) return fail_with(*depth_error);
  CoverArtFiles cover_art;
  if (const auto cover_error = cover_art.write(*plan_, tool_source())) return fail_with(*cover_error);
  for (const StreamNote& note : plan_->video_notes) log(note.before + name_ + note.after);
  for (const LeftOutStream& stream : plan_->left_out) log(left_out_message(stream, name_));
  for (const std::string& change : change_messages(*plan_, values.audio_codec, name_)) log(change);
  for (const ChannelShortfall& shortfall : channel_shortfalls(*plan_, values.audio_codec)) {
    log(channel_shortfall_message(shortfall, name_));
  }
  if (encode_and_finish(paths, key, values, duration)) return true;
  if (!moves_video(*plan_) || !encoder_failed_ || !state_.is_converting.load() || state_.is_paused.load()) {
    return false;
  }
  // ffmpeg could not copy the H.265 video as it is (a stream its Matroska
  // muxer refuses): encoded as before, the failure the reason.
  const std::string reason = state_.files.get(index_).value_or(FileInfo{}).error_message;
  log("Encoding the H.265 video of " + name_ + " again: ffmpeg could not move it (" + reason + ")");
  state_.files.update(index_, [](FileInfo& f) {
    f.status = ConversionStatus::PROCESSING;
    f.error_message.clear();
  });
  encoder_failed_ = false;
  choose_video_handling(*plan_, /*move_h265=*/false);
  if (const auto depth_error = choose_pixel_formats(*plan_, values.codec)) return fail_with(*depth_error);
  for (const StreamNote& note : plan_->video_notes) log(note.before + name_ + note.after);
  return encode_and_finish(paths, key, values, duration);
}

std::optional<std::string> Conversion::video_codec(const std::optional<FileIdentity>& identity) {
  // Unchanged since a batch probed it: the same answer, without ffprobe.
  if (identity) {
    if (auto known = state_.probe_cache.codec(probe_key_, *identity)) return known;
  }
  std::optional<std::string> codec = get_video_codec(tool_source(), state_.logger.fn());
  if (codec && identity) state_.probe_cache.remember_codec(probe_key_, *identity, *codec);
  return codec;
}

std::optional<std::string> Conversion::final_name_taken(const OutputPaths& paths) const {
  const fs::path source = path_from_utf8(info_.path);
  // The rename would refuse a final name held by another file only after
  // the whole encode; refuse it before.
  const PathKind final_kind = path_kind(paths.final_output, /*follow_link=*/false);
  if (same_name(paths.final_output, source) || final_kind == PathKind::Missing || final_kind == PathKind::Unknown) {
    return std::nullopt;
  }
  if (own_larger_copy(state_, paths.final_output, info_.path)) return std::nullopt;
  return std::make_error_code(std::errc::file_exists).message();
}

bool Conversion::report_dry_run(const OutputPaths& paths, const std::string& encoder) {
  // The checks a real run makes before it starts the encoder, in its order,
  // from what the probes already told: the duration by the duration probe's
  // rules, the pixel formats, the names.
  if (in_progress_elsewhere(paths.temp_output)) return skip_in_progress_elsewhere();
  std::optional<std::string> refusal;
  const auto stated = [this] {
    return plan_ && duration_from_texts(plan_->first_video_duration, plan_->format_duration) > 0.0;
  };
  const auto read = [this] {
    // As the real run measures a file whose header states none: by its
    // last packet.
    std::string error;
    const std::optional<FullReading> reading = probe_full_read(tool_source(), error);
    return reading && duration_read(*reading) > 0.0;
  };
  if (!plan_ || !(stated() || read())) {
    refusal = "Could not determine video duration";
  } else if (auto depth_error = choose_pixel_formats(*plan_, encoder)) {
    refusal = std::move(depth_error);
  } else if (auto taken = final_name_taken(paths)) {
    refusal = std::move(taken);
  } else if (auto held = temporary_output_refusal(state_, paths.temp_output)) {
    // The real run's claim of the temporary name would fail.
    refusal = std::move(held);
  }
  if (refusal) {
    set_failed(utf8_prefix(*refusal, 100));
    log("DRY-RUN: " + name_ + " would fail: " + *refusal);
    return false;
  }
  // Whether the video would be moved, encoded though it is H.265, or
  // deinterlaced.
  for (const StreamNote& note : plan_->video_notes) log(note.before + name_ + note.after);
  log("DRY-RUN: " + name_ + " -> " + path_to_utf8(paths.final_output.filename()));
  set_status(ConversionStatus::SKIPPED);
  return true;
}

bool Conversion::encode_and_finish(const OutputPaths& paths, const std::string& key,
                                   const HistoryValues& values, double duration) {
  if (const auto refusal = final_name_taken(paths)) return fail_name_taken(*refusal);

  const std::vector<std::string> args = build_encode_command(
      values.codec, tool_source(), path_to_utf8(long_path(paths.temp_output)), values.preset, values.cq,
      values.audio_codec, *plan_);
  // Taken for this run alone, in one step that fails when the name is held,
  // so that ffmpeg's "-y" only ever writes into the file just made here. A
  // file of that name that the program did not make may be a finished copy,
  // someone's own, or the output of another copy of the program working on
  // the same folder, which holds it locked while it works.
  TemporaryClaim claim = claim_temporary_output(state_, paths.temp_output);
  if (claim.outcome == TemporaryClaim::Outcome::InProgressElsewhere) return skip_in_progress_elsewhere();
  if (claim.outcome == TemporaryClaim::Outcome::Refused) return fail_with(claim.error);
  // Removed when the encode fails, is stopped or says it could not write the
  // whole file; kept once the encoder has finished well, so a check that
  // refuses the copy leaves it for the user to look at.
  TemporaryOutput partial(paths.temp_output, state_, name_, std::move(claim.lock));
  // Another copy of the program may have finished this file while this one
  // read it: the name it took is now held.
  if (const auto refusal = final_name_taken(paths)) return fail_name_taken(*refusal);
  // Where the copy could not be given its final name without the risk of
  // replacing a file, that is known now rather than after the encode.
  if (const auto refusal = check_rename_in_folder(paths.temp_output)) return fail_with(*refusal);

  const Clock::time_point started = Clock::now();
  if (!start_encoder(args)) {
    encoder_failed_ = true;
    return false;
  }
  std::unique_ptr<FollowingDecode> following = start_following_decode(paths, values);
  const EncodeEnd end = read_encoder_output(duration, started);
  if (!encode_succeeded(end, paths)) {
    encoder_failed_ = true;
    return false;
  }
  // A finished output stays, also where a check below refuses it.
  partial.keep();
  // The rest of the file is decoded, and the file let go, before anything
  // else opens, renames or removes it.
  std::optional<EarlyDecode> decoded;
  if (following) {
    const std::optional<std::string> failure = following->finish(watcher());
    decoded = EarlyDecode{following->indexes(), !failure, following->packets()};
    following.reset();
    if (failure && state_.is_converting.load()) {
      log("The decode of " + name_ + " during its encode failed (" + *failure + "); the finished file is decoded");
    }
  }
  return put_in_place(paths, partial, key, values, started, end.output.counts.counts(), decoded,
                      end.output.filter_counts, end.output.forms.forms());
}

bool Conversion::read_source(bool whole) {
  std::string read_error;
  if (!whole) {
    // Only its length is asked for: the original stays whatever the copy holds.
    source_reading_ = probe_full_read(tool_source(), read_error, watcher());
    return true;
  }
  source_reading_ = read_source_whole(tool_source(), read_error, watcher(), &source_found_);
  if (!source_reading_) return stop_requested() ? stopped_by_user() : fail_with(read_error);
  if (source_found_.note) log(*source_found_.note);
  source_read_whole_ = true;
  // A track is left out as empty only when nothing of it can be read: one
  // whose first packet lay beyond what the probe looked at is described by
  // a look through the whole file.
  if (undescribed_streams(*plan_, *source_reading_).empty()) return true;
  if (plan_->probe_window.empty()) {
    std::string plan_error;
    plan_ = probe_stream_plan(tool_source(), plan_error, /*whole_file=*/true);
    if (!plan_) return fail_with("Could not read the streams of the source: " + plan_error);
    // The new plan's video is moved or deinterlaced as the first one's was;
    // its notes are logged once, before the encode.
    choose_video_handling(*plan_, move_h265_);
  }
  const std::vector<int> left = undescribed_streams(*plan_, *source_reading_);
  if (left.empty()) return true;
  return fail_with("Stream " + std::to_string(left.front()) +
                   " of the source holds packets that ffprobe cannot describe; it would be lost");
}

bool Conversion::look_at_key_frames() {
  std::string error;
  std::optional<StreamForms> forms = probe_key_frame_forms(tool_source(), plan_->probe_window, error, watcher());
  if (stop_requested()) return stopped_by_user();
  if (!forms) {
    log("Could not look at the key frames of " + name_ + " (" + error +
        "); its encode tells whether its picture changes");
    return true;
  }
  // Captions that begin after the source probe's first look: a stream the
  // plan encodes keeps its original as for captions seen at once; a moved
  // one carries them in its pictures.
  bool captions_found = false;
  for (PlannedStream& s : plan_->mapped) {
    if (s.role == StreamRole::Video && forms->captioned.contains(s.source.index) && !s.source.closed_captions) {
      s.source.closed_captions = true;
      captions_found = true;
    }
  }
  if (captions_found) choose_video_handling(*plan_, move_h265_);
  // A moved stream keeps its own headers, and with them every form it
  // takes; cover art is one picture.
  std::erase_if(forms->changed_to, [this](const auto& entry) {
    return std::none_of(plan_->mapped.begin(), plan_->mapped.end(), [&](const PlannedStream& s) {
      return s.source.index == entry.first && s.role == StreamRole::Video && !s.moved;
    });
  });
  if (const std::optional<std::string> message = form_loss_message(*forms, name_)) {
    log(*message);
    key_frame_keep_ = form_loss_note(*forms);
  }
  for (const auto& [index, form] : forms->changed_to) key_frame_changes_.insert(index);
  return true;
}

bool Conversion::start_encoder(const std::vector<std::string>& args) {
  log("Starting conversion: " + name_);
  // As it pastes into the platform's shell, to run it again by hand.
  log("Command: " + shell_command_line(args));

  std::string start_error;
  StartOptions options;
  options.stderr_mode = StderrMode::Merged;
  // A batch may run for days: the user's own programs come first.
  options.priority = kEncoderPriority;
  std::unique_ptr<Process> started_process = Process::start(args, options, start_error);
  if (!started_process) return fail_with("FFmpeg failed to start: " + start_error);
  process_ = std::shared_ptr<Process>(std::move(started_process));
  state_.current_process.set(process_);
  log("FFmpeg process started (PID: " + std::to_string(process_->pid()) + ")");

  // An encoder that rejects its options ends at once; its output says why.
  // It did start: the error is its exit status and its own cause, as for an
  // encode that fails later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (const std::optional<int> early = process_->poll(); early && *early != 0) {
    // A stop in these first moments ends the encoder as well.
    if (stop_requested()) return stopped_by_user();
    const std::string output = process_->read_all();
    log("FFmpeg process ended immediately with code " + std::to_string(*early));
    log("Output: " + utf8_prefix(output, 500));
    // The output opens with ffmpeg's banner; its complaint says why.
    const std::string complaint = last_complaint_of(output);
    const std::string code = std::to_string(*early);
    if (complaint.empty()) return fail("FFmpeg returned error code " + code, "FFmpeg error code " + code);
    return fail("FFmpeg returned error code " + code + ": " + utf8_prefix(complaint, 200),
                "FFmpeg error code " + code + ": " + complaint);
  }
  return true;
}

std::unique_ptr<FollowingDecode> Conversion::start_following_decode(const OutputPaths& paths,
                                                                    const HistoryValues& values) {
  // Where the original is to go, every frame of the copy must be shown to
  // decode: that decode runs beside the encode, on what it writes, and is
  // ended with its owner, before the partial output goes.
  const bool audio_encoded = values.audio_codec != "copy";
  const std::vector<int> streams = streams_to_decode(*plan_, audio_encoded);
  if (!state_.controls.get().delete_original || streams.empty()) return nullptr;
  std::string follow_error;
  std::unique_ptr<FollowingDecode> following = FollowingDecode::start(paths.temp_output, streams, follow_error);
  if (!following) {
    log("Could not decode " + name_ + " during its encode (" + follow_error + "); it is decoded once finished");
  }
  return following;
}

Conversion::EncodeEnd Conversion::read_encoder_output(double duration, Clock::time_point started) {
  EncodeEnd end;
  EncodeOutputState& output = end.output;
  output.duration = duration;
  output.start = started;
  output.file_name = name_;
  const LogFn log_fn = state_.logger.fn();
  const auto interrupted = [this] {
    return !state_.is_converting.load() || state_.is_paused.load();
  };
  // ffmpeg 5.1 ends with status 0 after it failed to write the end of the
  // file (a full disk): the first line that says so fails the file.
  const auto note_write_failure = [&end](std::string_view text) {
    if (end.write_failure.empty() && is_write_failure_line(text)) end.write_failure = std::string(trim_ascii(text));
  };
  bool stopped_reading = false;
  std::string line;
  while (true) {
    if (interrupted()) {
      stopped_reading = true;
      break;
    }
    if (!process_->read_line(line)) break;
    note_write_failure(line);
    if (interrupted()) {  // a pause or stop that came while the line was awaited
      stopped_reading = true;
      break;
    }
    read_encode_line(output, line, log_fn, state_.progress_queue);
  }
  // Ending a child on Windows (TerminateProcess) closes its output at once,
  // so the read above ends at the end of the output, not at a line that
  // finds the stop: the stop is looked at once more before the end is
  // judged, or a stopped file would read as the encoder's own failure.
  if (!stopped_reading && !state_.is_converting.load()) stopped_reading = true;

  if (stopped_reading) {
    log("Conversion interrupted for " + name_);
    // Stop may have looked at current_process just before this encoder was
    // stored there; a stopped batch must not go on encoding a whole file,
    // nor wait for good on an encoder that ignores the request to end.
    if (!state_.is_converting.load()) end_process_in_background(process_);
  }
  log("Waiting for FFmpeg to finish for " + name_ + " (processed " + std::to_string(output.line_count) +
      " lines)");
  // Nobody reads the progress any longer, but the rest of the output is
  // still taken, so ffmpeg never blocks on a full pipe and the file can
  // finish; only a failure to write the output is looked for in it.
  if (stopped_reading) {
    const std::string rest = process_->read_all();
    std::string_view lines = rest;
    while (!lines.empty()) {
      const std::size_t eol = lines.find_first_of("\r\n");
      note_write_failure(lines.substr(0, eol));
      lines = eol == std::string_view::npos ? std::string_view() : lines.substr(eol + 1);
    }
  }
  end.exit_code = process_->wait();
  log("FFmpeg finished with return code: " + std::to_string(end.exit_code));
  return end;
}

bool Conversion::encode_succeeded(const EncodeEnd& end, const OutputPaths& paths) {
  // Decided by the stop, not by the exit status: how an ended encoder exits
  // differs by platform (a signal, or TerminateProcess's code), and what it
  // printed last is whatever it was busy with (x265's complaints under Wine).
  // An encode that happened to finish as the stop came is not kept either.
  if (stop_requested()) return stopped_by_user();
  const EncodeOutputState& output = end.output;
  if (end.exit_code != 0) {
    if (!output.error_lines.empty()) {
      const std::string summary = encode_error_summary(output);
      return fail("FFmpeg errors: " + utf8_prefix(summary, 200), "Errors: " + summary);
    }
    const std::string code = std::to_string(end.exit_code);
    if (!output.last_complaint.empty()) {
      return fail("FFmpeg returned error code " + code + ": " + utf8_prefix(output.last_complaint, 200),
                  "FFmpeg error code " + code + ": " + output.last_complaint);
    }
    return fail("FFmpeg returned error code " + code, "FFmpeg error code " + code);
  }
  if (!end.write_failure.empty()) {
    return fail("FFmpeg could not write the whole output: " + utf8_prefix(end.write_failure, 200),
                "FFmpeg could not write the whole output: " + end.write_failure);
  }
  // The file made for ffmpeg stays empty until it writes: an empty one was
  // never written, and goes.
  std::string size_error;
  const std::optional<FileIdentity> written = file_identity(paths.temp_output, size_error);
  if (!written || written->size == 0) return fail_with("Output file not created");
  return true;
}

bool Conversion::put_in_place(const OutputPaths& paths, TemporaryOutput& partial, const std::string& key,
                              const HistoryValues& values, Clock::time_point started, const RunCounts& encode,
                              const std::optional<EarlyDecode>& decoded, const FilterCounts& filter_counts,
                              const StreamForms& forms) {
  const fs::path source = path_from_utf8(info_.path);
  if (!path_exists(paths.temp_output)) return fail_with("Output file not created");

  // A date is no reason to fail a finished conversion.
  if (const auto error = copy_file_times(source, paths.temp_output)) {
    log("Could not give " + path_to_utf8(paths.final_output.filename()) + " the date of " + name_ + ": " + *error);
  }
  // Its date is now older than the record of it knows; a crash from here to
  // the rename must still leave a file the next start knows as its own.
  partial.record_again();
  // On the disk before anything is checked or deleted: a power cut must not
  // keep the deletion of the original and lose the copy's data.
  if (const auto error = flush_file(paths.temp_output)) {
    return fail_with("Could not flush the output to disk: " + *error);
  }
  std::string size_error;
  const std::optional<FileIdentity> output = file_identity(paths.temp_output, size_error);
  if (!output) return fail_with(size_error);
  const std::uintmax_t new_size = output->size;

  const bool delete_original = state_.controls.get().delete_original;
  if (delete_original) {
    // An exit status of 0 alone does not prove the copy whole; the original
    // goes only when the copy, read whole, holds every stream the plan kept,
    // every packet ffmpeg read of the source accounted for on its way into
    // it, and every frame it encoded decodes.
    // A stream whose form changes midway is held in its first form, which
    // the whole file's description need not be; its original stays anyway.
    std::set<int> changing = key_frame_changes_;
    for (const auto& [index, form] : forms.changed_to) changing.insert(index);
    if (const auto problem = check_output(*plan_, path_to_utf8(long_path(paths.temp_output)), tool_source(),
                                          values.audio_codec, encode, watcher(), decoded,
                                          source_read_whole_ ? source_reading_ : std::nullopt, filter_counts,
                                          changing)) {
      if (!stop_requested()) return fail_with(*problem);
      // Stopped before the copy was proven or refused: it goes, as a stopped
      // encode's output does, or the next batch would find its name taken.
      if (const auto remove_error = partial.remove()) {
        log("Could not remove the unchecked output " + path_to_utf8(paths.temp_output.filename()) + ": " +
            *remove_error);
      }
      log("Stopped during the check of the output of " + name_ + "; the unchecked copy is removed");
      return stopped_by_user();
    }
    // The copy proves only the source that was probed: one that was written
    // to since (a recording that went on) must not go.
    if (!source_unchanged()) return fail_with("Source changed during conversion");
  }

  // A copy no smaller than its original saves nothing for what re-encoding
  // cost the picture; one without a track Matroska cannot hold, of a source
  // whose every byte cannot be shown to be read, of sound with more channels
  // than its encoder holds, or of a source whose picture or sound changes
  // form midway (the copy holds all of it in its first form) lacks what
  // only the original has: either way the original stays. Moved video cost
  // the picture nothing, and its copy is as big as the original give or
  // take the container's own bytes.
  std::optional<std::string> kept;
  if (delete_original) {
    const std::vector<ChannelShortfall> shortfalls = channel_shortfalls(*plan_, values.audio_codec);
    kept = plan_->keep_original    ? plan_->keep_original
           : source_found_.keep    ? source_found_.keep
           : !shortfalls.empty()   ? channel_shortfall_note(shortfalls.front())
           : key_frame_keep_       ? key_frame_keep_
           : form_loss_note(forms) ? form_loss_note(forms)
           : moves_video(*plan_)   ? std::nullopt
                                   : keep_original_note(source_identity_->size, new_size);
  }
  const fs::path folder = paths.final_output.parent_path();
  if (kept && same_name(paths.final_output, source)) {
    // The copy could take its name only by replacing the original: it goes,
    // and the original stays as it was.
    if (const auto remove_error = partial.remove()) {
      return fail_with("Could not remove the larger copy: " + *remove_error);
    }
    log(*kept + " - " + name_ + " stays as it was and the new file is removed");
  } else if (delete_original && !kept && same_name(paths.final_output, source)) {
    // The source is its own final output: replacing it is deleting the
    // original, in one step that leaves either the old file or the new one.
    if (const auto error = replace_file(paths.temp_output, paths.final_output)) return fail_with(*error);
    (void)flush_folder(folder);  // either file is whole; nothing else to keep
    log("Deleted the original: " + name_ + " - the new file took its name");
  } else {
    // Never replaces another file: only the program's own larger copy of
    // this source, looked at once more just before.
    const bool replaces_own = own_larger_copy(state_, paths.final_output, info_.path).has_value();
    if (const auto error = replaces_own ? replace_file(paths.temp_output, paths.final_output)
                                        : rename_no_replace(paths.temp_output, paths.final_output)) {
      return fail_with(*error);
    }
    if (replaces_own || kept) record_final_output(state_, paths.final_output, info_.path, kept.has_value());
    if (kept) {
      log(*kept + " - " + name_ + " stays beside " + path_to_utf8(paths.final_output.filename()));
    } else if (delete_original) {
      delete_source(source, folder);
    }
  }

  const double encode_time = std::chrono::duration<double>(Clock::now() - started).count();
  state_.files.update(index_, [&](FileInfo& f) {
    f.new_size = static_cast<std::int64_t>(new_size);
    f.encode_time = encode_time;
    f.status = ConversionStatus::COMPLETED;
    if (kept) f.error_message = *kept;
  });

  if (const auto save_error =
          state_.history.record_and_save(key, values, source_key_, std::chrono::system_clock::now())) {
    log("Failed to save conversion history: " + *save_error);
  }
  log("ENCODED: " + name_ + " | Saved: " +
      format_size(static_cast<double>(info_.original_size - static_cast<std::int64_t>(new_size))) +
      " | Time: " + format_time(encode_time));
  return true;
}

void Conversion::watch_child(const std::shared_ptr<Process>& child) {
  process_ = child;
  state_.current_process.set(child);
  // Stop may have looked at current_process just before this child was put
  // there.
  if (!state_.is_converting.load()) end_process_in_background(child);
}

bool Conversion::source_unchanged() const {
  std::string error;
  const std::optional<FileIdentity> now = file_identity(path_from_utf8(info_.path), error);
  return source_identity_ && now && *now == *source_identity_;
}

void Conversion::delete_source(const fs::path& source, const fs::path& folder) {
  // The copy's new name must be on the disk before the original goes.
  if (const auto error = flush_folder(folder)) {
    log("Kept the original: " + name_ + " - the folder could not be flushed to disk: " + *error);
    return;
  }
  // Looked at once more in the moment before it goes: the copy already has
  // its final name, so a change in between keeps the original beside it.
  if (!source_unchanged()) {
    log("Kept the original: " + name_ + " - Source changed during conversion");
    return;
  }
  if (const auto error = remove_file(source)) {
    log("Kept the original: " + name_ + " - could not delete it: " + *error);
    return;
  }
  (void)flush_folder(folder);  // at worst the original comes back after a power cut
  log("Deleted the original: " + name_);
}

}  // namespace

std::optional<std::string> keep_original_note(std::uintmax_t original_size, std::uintmax_t new_size) {
  if (new_size < original_size) return std::nullopt;
  if (new_size == original_size) return std::string("Kept the original: the new file is no smaller");
  if (original_size == 0) return std::string("Kept the original: the new file is larger");
  const std::uintmax_t excess = new_size - original_size;
  // Whole originals, then the rest rounded up: no product overflows below
  // originals of 180 PB.
  const std::uintmax_t rest = excess % original_size * 100;
  const std::uintmax_t percent = excess / original_size * 100 + (rest + original_size - 1) / original_size;
  return "Kept the original: the new file is " + std::to_string(percent) + "% larger";
}

bool convert_file(EngineState& state, std::size_t index) {
  std::optional<FileInfo> info = state.files.get(index);
  if (!info) return false;
  Conversion conversion(state, index, std::move(*info));
  try {
    return conversion.run();
  } catch (const std::exception& e) {
    return conversion.fail_unexpected(e.what());
  } catch (...) {
    return conversion.fail_unexpected("unknown error");
  }
}

}  // namespace zephrane
