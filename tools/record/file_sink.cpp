/*
 * Writes to a file descriptor from a thread of its own, so code that appends does not wait for the
 * disk. write and write_now add to buffer_ under m_, and run swaps the whole buffer out and writes
 * it with the lock released. The first failure is kept, makes later writes return false and is
 * reported by finish, which drains the buffer, joins the thread and closes the descriptor.
 */
#include "file_sink.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace varnel_record {

// The thread starts inside the initializer list and uses the other members at once, so writer_ has
// to be declared after them.
FileSink::FileSink(int fd, std::string path, std::size_t capacity)
    : fd_(fd), path_(std::move(path)), capacity_(capacity), writer_([this] { run(); }) {}

FileSink::~FileSink() { (void)finish(); }

void FileSink::run() {
  std::string chunk;
  std::unique_lock lk(m_);
  for (;;) {
    work_.wait(lk, [&] { return !buffer_.empty() || stopping_; });
    if (buffer_.empty()) return;  // stopping, everything written
    // The swap hands the emptied chunk's storage back to buffer_ and keeps the locked section
    // short.
    chunk.swap(buffer_);
    const bool wake = std::exchange(room_wanted_, false);
    lk.unlock();
    if (wake) room_.notify();
    std::string_view rest = chunk;
    std::optional<std::string> error;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = fmt::format("writing {} failed: {}", path_, n < 0 ? std::strerror(errno) : "nothing written");
        break;
      }
      // write may accept only part of the data, so the loop goes on with the remainder.
      rest.remove_prefix(static_cast<std::size_t>(n));
      written_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
    chunk.clear();
    lk.lock();
    if (error && !failure_) {
      failure_ = std::move(error);
      // Queued bytes are dropped, since writing on would leave a gap in the file.
      buffer_.clear();
      if (std::exchange(room_wanted_, false)) room_.notify();  // the writer learns of the failure
    }
  }
}

asio::awaitable<bool> FileSink::write(std::string_view bytes) {
  for (;;) {
    {
      std::lock_guard lk(m_);
      if (failure_ || stopping_) co_return false;
      // The test looks at the size before appending, so one write may overshoot: with a capacity
      // of 1000 and 999 bytes queued, another 500 are still accepted.
      if (buffer_.size() < capacity_) {
        buffer_.append(bytes);
        work_.notify_one();
        co_return true;
      }
      room_wanted_ = true;
    }
    co_await room_.wait();
  }
}

// Ignores the capacity and does not suspend, so the buffer can grow without bound here.
bool FileSink::write_now(std::string_view bytes) {
  std::lock_guard lk(m_);
  if (failure_ || stopping_) return false;
  buffer_.append(bytes);
  work_.notify_one();
  return true;
}

varnel::Status FileSink::finish() {
  {
    std::lock_guard lk(m_);
    stopping_ = true;
    work_.notify_one();
  }
  // Joining must happen without m_, which run needs in order to drain. A second call finds nothing
  // to join and no open descriptor, and returns the same outcome.
  if (writer_.joinable()) writer_.join();
  std::lock_guard lk(m_);
  if (fd_ >= 0) {
    // EINVAL means the descriptor does not support syncing, as with a pipe, and is not counted as
    // a failure.
    if (::fsync(fd_) != 0 && errno != EINVAL && !failure_) {
      failure_ = fmt::format("writing {} failed: {}", path_, std::strerror(errno));
    }
    if (::close(fd_) != 0 && !failure_) failure_ = fmt::format("closing {} failed: {}", path_, std::strerror(errno));
    fd_ = -1;
  }
  if (failure_) return varnel::Error{*failure_};
  return varnel::ok_status();
}

std::optional<std::string> FileSink::failure() const {
  std::lock_guard lk(m_);
  return failure_;
}

}  // namespace varnel_record
