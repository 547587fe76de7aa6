#include "engine_fixture.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include "engine/conversion.h"
#include "engine/scan.h"
#include "ffmpeg_tools/process.h"
#include "model/history.h"
#include "model/paths.h"

namespace zephrane::testing {

namespace fs = std::filesystem;

namespace {

struct ClipRecipe {
  const char* file;
  const char* duration;
  std::vector<std::string> codec_args;
};

ClipRecipe recipe(Clip clip) {
  const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  const std::vector<std::string> hevc{"-c:v", "libx265", "-preset", "fast", "-x265-params", "log-level=error",
                                      "-pix_fmt", "yuv420p"};
  switch (clip) {
    case Clip::H264_MP4: return {"h264.mp4", "2", h264};
    case Clip::HEVC_MP4: return {"hevc.mp4", "2", hevc};
    case Clip::HEVC_MKV: return {"hevc.mkv", "2", hevc};
    case Clip::SHORT_MKV: return {"short.mkv", "0.5", h264};
  }
  return {"h264.mp4", "2", h264};
}

}  // namespace

bool real_ffmpeg_available() {
  static const bool available = [] {
    const RunResult ffmpeg = run_capture({"ffmpeg", "-version"});
    const RunResult ffprobe = run_capture({"ffprobe", "-version"});
    return ffmpeg.started && ffmpeg.exit_code == 0 && ffprobe.started && ffprobe.exit_code == 0;
  }();
  return available;
}

fs::path clip_path(Clip clip) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const ClipRecipe r = recipe(clip);
  const fs::path cache = path_from_utf8(ZEPHRANE_ENGINE_CLIP_CACHE);
  const fs::path target = cache / r.file;
  std::error_code ec;
  if (fs::exists(target, ec)) return target;
  fs::create_directories(cache, ec);
  // Made under a name of its own and renamed, so test processes running at
  // once never see half a clip.
  const std::string ext = fs::path(r.file).extension().string();
  const fs::path temp = cache / (fs::path(r.file).stem().string() + ".part" +
                                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) +
                                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ext);
  std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                std::string("testsrc=size=64x64:rate=10:duration=") + r.duration};
  args.insert(args.end(), r.codec_args.begin(), r.codec_args.end());
  args.push_back(path_to_utf8(temp));
  const RunResult made = run_capture(args);
  if (!made.started || made.exit_code != 0) {
    ADD_FAILURE() << "ffmpeg could not make " << r.file << ": " << made.error << made.err;
    fs::remove(temp, ec);
    return {};
  }
  fs::rename(temp, target, ec);
  return target;
}

FakeToolsOnPath::FakeToolsOnPath()
    : path_("PATH", search_path({path_from_utf8(ZEPHRANE_FAKE_FFMPEG_DIR), path_from_utf8(ZEPHRANE_FAKE_FFPROBE_DIR)})),
      from_file_("FAKE_FFPROBE_FROM_FILE", "1") {}

fs::path write_fake_video(const fs::path& path, const std::string& codec, const std::string& duration,
                          const std::string& note) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "codec_name=" << codec << "\nduration=" << duration << "\n";
  if (!note.empty()) out << note << "\n";
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path_to_utf8(path);
  return path;
}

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
  settings.log_path = path_to_utf8(dir_.path() / "meta" / "encode.log");
  state = std::make_shared<EngineState>(dir_.path() / "meta" / "conversion_history.json", settings);
  state->logger.set_sink([this](const std::string& line) {
    // "2024-05-01 14:03:07 - " comes first.
    std::lock_guard lock(log_mutex_);
    log_.push_back(line.size() >= 22 ? line.substr(22) : line);
  });
}

void EngineTest::TearDown() {
  // A worker still running would outlive the folder; wait for it.
  EXPECT_TRUE(wait_until([this] { return !state->worker_running.load(); }));
  state->logger.set_sink({});
  fake_.reset();
}

void EngineTest::require_ffmpeg() {
  if (!real_ffmpeg_available()) GTEST_SKIP() << "ffmpeg and ffprobe are not on the search path";
}

fs::path EngineTest::video(const std::string& name) const { return videos() / path_from_utf8(name); }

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

std::size_t EngineTest::scan() {
  const auto folder = resolve_source_dir(path_to_utf8(videos()));
  if (!folder) {
    ADD_FAILURE() << "videos folder not accepted";
    return 0;
  }
  return scan_into(*state, *folder);
}

std::string EngineTest::key_of(const std::string& name) const { return _normalize_path(path_to_utf8(video(name))); }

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

bool EngineTest::convert(std::size_t index) {
  state->is_converting = true;
  return convert_file(*state, index);
}

std::vector<std::string> EngineTest::messages() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

bool EngineTest::logged(const std::string& message) const {
  const auto all = messages();
  return std::find(all.begin(), all.end(), message) != all.end();
}

bool EngineTest::logged_prefix(const std::string& prefix) const {
  const auto all = messages();
  return std::any_of(all.begin(), all.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

std::vector<ProgressMessage> EngineTest::drain_progress() {
  std::vector<ProgressMessage> out;
  while (auto message = state->progress_queue.pop()) out.push_back(std::move(*message));
  return out;
}

std::vector<std::string> EngineTest::folder_names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(videos())) names.push_back(path_to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zephrane::testing
