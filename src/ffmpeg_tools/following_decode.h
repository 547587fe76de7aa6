// The decode of an output while its encoder is still writing it, so that the
// proof that every frame decodes costs next to nothing by the time the encode
// ends: ffmpeg decodes what it reads on its standard input, at a low priority
// (it takes what the encoder leaves of the processors), and a thread feeds it
// the file as it grows, then, once the writer has ended, the rest of it.
//
// What it decodes are the bytes as the muxer first wrote them: the few it
// rewrites at the end (the segment's size, the duration, the index's place)
// are read again, finished, by the probes that read the whole finished file.
// A failure here proves nothing by itself (the pipe may have been cut by
// Stop, or a read may have met the writer at a bad moment): the caller then
// decodes the finished file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_identity.h"
#include "process/process.h"

namespace zephrane {

class FollowingDecode {
 public:
  // Starts ffmpeg on the streams `indexes` of what it is fed, and the thread
  // that feeds it `file` as it grows. nullptr (and `error` set) when either
  // could not be started. Must be called on the thread that will call
  // finish() and destroy it (a child dies with the thread that started it).
  static std::unique_ptr<FollowingDecode> start(const std::filesystem::path& file, std::vector<int> indexes,
                                                std::string& error);

  // Ends the decode at once if it still runs (the encode failed or was
  // stopped), and its feeder with it.
  ~FollowingDecode();
  FollowingDecode(const FollowingDecode&) = delete;
  FollowingDecode& operator=(const FollowingDecode&) = delete;

  // The output's streams it decodes.
  const std::vector<int>& indexes() const { return indexes_; }
  // How many packets it read of each stream, by index; set by finish().
  const std::map<int, std::int64_t>& packets() const { return packets_; }

  // The writer has ended and the file is complete: feeds the rest of it,
  // closes ffmpeg's input and waits for the decode to end (`on_wait` is told
  // of the ffmpeg child first, so that Stop can end it). nullopt when every
  // frame of the whole file decoded (judge_decode); else why not (ffmpeg's
  // first complaint, its exit status, a stream short of frames, or a file
  // that was not fed whole).
  std::optional<std::string> finish(const ChildStarted& on_wait = {});

 private:
  FollowingDecode(std::filesystem::path file, std::vector<int> indexes, std::shared_ptr<Process> decoder,
                  FileIdentity identity);
  void feed();

  const std::filesystem::path file_;
  const std::vector<int> indexes_;
  const std::shared_ptr<Process> decoder_;
  const FileIdentity identity_;  // of the file when the decode began

  std::mutex mutex_;
  std::condition_variable wake_;
  bool writer_done_ = false;  // under mutex_
  bool cancelled_ = false;    // under mutex_

  // The feeder's own until it is joined.
  std::uintmax_t fed_ = 0;
  std::string read_error_;
  std::map<int, std::int64_t> packets_;  // the caller's once finish() returns

  std::thread feeder_;
};

}  // namespace zephrane
