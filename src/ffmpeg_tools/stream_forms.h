// The form of each stream's frames as they reach the encode (the picture's
// size, pixel format and aspect, the sound's channels and sample rate), read
// from ffmpeg's own lines, and what the copy cannot hold of it: a source
// whose picture or sound changes form midway (two recordings joined, a
// broadcast switching from an advert to the film) is encoded all in its first
// form, and sound with more channels than the audio encoder takes is mixed
// down without a word.
//
// At the verbose level ffmpeg 4.2, 5.1 and 7.1 describe the frames each time
// they (re)configure a stream's filters, and each resampler they put in:
//
//   [graph 0 input from stream 0:0 @ 0x55...] w:320 h:180 pixfmt:yuv420p tb:1/90000 fr:301/12 sar:1/1
//   [graph -1 input from stream 0:0 @ 0x7f...] w:640 h:360 pixfmt:yuv420p tb:1/90000 fr:101/4 sar:1/1 csp:...
//   [graph_1_in_0_1 @ 0x55...] tb:1/44100 samplefmt:s16p samplerate:44100 chlayout:mono
//   [graph_-1_in_0:1 @ 0x7f...] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:5.1(side)
//   [auto_aresample_0 @ 0x55...] ch:8 chl:7.1 fmt:s16 r:44100Hz -> ch:6 chl:5.1(side) fmt:fltp r:44100Hz
//
// ffmpeg 4.2 writes the layout of the input line as a mask ("chlayout:0x3")
// and calls the resampler "auto_resampler_0"; 7.1 numbers every simple
// graph -1. The graphs of an encode are all fed by its one input (file 0):
// the encode's own and, where it deinterlaces, the counting output's, which
// sees the same frames of the same stream.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zephrane {

struct StreamPlan;

struct StreamForm {
  bool video = false;
  // Video.
  int width = 0;
  int height = 0;
  std::string pix_fmt;
  std::string sar;  // "16/15"; an unknown one ("0/1", "N/A") reads as square, "1/1"
  // Audio.
  int sample_rate = 0;
  std::string layout;  // "stereo", "5.1(side)"; from ffmpeg 4.2 a mask, "0x3"

  bool operator==(const StreamForm&) const = default;
};

// A resampler that handed the encoder fewer channels than it got.
struct ChannelDrop {
  int from = 0;
  int to = 0;
};

struct StreamForms {
  // By source stream index: the form of its first frames, and the first
  // other form it took after them.
  std::map<int, StreamForm> first;
  std::map<int, StreamForm> changed_to;
  // The first resampler that dropped channels.
  std::optional<ChannelDrop> drop;
  // From the key frames (read_key_frame_form_line): the video streams whose
  // key frames carry closed captions, and the stream of the last frame
  // listed, whose side data may follow on lines of their own.
  std::set<int> captioned;
  std::optional<int> last_key_frame_stream;
};

// Reads the form lines out of an encode's output, one line at a time,
// whatever else the lines say. Pure, any thread.
class StreamFormReader {
 public:
  void line(std::string_view text);
  const StreamForms& forms() const { return forms_; }

 private:
  void seen(int index, const StreamForm& form);
  StreamForms forms_;
};

// The reason the original stays beside a copy that holds its first form
// only ("Kept the original: its picture changes from 320x180 to 640x360
// midway, and the copy holds it at 320x180"), or whose sound lost channels
// ("Kept the original: its 8-channel sound is mixed down to 6 channels in
// the copy"); nullopt when the copy holds every form the source had. Pure.
std::optional<std::string> form_loss_note(const StreamForms& forms);

// The log line before the encode of `file_name` for the same: "Keeping the
// original of x.ts: its picture changes from 4:3 to 16:9 midway, and the
// copy holds it at 4:3". nullopt as for form_loss_note. Pure.
std::optional<std::string> form_loss_message(const StreamForms& forms, const std::string& file_name);

// A change of aspect alone never reaches the encode's lines: ffmpeg 5.1
// reconfigures its filters only for a new size or pixel format, and 7.1
// gives every frame the aspect of the first. ffprobe tells each decoded
// frame's own, and a new size, aspect or format begins only at a key frame
// (a new sequence header in MPEG-2, a new SPS at an IDR frame in H.264), so
// only the key frames need decoding.
//
// The arguments of that ffprobe run over the video streams of `file_path`,
// with `probe_window` (MediaInfo::probe_window) before the input. Pure.
std::vector<std::string> key_frame_forms_args(const std::string& file_path,
                                              const std::vector<std::string>& probe_window);

// Reads one line of that run ("frame|stream_index=0|width=720|height=576|
// pix_fmt=yuv420p|sample_aspect_ratio=16:15") into `forms`, and the closed
// captions among the frame's side data: ffprobe 4.2 and 5.1 list its first
// entry on the frame's line and each other on a line of its own
// ("side_data|side_data_type=ATSC A53 Part 4 Closed Captions"), 7.1 all on
// the frame's line. Other lines change nothing. Pure.
void read_key_frame_form_line(StreamForms& forms, std::string_view line);

// How many channels `encoder` holds where ffmpeg would mix more down to
// that many without a word: 6 for AC-3 and E-AC-3 (5.1; 7.1 becomes
// 5.1(side), 16 channels 5.0, measured with ffmpeg 5.1 and 7.1). nullopt for
// the others: aac and libopus take 7.1 and 6.1 whole, and refuse (the encode
// fails) what they cannot take, as flac does beyond 8. Pure.
std::optional<int> quiet_channel_limit(const std::string& encoder);

// An audio stream of a plan whose encoder holds fewer channels than it has.
struct ChannelShortfall {
  int index = 0;
  std::string codec;    // the source's
  int channels = 0;
  std::string encoder;  // "AC-3"
  int limit = 0;
};

// The audio streams of `plan` that the encode with `audio_codec` ("copy",
// "aac", "ac3", ...) would mix down (quiet_channel_limit), in its order. Pure.
std::vector<ChannelShortfall> channel_shortfalls(const StreamPlan& plan, const std::string& audio_codec);

// The log line before the encode of `file_name`: "Mixing audio stream 1
// (flac) of x.mkv down from 8 channels to 6: AC-3 holds no more". Pure.
std::string channel_shortfall_message(const ChannelShortfall& shortfall, const std::string& file_name);

// Why the original stays beside the copy of such a stream: "Kept the
// original: its 8-channel sound does not fit AC-3, which holds 6". Pure.
std::string channel_shortfall_note(const ChannelShortfall& shortfall);

}  // namespace zephrane
