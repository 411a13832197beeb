// The recorder's file writer: a full buffer makes the writer wait (and so the socket), nothing is
// dropped, and a failed write ends the recording with its reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "file_sink.hpp"
#include "support/run_blocking.hpp"
#include "varnel/runtime/runtime.hpp"
#include "varnel/runtime/task.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChunk = 16 << 10;
constexpr int kChunks = 64;  // 1 MiB, far more than the buffer and the pipe hold together
constexpr std::size_t kCapacity = 64 << 10;

std::string chunk(int n) { return std::string(kChunk, static_cast<char>('a' + n % 26)); }

TEST(FileSink, AFullBufferHoldsTheWriterAndLosesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  varnel::runtime::Runtime runtime(2);
  auto sink = std::make_unique<varnel_record::FileSink>(fds[1], "pipe", kCapacity);
  std::atomic<int> accepted{0};
  // Named: the coroutine refers to the lambda's captures for as long as it runs.
  auto write_all = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kChunks; ++i) {
      if (!co_await sink->write(chunk(i))) co_return;
      ++accepted;
    }
  };
  auto writer = varnel::runtime::spawn(runtime.executor(), write_all());
  // Nobody reads the pipe (a stalled disk): the writer stops once buffer and pipe are full.
  std::this_thread::sleep_for(300ms);
  const int while_stalled = accepted.load();
  EXPECT_LT(while_stalled, kChunks / 2) << "the buffer must be bounded";
  EXPECT_GT(while_stalled, 0);

  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  });
  varnel::testing::run_blocking(runtime.executor(), writer.join());
  EXPECT_EQ(accepted.load(), kChunks);
  EXPECT_TRUE(sink->finish().ok());  // closes the pipe's write end: the reader sees the end
  reader.join();
  close(fds[0]);
  ASSERT_EQ(received.size(), kChunk * kChunks);
  for (int i = 0; i < kChunks; ++i) {
    ASSERT_EQ(received.compare(static_cast<std::size_t>(i) * kChunk, kChunk, chunk(i)), 0) << "chunk " << i;
  }
  EXPECT_EQ(sink->bytes_written(), kChunk * kChunks);
}

TEST(FileSink, AFailedWriteIsReportedAndLaterWritesAreRefused) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // the "disk" is gone
  varnel::runtime::Runtime runtime(2);
  varnel_record::FileSink sink(fds[1], "gone.cvrec", kCapacity);
  bool refused = false;
  varnel::testing::run_blocking(runtime.executor(), [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kChunks && !refused; ++i) {
      refused = !co_await sink.write(chunk(i));
      if (!refused) std::this_thread::sleep_for(1ms);
    }
  }());
  EXPECT_TRUE(refused);
  const auto finished = sink.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_NE(finished.error().find("writing gone.cvrec failed"), std::string::npos) << finished.error();
  EXPECT_FALSE(sink.write_now("more"));
}

}  // namespace
