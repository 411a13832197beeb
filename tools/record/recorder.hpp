#pragma once
// One recording: connect, write the header, the contract details, then the depth and trade
// streams until a signal, a lost gateway or a failure, and close the file with its end record.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "file_sink.hpp"
#include "options.hpp"
#include "progress.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/recording.hpp"
#include "varnel/runtime/notify.hpp"

namespace varnel_record {

class Recorder {
 public:
  explicit Recorder(Options options);

  // The process's exit code: 0 after stop(), 1 when the gateway went away or something failed.
  asio::awaitable<int> run();
  // Ends the recording (thread-safe; the signal handler calls it).
  void stop(std::string why);

 private:
  using SharedClient = std::shared_ptr<varnel::ibkr::Client>;

  // The first end wins; run() wakes up.
  void end_with(varnel::recording::End end);
  std::optional<varnel::recording::End> ended() const;

  asio::awaitable<bool> record_details(varnel::ibkr::Client& client);
  asio::awaitable<void> depth_task(SharedClient client);
  asio::awaitable<void> trade_task(SharedClient client);
  template <class Subscription>
  asio::awaitable<void> drain(varnel::ibkr::Client& client, Subscription& subscription,
                              varnel::recording::RecordKind kind, const char* what);
  asio::awaitable<void> progress_task();

  Options options_;
  std::string path_;
  int server_version_ = 0;
  std::unique_ptr<FileSink> sink_;
  Counters counters_;
  mutable std::mutex m_;
  std::optional<varnel::recording::End> end_;
  varnel::runtime::Notify ended_signal_;
};

}  // namespace varnel_record
