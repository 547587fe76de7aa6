// The proof, before a source is deleted, that its converted copy holds what
// the stream plan promised.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ffmpeg_tools/deinterlace.h"
#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/run_counts.h"
#include "ffmpeg_tools/source_structure.h"
#include "ffmpeg_tools/stream_plan.h"
#include "process/process.h"

namespace zephrane {

// Proves the temporary output of `plan` by reading it whole: one ffprobe
// run lists its streams, chapters, stated duration and every packet of every
// stream; the program's own walk of the file reads every byte once more and
// checks the CRC-32 that opens each of its elements; it must hold as many
// video, audio, subtitle and attachment streams as planned, HEVC video of at
// least the planned bit depth, the chapters, a duration, and a whole
// Matroska segment with its index (the cues). Each stream must be what the
// source stream it was made from was, and the copy what the original was
// (copy_likeness.h): codec, picture size and shape, channels and sample
// rate, language, title and flags, the title and the chapters ("Output
// video stream 0 is 96x72, the original's 320x240", "Output audio stream 1
// is labelled fre, the original's eng"). Then the counts, each an
// equality (what may differ is measured and written beside the code):
// `encode`, ffmpeg's own account of the encode (run_counts.h), read every
// packet the full read of `source` lists of each mapped stream, muxed every
// packet of a copied one, encoded every picture and every sample it decoded;
// the copy holds every packet it muxed, and each copied stream holds the
// source's very packets (their CRC-32s, in order) unless the muxer rewrote
// every packet of it (ADTS AAC, each packet 7 or 9 bytes shorter; Annex B
// H.265). Last, every frame of the
// streams this program encoded (the video, and the audio unless `audio_codec` is
// "copy") must decode without an error, one frame per packet, every packet
// read. Returns the error that keeps the source ("Output lacks 1 of 2 audio
// streams", "Output audio stream 1 holds 259 of 518 packets (6.0 of 12.0
// s)", "Output audio stream 1: packet 12 of 174 differs from the
// original's", "Output is damaged: ...", "Output cannot be decoded: ..."),
// nullopt when the output passes. Runs ffprobe twice (output, source) and ffmpeg
// once (or not at all, see `decoded`), telling `on_start` of each child so
// that Stop can end it; worker thread.
//
// `decoded`, when set, is the decode made while the output was written
// (following_decode.h): where it decoded every frame of exactly the streams
// to decode and read as many packets as the finished file holds, the
// finished file is not decoded again.
//
// `source_reading`, when set, is the source as read_source_whole() read it
// before the encode; else the source is read here, the same way.
//
// `changing_forms`: the source streams whose picture or sound changes form
// midway (stream_forms.h), encoded in their first form; their size, shape,
// channels and rate are not held to the whole file's description.
//
// A video stream the plan moved is judged as any copied stream, by its
// packets, not decoded: the copy must hold every one of them. One the plan
// deinterlaced must hold as many packets as the deinterlacer gave by
// `filter_counts`, the encode's own statistics (picture_counts.h).
struct EarlyDecode {
  std::vector<int> indexes;                 // the output's streams it decoded
  bool clean = false;                       // every frame of the whole file decoded
  std::map<int, std::int64_t> packets;      // how many packets it read of each
};
std::optional<std::string> check_output(const StreamPlan& plan, const std::string& temp_output,
                                        const std::string& source, const std::string& audio_codec,
                                        const RunCounts& encode,
                                        const ChildStarted& on_start = {},
                                        const std::optional<EarlyDecode>& decoded = std::nullopt,
                                        const std::optional<FullReading>& source_reading = std::nullopt,
                                        const std::optional<FilterCounts>& filter_counts = std::nullopt,
                                        const std::set<int>& changing_forms = {});

// Reads every packet of `source` (one ffprobe run) as the proof measures
// it, and makes sure ffmpeg can read all of it: an ffprobe that fails fails
// it ("Could not read the source whole: ..."), and so does any stretch of
// the file that is neither a packet ffmpeg read nor the container's own
// structure ("ffmpeg cannot read 64.0 KB of joined.flv at byte 3145728 (a
// second FLV header: another recording joined on); it would be lost"), as
// when two recordings were joined end to end and ffmpeg stops quietly at
// the second one's header: an encode would drop the rest without a word.
// nullopt with `error` set on failure. `found` (when given) is set to what
// the look found that fails nothing (source_findings). `on_start` is told of
// the ffprobe child. Worker thread.
struct SourceFindings {
  // The note that keeps the original beside its copy ("Kept the original:
  // its XMP metadata cannot go into the copy"); nullopt when it may go.
  std::optional<std::string> keep;
  // A line for the log on what the copy leaves out by design: the samples
  // an edit list hides from play.
  std::optional<std::string> note;
};
std::optional<FullReading> read_source_whole(const std::string& source, std::string& error,
                                             const ChildStarted& on_start = {}, SourceFindings* found = nullptr);

// The rule of read_source_whole() on a reading of `source` and the account
// of its bytes. Pure.
std::optional<std::string> source_read_problem(const FullReading& reading, const std::string& source,
                                               const SourceAccount& account);

// What the account of the bytes of `source` says beyond its stretches
// unread: a container no walk knows whose packets leave bytes over, or
// something the container holds that ffmpeg carries into no copy, keeps
// the original; samples its edit lists hide are told. Pure.
SourceFindings source_findings(const SourceAccount& account, const std::string& source);

// The output streams whose every frame the check decodes: the plan's video
// streams that it encodes (not the moved ones), and its audio streams when `audio_encoded` or where "copy" could
// not keep them, by their index in the output as it is read back (the
// plan's order, tracks before attached files). Pure.
std::vector<int> streams_to_decode(const StreamPlan& plan, bool audio_encoded);

}  // namespace zephrane
