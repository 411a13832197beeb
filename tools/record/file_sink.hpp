#pragma once
// The recording's bytes on their way to disk: appended by the stream tasks, written by a thread of
// its own so a slow disk never blocks the runtime. The buffer is bounded: a task that finds it
// full waits without taking more items, its subscription fills, and the client stops reading the
// socket. Nothing is dropped.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <asio/awaitable.hpp>

#include "varnel/result.hpp"
#include "varnel/runtime/notify.hpp"

namespace varnel_record {

class FileSink {
 public:
  // Takes ownership of `fd`, open for writing. `capacity`: bytes that may wait for the disk.
  FileSink(int fd, std::string path, std::size_t capacity);
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Appends the bytes, waiting while the buffer is full. False once a write has failed.
  asio::awaitable<bool> write(std::string_view bytes);
  // The same without waiting, whatever the buffer holds (the header and the end record).
  bool write_now(std::string_view bytes);
  // Writes everything buffered, flushes it to the disk and closes the file; the first failure.
  varnel::Status finish();

  std::uint64_t bytes_written() const { return written_.load(std::memory_order_relaxed); }
  std::optional<std::string> failure() const;

 private:
  void run();

  int fd_;
  std::string path_;
  const std::size_t capacity_;
  mutable std::mutex m_;
  std::condition_variable work_;
  std::string buffer_;
  bool stopping_ = false;
  bool room_wanted_ = false;
  std::optional<std::string> failure_;
  std::atomic<std::uint64_t> written_{0};
  varnel::runtime::Notify room_;
  std::thread writer_;
};

}  // namespace varnel_record
