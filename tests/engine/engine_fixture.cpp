/*
 * Gives engine tests three kinds of ffmpeg to work with: the real tools, fakes put on PATH, and a
 * wrapper that notes its calls. Real clips start as a recipe of ffmpeg arguments, are encoded once
 * into a cache folder, and are copied from there into a test's own videos folder. Fake videos are
 * short text files, whose expected encode can be worked out by editing that text. The fixture
 * builds a fresh engine state for a test, collects its log lines under a mutex, and waits for the
 * worker before the state's sink is taken away. Probes of the environment are kept for the life of
 * the process, so what PATH holds at the first probe decides the answer.
 */
#include "engine_fixture.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/conversion.h"
#include "engine/scan.h"
#include "model/history.h"
#include "platform/paths.h"
#include "process/process.h"
#include "tools/fake_matroska.h"

namespace zephrane::testing {

// Parsing is told not to throw: output that is not JSON comes back as a discarded value. The exit
// code check is non-fatal too, so a failed probe still reaches the parse and the caller gets a
// value to look at.
nlohmann::json describe(const std::filesystem::path& file) {
  const RunResult run = run_capture(
      {"ffprobe", "-v", "error", "-show_streams", "-show_chapters", "-of", "json", path_to_utf8(file)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

namespace fs = std::filesystem;

namespace {

// What makes one clip: the arguments that produce it and the plain name from which the cached
// file's name is built.
struct ClipRecipe {
  // The extension matters, as ffmpeg picks the container from it; the cached and the temporary
  // name both keep it.
  const char* file;
  std::vector<std::string> args;  // between "ffmpeg -v error -y" and the output
};

// Takes the left side by value, so a chain such as picture("2") + tone("440") + h264 grows one
// list from left to right. Order counts, because ffmpeg reads options by position: inputs first,
// then the options for the output.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The length is text because it is pasted straight into the filter string: "0.5" gives five frames
// at ten a second, "300" gives 3000.
std::vector<std::string> picture(const char* seconds) {
  return {"-f", "lavfi", "-i", std::string("testsrc=size=64x64:rate=10:duration=") + seconds};
}
// Fixed at two seconds to match picture("2"). Beside a shorter picture the sound simply runs on,
// which EARLY_END_MP4 makes use of.
std::vector<std::string> tone(const char* frequency) {
  return {"-f", "lavfi", "-i", std::string("sine=frequency=") + frequency + ":duration=2"};
}

std::vector<std::string> short_tone() { return {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.6"}; }

// The side files some clips are made from, written into `folder`: two
// SubRip cues, two chapters, and a stand-in font (any bytes do for an
// attachment).
void write_inputs(const fs::path& folder) {
  // Makes missing parents as well, and does nothing if the folder is already there.
  fs::create_directories(folder);
  // Binary mode keeps the line ends as written on Windows, where text mode would turn each "\n"
  // into "\r\n".
  std::ofstream(folder / "subs.srt", std::ios::binary)
      << "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n2\n00:00:01,000 --> 00:00:01,500\nWorld\n";
  // With a timebase of 1/1000 the marks are milliseconds: the chapters run from 0 to 1 s and from
  // 1 to 2 s, which fills a two-second picture exactly.
  std::ofstream(folder / "chapters.txt", std::ios::binary)
      << ";FFMETADATA1\ntitle=Film\n\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n\n"
         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
  std::ofstream(folder / "font.ttf", std::ios::binary) << "a font stand-in";
}

// Builds arguments and nothing else: the side files are named here but need not exist until ffmpeg
// runs. That lets clip_path work out the cache name first and write the files only when a clip has
// to be made.
ClipRecipe recipe(Clip clip, const fs::path& inputs) {
  // The pixel format is spelled out because testsrc yields RGB frames, and the encoder could
  // otherwise settle on a format with full colour resolution.
  const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  // x265 prints its own log, which ffmpeg's "-v error" does not quiet, so its level is set
  // separately.
  const std::vector<std::string> hevc{"-c:v", "libx265", "-preset", "fast", "-x265-params", "log-level=error",
                                      "-pix_fmt", "yuv420p"};
  const std::string subs = path_to_utf8(inputs / "subs.srt");
  const std::vector<std::string> chapters{"-f", "ffmetadata", "-i", path_to_utf8(inputs / "chapters.txt")};
  // There is no default label, so a compiler that checks switches over enums can point out a clip
  // added without a recipe.
  switch (clip) {
    case Clip::H264_MP4: return {"h264.mp4", picture("2") + h264};
    case Clip::HEVC_MP4: return {"hevc.mp4", picture("2") + hevc};
    case Clip::HEVC_MKV: return {"hevc.mkv", picture("2") + hevc};
    case Clip::SHORT_MKV: return {"short.mkv", picture("0.5") + h264};
    // Inputs are numbered in the order they are joined: 0 is the picture, 1 and 2 the tones, 3 the
    // subtitles, 4 the chapters. The "-map" and "-map_chapters" numbers rest on this, so an input
    // put in the middle shifts those after it. The mappings are needed because ffmpeg by default
    // takes one audio stream, not both.
    case Clip::FILM_MKV:
      return {"film.mkv", picture("2") + tone("440") + tone("880") + std::vector<std::string>{"-i", subs} + chapters +
                              std::vector<std::string>{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s",
                                                       "-map_chapters", "4"} +
                              h264 +
                              std::vector<std::string>{"-c:a", "aac", "-c:s", "srt",
                                                       "-attach", path_to_utf8(inputs / "font.ttf"),
                                                       "-metadata:s:t", "mimetype=application/x-truetype-font",
                                                       "-metadata:s:a:0", "language=eng",
                                                       "-metadata:s:a:1", "language=fre",
                                                       "-metadata:s:a:1", "title=Commentary",
                                                       "-metadata:s:s:0", "language=ger",
                                                       "-disposition:a:0", "default", "-disposition:a:1", "0",
                                                       "-disposition:s:0", "forced"}};
    // The subtitle file is given twice, as inputs 3 and 4, which moves the chapters to 5. The two
    // tracks have the same cues and differ by language tag. MP4 holds text subtitles as mov_text,
    // hence a different subtitle codec from FILM_MKV.
    case Clip::SHOW_MP4:
      return {"show.mp4", picture("2") + tone("440") + tone("880") +
                              std::vector<std::string>{"-i", subs, "-i", subs} + chapters +
                              std::vector<std::string>{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s",
                                                       "-map", "4:s", "-map_chapters", "5"} +
                              h264 +
                              std::vector<std::string>{"-c:a", "aac", "-c:s", "mov_text",
                                                       "-metadata:s:a:0", "language=eng",
                                                       "-metadata:s:a:1", "language=ger",
                                                       "-metadata:s:s:0", "language=eng",
                                                       "-metadata:s:s:1", "language=spa"}};
    // Two video streams in one file: the per-stream options encode v:0 as H.264 and v:1 as PNG,
    // and the disposition marks v:1 as a cover picture, not a second film.
    case Clip::COVER_MP4:
      return {"cover.mp4", picture("2") + tone("440") +
                               std::vector<std::string>{"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1",
                                                        "-map", "0:v", "-map", "1:a", "-map", "2:v",
                                                        "-c:v:0", "libx264", "-preset", "ultrafast",
                                                        "-pix_fmt:v:0", "yuv420p", "-c:v:1", "png",
                                                        "-disposition:v:1", "attached_pic",
                                                        "-c:a", "aac"}};
    // The "-timecode" option makes the MOV muxer add a timecode track beside the video.
    case Clip::TIMECODE_MOV:
      return {"timecode.mov", picture("2") + h264 + std::vector<std::string>{"-timecode", "01:00:00:00"}};
    case Clip::TEN_BIT_MP4:
      return {"ten_bit.mp4", picture("2") + std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast",
                                                                     "-pix_fmt", "yuv420p10le"}};
    // The colour tags are given both to the frames, through setparams, and to the encoder, while
    // the mastering display and light levels travel in the x265 parameters.
    case Clip::HDR10_MP4:
      return {"hdr10.mp4",
              picture("2") + std::vector<std::string>{
                                 "-c:v", "libx265", "-preset", "fast", "-pix_fmt", "yuv420p10le",
                                 // ffmpeg 7 tags the output with what the frames carry.
                                 "-vf", "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=tv",
                                 "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc",
                                 "-color_range", "tv", "-x265-params",
                                 "log-level=error:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                                 "WP(15635,16450)L(10000000,1):max-cll=1000,400"}};
    case Clip::LONG_MP4: return {"long.mp4", picture("12") + h264};
    case Clip::MINUTES_MP4: return {"minutes.mp4", picture("300") + h264};
    // The picture lasts one second and the tone two. Without "-shortest" ffmpeg keeps both in
    // full, so the last second has sound and no picture.
    case Clip::EARLY_END_MP4:
      return {"early_end.mp4", picture("1") + tone("440") + h264 + std::vector<std::string>{"-c:a", "aac"}};
    case Clip::WEBM:
      return {"clip.webm", picture("2") + tone("440") +
                               std::vector<std::string>{"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}};
    case Clip::AVI:
      return {"clip.avi", picture("2") + tone("440") + std::vector<std::string>{"-c:v", "mpeg4", "-c:a", "libmp3lame"}};
    case Clip::MPEG_TS:
      return {"mpeg.ts", picture("0.6") + short_tone() +
                             std::vector<std::string>{"-c:v", "mpeg2video", "-c:a", "mp2"}};
    case Clip::RGB_MOV:
      return {"rgb.mov", {"-f", "lavfi", "-i", "color=c=0x30A040:size=64x64:rate=10:duration=0.6", "-c:v", "png",
                          "-pix_fmt", "rgb24"}};
    case Clip::PRORES_422_MOV:
      return {"prores.mov", picture("0.6") + short_tone() +
                                std::vector<std::string>{"-c:v", "prores_ks", "-profile:v", "standard", "-pix_fmt",
                                                         "yuv422p10le", "-c:a", "pcm_s24le"}};
    case Clip::FFV1_444_AVI:
      return {"ffv1_444.avi", picture("0.6") + std::vector<std::string>{"-c:v", "ffv1", "-pix_fmt", "yuv444p"}};
    case Clip::FFV1_12_BIT_AVI:
      return {"ffv1_12.avi", picture("0.6") + std::vector<std::string>{"-c:v", "ffv1", "-pix_fmt", "yuv422p12le"}};
    case Clip::NELLYMOSER_FLV:
      return {"old.flv", picture("0.6") + std::vector<std::string>{"-f", "lavfi", "-i",
                                                                   "sine=duration=0.6:sample_rate=22050", "-c:v",
                                                                   "flv1", "-c:a", "nellymoser"}};
    // The colour source gives one second of frames; "-frames:v 1" keeps the first alone, so the
    // track is a single still marked as a cover.
    case Clip::AUDIO_COVER_MP4:
      return {"song.mp4", short_tone() + std::vector<std::string>{"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1",
                                                                  "-map", "0:a", "-map", "1:v", "-c:a", "aac",
                                                                  "-c:v", "png", "-frames:v", "1",
                                                                  "-disposition:v:0", "attached_pic"}};
    // Both pictures are mapped by hand, since ffmpeg's default choice would keep one video stream.
    // Neither is marked as a cover, unlike the second one in COVER_MP4.
    case Clip::TWO_VIDEOS_MOV:
      return {"two.mov", picture("0.6") + std::vector<std::string>{"-f", "lavfi", "-i",
                                                                   "testsrc2=size=64x64:rate=10:duration=0.6"} +
                             short_tone() +
                             std::vector<std::string>{"-map", "0:v", "-map", "1:v", "-map", "2:a", "-c:v", "mpeg4",
                                                      "-c:a", "aac"}};
    case Clip::EMPTY_AUDIO_TS:
      // An audio source with no samples at all: the muxer declares the track
      // in the programme table and never writes a packet of it.
      return {"empty_audio.ts", picture("0.6") + std::vector<std::string>{"-f", "lavfi", "-i", "aevalsrc=0:d=0"} +
                                    short_tone() +
                                    std::vector<std::string>{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v",
                                                             "mpeg2video", "-c:a:0", "ac3", "-c:a:1", "mp2"}};
    // Both sides are odd, 65 by 49. libx264 refuses such a size in yuv420p, so this clip is
    // encoded with mpeg4.
    case Clip::ODD_SIZE_MP4:
      return {"odd.mp4", std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=size=65x49:rate=10:duration=0.6"} +
                             short_tone() + std::vector<std::string>{"-c:v", "mpeg4", "-c:a", "aac"}};
    // The interlace filter weaves two frames into one, top field first, so 50 frames a second go
    // in and 25 interlaced frames come out. The encoder flags are needed as well, or the woven
    // frames would be coded as progressive ones.
    case Clip::INTERLACED_M2TS:
      return {"cam.m2ts", std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=256x192:rate=50:duration=1",
                                                   "-vf", "interlace=scan=tff", "-c:v", "libx264", "-preset",
                                                   "ultrafast", "-flags", "+ildct+ilme", "-x264opts", "tff=1",
                                                   "-pix_fmt", "yuv420p"}};
    // The same weaving as INTERLACED_M2TS, but for MPEG-2: 0.6 s at 50 frames a second is 30
    // frames in and 15 out.
    case Clip::INTERLACED_MPEG2_TS:
      return {"rec.ts", std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=256x192:rate=50:duration=0.6",
                                                 "-vf", "interlace=scan=tff", "-c:v", "mpeg2video", "-flags",
                                                 "+ildct+ilme", "-top", "1", "-q:v", "3"}};
    case Clip::STRAY_TAG_MKV:
      // Frames marked interlaced reach the encoder, which tags the stream
      // so; x264 codes them as progressive pictures all the same.
      return {"stray.mkv", std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=256x192:rate=25:duration=0.6",
                                                    "-vf", "setfield=tff"} + h264};
    // Colour and light values match HDR10_MP4; the container, the source pattern, its rate and
    // length, and the hvc1 tag differ.
    case Clip::HDR10_MOV:
      return {"hdr10.mov",
              std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1", "-c:v",
                                       "libx265", "-preset", "fast", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1",
                                       "-vf", "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=tv",
                                       "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace",
                                       "bt2020nc", "-color_range", "tv", "-x265-params",
                                       "log-level=error:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                                       "WP(15635,16450)L(10000000,1):max-cll=1000,400"}};
  }
  // Reached only by a value that matches no case above; it falls back to the H264_MP4 recipe.
  return {"h264.mp4", picture("2") + h264};
}

}  // namespace

// Both tools must start and exit with 0. The static is filled on the first call and not looked at
// again, so a later change of PATH in the same process does not alter the answer.
bool real_ffmpeg_available() {
  static const bool available = [] {
    const RunResult ffmpeg = run_capture({"ffmpeg", "-version"});
    const RunResult ffprobe = run_capture({"ffprobe", "-version"});
    return ffmpeg.started && ffmpeg.exit_code == 0 && ffprobe.started && ffprobe.exit_code == 0;
  }();
  return available;
}

// Returns the cached clip, encoding it first if needed, or an empty path after recording a test
// failure.
fs::path clip_path(Clip clip) {
  static std::mutex mutex;
  // Held through the encode, so a second thread asking for the same clip waits and then finds it
  // finished instead of encoding it again. It reaches only this process; the unique names below
  // cover the others.
  std::lock_guard lock(mutex);
  const fs::path cache = path_from_utf8(ZEPHRANE_ENGINE_CLIP_CACHE);
  // Made under names of their own and renamed, so test processes running at
  // once never see half a clip.
  const std::string unique = std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const fs::path inputs = cache / ("inputs." + unique);
  const ClipRecipe r = recipe(clip, inputs);
  // Each clip is kept under the ffmpeg that made it and its recipe, so that a
  // run with another ffmpeg first on the search path, or a changed recipe,
  // makes its own rather than testing one made otherwise.
  static const std::string maker = [] {
    const RunResult version = run_capture({"ffmpeg", "-version"});
    // Keeps the first line. If there is no newline, find gives npos and substr takes the whole
    // output.
    return version.out.substr(0, version.out.find('\n'));
  }();
  std::string recipe_text = maker;
  for (const std::string& arg : r.args) {
    // The inputs folder has a new name on each call, which would change the key each time. Its
    // path is therefore swapped for a fixed word: "<cache>/inputs.123/subs.srt" goes into the text
    // as "{inputs}/subs.srt".
    const std::size_t at = arg.find(path_to_utf8(inputs));
    recipe_text += '\n';
    recipe_text += at == std::string::npos ? arg : arg.substr(0, at) + "{inputs}" + arg.substr(at + path_to_utf8(inputs).size());
  }
  std::string key;
  // Writes the hash as 16 hex digits, lowest digit first. A hash of 0x1a3 gives "3a1" followed by
  // thirteen zeros. The order does not matter for a name, so long as it stays the same.
  for (std::size_t h = std::hash<std::string>{}(recipe_text), i = 0; i < 16; ++i, h >>= 4) {
    key += "0123456789abcdef"[h & 0xF];
  }
  // The key goes between stem and extension: "h264.mp4" becomes "h264.<key>.mp4".
  const fs::path target = cache / (fs::path(r.file).stem().string() + "." + key + fs::path(r.file).extension().string());
  std::error_code ec;
  // A file under this name counts as complete, because it gets the name only by the rename at the
  // end. An error while looking counts as absent and leads to an encode.
  if (fs::exists(target, ec)) return target;
  fs::create_directories(cache, ec);
  write_inputs(inputs);
  const std::string ext = fs::path(r.file).extension().string();
  // ".part" goes before the extension, not after it, as ffmpeg needs the ending to choose the
  // container.
  const fs::path temp = cache / (fs::path(r.file).stem().string() + ".part" + unique + ext);
  std::vector<std::string> args = std::vector<std::string>{"ffmpeg", "-v", "error", "-y"} + r.args;
  args.push_back(path_to_utf8(temp));
  const RunResult made = run_capture(args);
  // The side files are of use only while ffmpeg runs, so they go whether or not it succeeded.
  fs::remove_all(inputs, ec);
  if (!made.started || made.exit_code != 0) {
    ADD_FAILURE() << "ffmpeg could not make " << r.file << ": " << made.error << made.err;
    fs::remove(temp, ec);
    return {};
  }
  // Both names lie in the cache folder, so the finished clip is moved within one folder, not
  // copied piece by piece.
  fs::rename(temp, target, ec);
  return target;
}

// Hands search_path the two fake folders alone, whereas WrappedFfmpeg also passes on the current
// PATH.
FakeToolsOnPath::FakeToolsOnPath()
    : path_("PATH", search_path({path_from_utf8(ZEPHRANE_FAKE_FFMPEG_DIR), path_from_utf8(ZEPHRANE_FAKE_FFPROBE_DIR)})),
      from_file_("FAKE_FFPROBE_FROM_FILE", "1") {}

// Writes one "name=value" pair a line. Codec "h264" with duration "10" gives "codec_name=h264",
// "duration=10", then the note if there is one, then the pictures line. An existing file is
// replaced.
fs::path write_fake_video(const fs::path& path, const std::string& codec, const std::string& duration,
                          const std::string& note) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "codec_name=" << codec << "\nduration=" << duration << "\n";
  if (!note.empty()) out << note << "\n";
  out << kFakePictures << "\n";
  // Closed before the check, because buffered bytes may fail to reach the disk only at this point.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path_to_utf8(path);
  return path;
}

// Works out the text expected after a fake encode: the pictures line goes and the codec becomes
// hevc. "codec_name=h264\nduration=10\n" plus pictures turns into
// "codec_name=hevc\nduration=10\n". Text with no codec line is returned without further change.
std::string fake_encode_of(const std::string& text) {
  std::string out = text;
  // The fake encoder leaves out the pictures line, as a real encode makes
  // the copy smaller than its original.
  if (const std::size_t pictures = out.find(std::string(kFakePictures) + "\n"); pictures != std::string::npos) {
    // The extra one takes the newline too, so no blank line is left behind.
    out.erase(pictures, kFakePictures.size() + 1);
  }
  // The name has to begin a line: either the text opens with it or a newline stands before it. A
  // match in the middle of a line does not count.
  const std::size_t at = out.rfind("codec_name=", 0) == 0 ? 0 : out.find("\ncodec_name=");
  if (at == std::string::npos) return out;
  const std::size_t start = at == 0 ? 0 : at + 1;
  const std::size_t end = out.find('\n', start);
  // If the codec line is the last and has no newline, end is npos and replace stops at the end of
  // the text.
  out.replace(start, end - start, "codec_name=hevc");
  return out;
}

// Unpacks the text held in an output file, which can then be compared with what fake_encode_of
// gives for the source.
std::string fake_output_text(const fs::path& path) {
  return zephrane::tools::text_of_fake_matroska(read_bytes(path));
}

// Asks before it looks at the clock, so a condition that already holds succeeds even with a limit
// of zero. The steady clock keeps the limit right if the system time is changed. A call to done
// that blocks is not cut short.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void EngineTest::SetUp() {
  fs::create_directories(videos());
  fs::create_directories(dir_.path() / "meta");
  ConversionSettings settings;
  // The log and the history go into "meta", apart from the media, so folder_names does not list
  // them.
  settings.log_path = path_to_utf8(dir_.path() / "meta" / "encode.log");
  state = std::make_shared<EngineState>(dir_.path() / "meta" / "conversion_history.json", settings);
  state->logger.set_sink([this](const std::string& line) {
    // "2024-05-01 14:03:07 - " comes first.
    std::lock_guard lock(log_mutex_);
    // The time stamp and dash take 22 characters: 10 for the date, 1 space, 8 for the time and 3
    // for " - ". Tests can then compare messages without the time. A shorter line is kept whole,
    // which also keeps substr within range.
    log_.push_back(line.size() >= 22 ? line.substr(22) : line);
  });
}

void EngineTest::TearDown() {
  // A worker still running would outlive the folder; wait for it.
  EXPECT_TRUE(wait_until([this] { return !state->worker_running.load(); }));
  // The sink holds a pointer to this fixture, so it is taken off before the fixture goes, in case
  // something else still holds the state.
  state->logger.set_sink({});
  // Comes after the wait, so what it holds stays in place while a worker finishes.
  fake_.reset();
}

// FAIL and GTEST_SKIP return from this function only. Called from SetUp they keep the test body
// from running; called from the body, the test has to return by itself.
void EngineTest::require_ffmpeg() {
  if (real_ffmpeg_available()) return;
  // Set where a run exists to test the real tools: a skip would pass it.
  if (get_env("ZEPHRANE_REQUIRE_REAL_FFMPEG")) FAIL() << "ffmpeg and ffprobe do not run from the search path";
  GTEST_SKIP() << "ffmpeg and ffprobe are not on the search path";
}

fs::path EngineTest::video(const std::string& name) const { return videos() / path_from_utf8(name); }

// The name may include folders, such as "show/one.mp4"; the missing ones are made. The test gets a
// copy, so changing or deleting it leaves the cached clip as it was.
fs::path EngineTest::put_clip(Clip clip, const std::string& name) {
  const fs::path from = clip_path(clip);
  const fs::path to = video(name);
  fs::create_directories(to.parent_path());
  // Removed first: MinGW's library fails overwrite_existing on Windows with
  // "File exists".
  fs::remove(to);
  fs::copy_file(from, to);
  return to;
}

// A refused folder is recorded as a failure and gives 0; otherwise the result is that of
// scan_into.
std::size_t EngineTest::scan() {
  const auto folder = resolve_source_dir(path_to_utf8(videos()));
  if (!folder) {
    ADD_FAILURE() << "videos folder not accepted";
    return 0;
  }
  return scan_into(*state, *folder);
}

std::string EngineTest::key_of(const std::string& name) const { return _normalize_path(path_to_utf8(video(name))); }

// The values change in one update call. The source folder is set as well, to the same one scan()
// reads; preset and audio codec are fixed for tests that do not care about them.
void EngineTest::use_encoder(const std::string& codec, bool delete_original, int cq) {
  state->controls.update([&](ControlValues& c) {
    c.source_path = path_to_utf8(videos());
    c.codec = codec;
    c.cq = cq;
    c.preset = "fast";
    c.audio_codec = "copy";
    c.delete_original = delete_original;
  });
}

// Calls convert_file directly on the test's thread and returns its result, so there is no worker
// to wait for. A stop asked for earlier in the test is cleared first.
bool EngineTest::convert(std::size_t index) {
  // As a batch's start leaves the flags.
  state->stop_requested = false;
  state->is_converting = true;
  return convert_file(*state, index);
}

// Returns a copy made under the lock, so callers can walk through it while other threads go on
// logging.
std::vector<std::string> EngineTest::messages() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

// The whole message must match, without its time stamp; logged_prefix is the one for messages with
// a changing end.
bool EngineTest::logged(const std::string& message) const {
  const auto all = messages();
  return std::find(all.begin(), all.end(), message) != all.end();
}

bool EngineTest::logged_prefix(const std::string& prefix) const {
  const auto all = messages();
  // Searching backwards from position 0 can match only at the start: "Done" fits "Done: a.mkv" but
  // not "All Done".
  return std::any_of(all.begin(), all.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

// Takes the messages out of the queue, so a second call gives just those that arrived since.
std::vector<ProgressMessage> EngineTest::drain_progress() {
  std::vector<ProgressMessage> out;
  while (auto message = state->progress_queue.pop()) out.push_back(std::move(*message));
  return out;
}

// Lists one level, subfolders included by name but not entered. Sorting is needed because the
// order of a directory listing is not specified.
std::vector<std::string> EngineTest::folder_names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(videos())) names.push_back(path_to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

#ifdef ZEPHRANE_WRAPPED_FFMPEG_DIR
// Walks PATH from the front and returns the first ffmpeg found, or nothing. It has to run before
// the wrapper's folder is put on PATH, or it would find the wrapper.
std::optional<fs::path> real_ffmpeg_path() {
#ifdef _WIN32
  constexpr char kSeparator = ';';
  const char* const name = "ffmpeg.exe";
#else
  constexpr char kSeparator = ':';
  const char* const name = "ffmpeg";
#endif
  // Kept in a local string because rest is a view into it and must not outlive it.
  const std::string path = get_env("PATH").value_or("");
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(kSeparator);
    const fs::path candidate = path_from_utf8(rest.substr(0, colon)) / name;
    std::error_code ec;
    // An empty entry leaves a bare file name with no parent and is passed over. PATH "/a::/b"
    // therefore tries "/a/ffmpeg", skips the middle entry and tries "/b/ffmpeg". Links to a
    // regular file count.
    if (!candidate.parent_path().empty() && fs::is_regular_file(candidate, ec)) return candidate;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return std::nullopt;
}

// Members are set up in the order the class declares them, not the order written here. calls_file_
// must come before calls_, which reads it, and wrapped_ before path_, so that the search sees PATH
// without the wrapper. If no ffmpeg is found, WRAPPED_FFMPEG gets an empty path.
WrappedFfmpeg::WrappedFfmpeg(const std::string& mode, fs::path calls_file)
    : calls_file_(std::move(calls_file)),
      wrapped_("WRAPPED_FFMPEG", path_to_utf8(real_ffmpeg_path().value_or(fs::path()))),
      mode_("WRAP_FFMPEG_MODE", mode),
      calls_("WRAP_FFMPEG_CALLS", path_to_utf8(calls_file_)),
      path_("PATH", search_path({path_from_utf8(ZEPHRANE_WRAPPED_FFMPEG_DIR)}, get_env("PATH"))) {}

// Reads the file afresh each time, one entry a line. If it does not exist yet, the result is an
// empty list.
std::vector<std::string> WrappedFfmpeg::calls() const {
  std::vector<std::string> calls;
  std::ifstream in(calls_file_);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

std::vector<std::string> WrappedFfmpeg::decodes() const {
  std::vector<std::string> decodes = calls();
  // The spaces on both sides make it match a whole argument, not part of a longer one.
  std::erase_if(decodes, [](const std::string& call) { return call.find(" -xerror ") == std::string::npos; });
  return decodes;
}
#endif

}  // namespace zephrane::testing
