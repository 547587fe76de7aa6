#include "ffmpeg_tools/following_decode.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

#include "ffmpeg_tools/full_read.h"
#include "platform/file_identity.h"
#include "platform/platform.h"

namespace zephrane {

namespace {

// How often the feeder looks again at a file that has not grown; the encoder
// writes in blocks of 32 KiB, seconds apart at the slowest presets.
constexpr std::chrono::milliseconds kLookAgain{50};
constexpr std::size_t kChunk = 1 << 20;

}  // namespace

FollowingDecode::FollowingDecode(std::filesystem::path file, std::vector<int> indexes,
                                 std::shared_ptr<Process> decoder, FileIdentity identity)
    : file_(std::move(file)), indexes_(std::move(indexes)), decoder_(std::move(decoder)), identity_(identity) {}

std::unique_ptr<FollowingDecode> FollowingDecode::start(const std::filesystem::path& file, std::vector<int> indexes,
                                                        std::string& error) {
  // Which file is read: the decode proves nothing of another put in its
  // place.
  const std::optional<FileIdentity> identity = file_identity(file, error);
  if (!identity) return nullptr;
  StartOptions options;
  options.input_pipe = true;
  options.priority = Priority::Lowest;
  std::shared_ptr<Process> decoder = Process::start(decode_check_args("pipe:0", indexes), options, error);
  if (!decoder) return nullptr;
  std::unique_ptr<FollowingDecode> decode(
      new FollowingDecode(file, std::move(indexes), std::move(decoder), *identity));
  try {
    decode->feeder_ = std::thread([raw = decode.get()] { raw->feed(); });
  } catch (const std::system_error& e) {
    error = e.what();
    return nullptr;  // the decoder is killed with the object
  }
  return decode;
}

FollowingDecode::~FollowingDecode() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  // A feeder waiting on a full pipe is let go once the decoder is gone.
  decoder_->kill();
  if (feeder_.joinable()) feeder_.join();
}

void FollowingDecode::feed() {
  std::ifstream in(long_path(file_), std::ios::binary);
  const bool opened = static_cast<bool>(in);
  if (!opened) read_error_ = "could not open the output to read it";
  std::vector<char> buffer(kChunk);
  while (opened) {
    bool writer_done = false;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) break;
      writer_done = writer_done_;
    }
    // A read that met the end leaves the stream failed, and on Windows the C
    // runtime then answers every read with the end until the file is
    // sought: the file may have grown since.
    in.clear();
    in.seekg(static_cast<std::streamoff>(fed_));
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) {
      if (!decoder_->write_input(std::string_view(buffer.data(), got))) break;  // the decoder has stopped
      fed_ += got;
      continue;
    }
    if (in.bad()) {
      read_error_ = "could not read the output";
      break;
    }
    // Everything the writer wrote before it ended has been read: the read
    // above came after the writer's end was seen.
    if (writer_done) break;
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kLookAgain, [this] { return writer_done_ || cancelled_; });
  }
  decoder_->close_input();
}

std::optional<std::string> FollowingDecode::finish(const ChildStarted& on_wait) {
  {
    std::lock_guard lock(mutex_);
    writer_done_ = true;
  }
  wake_.notify_all();
  if (on_wait) on_wait(decoder_);
  // The feeder ends when it has fed the whole file or the decoder stops
  // reading, whichever comes first.
  if (feeder_.joinable()) feeder_.join();
  const int exit_code = decoder_->wait();
  if (!read_error_.empty()) return read_error_;
  DecodeOutcome outcome = judge_decode(exit_code, decoder_->captured_stderr(), indexes_);
  packets_ = std::move(outcome.packets);
  if (outcome.problem) return outcome.problem;
  // The whole of the same file, as it was when its writer ended.
  std::string error;
  const std::optional<FileIdentity> now = file_identity(file_, error);
  if (!now) return error;
  if (now->device != identity_.device || now->file_id != identity_.file_id) {
    return std::string("another file took the output's name");
  }
  if (now->size != fed_) return "read " + std::to_string(fed_) + " bytes of " + std::to_string(now->size);
  return std::nullopt;
}

}  // namespace zephrane
