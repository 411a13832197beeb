/*
 * Copies a symbol's contract details and its two live streams into a file until something ends the
 * recording. run() sets the order: header, details, then the depth and trade tasks, which both
 * work through drain() and share the sink and the counters, and last the end record, once those
 * tasks are joined. Signals, failed writes, refused requests and lost connections all meet in
 * end_with(), which keeps the first cause. run() wakes on it and turns it into the closing record
 * and the exit code.
 */
#include "recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <variant>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "payloads.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/runtime/task.hpp"

namespace varnel_record {

namespace wire = varnel::ibkr::wire;
using varnel::recording::End;
using varnel::recording::EndCause;
using varnel::recording::RecordKind;

namespace {

// Bytes that may wait for the disk before the streams stop taking rows.
constexpr std::size_t kSinkCapacity = 8 << 20;
// Records collected from the items in hand before they go to the sink in one piece.
constexpr std::size_t kBatchBytes = 64 << 10;

// Wall-clock time since the epoch, for the file's time stamps; progress_task() measures its
// intervals with the steady clock instead.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Tells market data from the notices and errors that share the stream: those are recorded too, but
// must not count as rows or trades.
bool is_data(const varnel::ibkr::DepthItem& item) {
  return std::holds_alternative<wire::MarketDepth>(item) || std::holds_alternative<wire::MarketDepthL2>(item);
}
bool is_data(const varnel::ibkr::TickItem& item) { return std::holds_alternative<wire::TickByTick>(item); }

template <class Item>
const varnel::ibkr::RequestError* error_of(const Item& item) {
  return std::get_if<varnel::ibkr::RequestError>(&item);
}

// Standard error is the one tested because the status line goes there; redirected output gets no
// escape codes.
bool on_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace

Recorder::Recorder(Options options) : options_(std::move(options)) {}

void Recorder::stop(std::string why) { end_with(End{EndCause::Stopped, std::move(why)}); }

// Several tasks may report an end, as both streams do when the gateway goes away, and later
// reports are ignored. The signal is raised after the lock is released, so the task it wakes does
// not run into a held mutex in ended().
void Recorder::end_with(End end) {
  {
    std::lock_guard lk(m_);
    if (end_) return;
    end_ = std::move(end);
  }
  ended_signal_.notify();
}

// Returns a copy taken under the lock, since stop() may set the value from another thread.
std::optional<End> Recorder::ended() const {
  std::lock_guard lk(m_);
  return end_;
}

asio::awaitable<int> Recorder::run() {
  varnel::config::Args args;
  args.host = options_.host;
  args.port = options_.port;
  args.client_id = options_.client_id;
  auto connected = co_await varnel::ibkr::connect(args);
  if (!connected) {
    fmt::print(stderr, "varnel_record: {}\n", connected.error());
    co_return 1;
  }
  auto client = std::move(connected).value();
  // A signal that came during the connect ends here, before any file exists.
  if (auto end = ended()) {
    fmt::print(stderr, "varnel_record: {} before the recording started\n", end->reason);
    co_return 0;
  }
  // Set before the stream tasks are spawned and not changed afterwards, so they read it without a
  // lock. The header and the encoded payloads must carry the same version.
  server_version_ = client->server_version();
  const auto started = std::chrono::system_clock::now();
  path_ = options_.out.empty() ? default_file_name(options_.symbol, started) : options_.out;
  // O_EXCL makes the existence check and the creation one step: an existing file is left untouched
  // and the call fails with EEXIST.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    fmt::print(stderr, "varnel_record: cannot create {}: {}\n", path_,
               errno == EEXIST ? "the file exists (choose another --out)" : std::strerror(errno));
    co_return 1;
  }
  sink_ = std::make_unique<FileSink>(fd, path_, kSinkCapacity);
  // Queued before any task that writes has been spawned, so the header is first in the file.
  sink_->write_now(varnel::recording::encode_header(
      {options_.symbol, server_version_, now_ns(), VARNEL_RECORD_VERSION, options_.rows}));
  fmt::print(stderr, "varnel_record: recording {} from {}:{} (client id {}, server version {}) to {}\n",
             options_.symbol, options_.host, options_.port, client->client_id(), server_version_, path_);

  std::vector<varnel::runtime::TaskHandle> streams;
  varnel::runtime::TaskHandle progress;
  // When this is false, record_details() has already called end_with(). That is a rule for each of
  // its failure paths: without it the wait below would never finish.
  if (co_await record_details(*client)) {
    streams.push_back(varnel::runtime::spawn(client->executor(), depth_task(client)));
    streams.push_back(varnel::runtime::spawn(client->executor(), trade_task(client)));
    if (on_terminal()) progress = varnel::runtime::spawn(co_await asio::this_coro::executor, progress_task());
  }
  while (!ended()) co_await ended_signal_.wait();
  // A lost connection ends both streams after the items already received: those are kept.
  if (ended()->cause != EndCause::GatewayLost) {
    // After a stop the subscriptions are still live, so without the abort the joins below could
    // wait for ever.
    for (auto& task : streams) task.abort();
  }
  // The progress task loops without an exit of its own, so it is aborted whatever the cause.
  progress.abort();
  // Joined before the end record is built: a stream still running could append records behind it.
  for (auto& task : streams) co_await task.join();
  co_await progress.join();
  client.reset();  // the cancels go out, the connection closes

  // The loop above leaves only once an end is set, and a set end is never replaced, so this copy
  // is the cause that the file and the exit code share.
  const End end = *ended();
  std::string closing;
  varnel::recording::append_record(closing, now_ns(), RecordKind::End, varnel::recording::encode_end(end));
  sink_->write_now(closing);
  // Closes the file before the byte count is read below, so the summary covers what was still
  // buffered.
  const auto written = sink_->finish();
  const double seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - started).count();
  if (on_terminal()) fmt::print(stderr, "\r\033[K");
  fmt::print(stderr, "varnel_record: {} rows and {} trades in {:.1f} s, {} written to {}\n",
             counters_.rows.load(), counters_.trades.load(), seconds, byte_text(sink_->bytes_written()), path_);
  // Takes precedence over the end cause: a recording stopped by Ctrl+C still exits with 1 if its
  // file could not be completed.
  if (!written) {
    fmt::print(stderr, "varnel_record: {}\n", written.error());
    co_return 1;
  }
  switch (end.cause) {
    case EndCause::Stopped: fmt::print(stderr, "varnel_record: stopped ({})\n", end.reason); co_return 0;
    case EndCause::GatewayLost: fmt::print(stderr, "varnel_record: the gateway went away: {}\n", end.reason); break;
    case EndCause::Failed: fmt::print(stderr, "varnel_record: {}\n", end.reason); break;
  }
  co_return 1;
}

// Fetches the contract details and writes them as one batch ahead of the streams. Returns false
// only after recording the reason with end_with().
asio::awaitable<bool> Recorder::record_details(varnel::ibkr::Client& client) {
  auto details = co_await client.contract_details(wire::stock_contract(options_.symbol));
  // The details arrive as one result, so its records share one time stamp.
  const auto at = now_ns();
  if (!details) {
    // The connection state separates a request that failed on a working link from one cut off by a
    // lost gateway.
    end_with(End{client.connected() ? EndCause::Failed : EndCause::GatewayLost,
                 fmt::format("contract details for {}: {}", options_.symbol, details.error())});
    co_return false;
  }
  std::string batch, scratch;
  std::int32_t req_id = 0;
  for (const auto& record : details.value()) {
    req_id = record.req_id;
    if (!encode_item(scratch, record, server_version_)) continue;
    varnel::recording::append_record(batch, at, RecordKind::ContractDetails, payload_of(scratch));
    counters_.messages.fetch_add(1, std::memory_order_relaxed);
  }
  // Closes the list with an end message under the id of the last record, or 0 when the list is
  // empty. It is not added to the message count.
  if (encode_item(scratch, wire::ContractDataEnd{req_id}, server_version_)) {
    varnel::recording::append_record(batch, at, RecordKind::ContractDetails, payload_of(scratch));
  }
  if (!co_await sink_->write(batch)) {
    end_with(End{EndCause::Failed, sink_->failure().value_or("writing failed")});
    co_return false;
  }
  co_return true;
}

// Takes every item in hand, appends its record to a batch, and hands the batch to the sink before
// waiting for more; a full sink stops the taking (and so the socket), never drops.
template <class Subscription>
asio::awaitable<void> Recorder::drain(varnel::ibkr::Client& client, Subscription& subscription, RecordKind kind,
                                      const char* what) {
  // Bound once per stream: depth counts as rows, any other kind as trades.
  auto& data_count = kind == RecordKind::Depth ? counters_.rows : counters_.trades;
  std::string batch, scratch;
  // The size is checked before a record is appended, so a batch can pass the limit by one record;
  // the extra room is there for it.
  batch.reserve(kBatchBytes + 4096);
  for (;;) {
    // Does not wait. With three items in hand, three records are batched, the fourth call finds
    // nothing, and the batch is written before next() waits. An item taken when the batch is
    // already full is held across the write and becomes the first record of the next batch.
    auto item = subscription.try_next();
    if (!item || batch.size() >= kBatchBytes) {
      if (!batch.empty() && !co_await sink_->write(batch)) {
        end_with(End{EndCause::Failed, sink_->failure().value_or("writing failed")});
        co_return;
      }
      batch.clear();
      // Reached only with an empty batch, so in a quiet market no record sits here waiting for the
      // next item.
      if (!item) item = co_await subscription.next();
    }
    // Nothing from next() means the stream is over; the batch has been written by then.
    if (!item) break;
    if (const auto* error = error_of(*item)) {
      fmt::print(stderr, "{}varnel_record: {} stream: {}\n", on_terminal() ? "\r\033[K" : "", what, error->message);
    }
    if (!encode_item(scratch, subscription.request_id(), *item, server_version_)) continue;
    // Stamped when the item is taken from the subscription, so time spent waiting for the sink
    // shows up in the stamps of later items.
    varnel::recording::append_record(batch, now_ns(), kind, payload_of(scratch));
    counters_.messages.fetch_add(1, std::memory_order_relaxed);
    if (is_data(*item)) data_count.fetch_add(1, std::memory_order_relaxed);
  }
  // A stream can finish while the link is still up; that counts as a failure, not as a lost
  // gateway.
  if (!client.connected()) {
    end_with(End{EndCause::GatewayLost, client.lost_reason()});
  } else {
    end_with(End{EndCause::Failed, fmt::format("TWS ended the {} stream", what)});
  }
}

// Takes the shared pointer by value, so the client outlives the coroutine even when the caller
// lets go of its own. A refused request ends the whole recording, not just this stream.
asio::awaitable<void> Recorder::depth_task(SharedClient client) {
  auto subscription = co_await client->market_depth(wire::stock_contract(options_.symbol), options_.rows, true);
  if (!subscription) {
    end_with(End{client->connected() ? EndCause::Failed : EndCause::GatewayLost,
                 fmt::format("depth request for {} refused: {}", options_.symbol, subscription.error())});
    co_return;
  }
  co_await drain(*client, subscription.value(), RecordKind::Depth, "depth");
}

asio::awaitable<void> Recorder::trade_task(SharedClient client) {
  auto subscription = co_await client->tick_by_tick(wire::stock_contract(options_.symbol), "AllLast", 0, false);
  if (!subscription) {
    end_with(End{client->connected() ? EndCause::Failed : EndCause::GatewayLost,
                 fmt::format("trade request for {} refused: {}", options_.symbol, subscription.error())});
    co_return;
  }
  co_await drain(*client, subscription.value(), RecordKind::Trades, "trade");
}

// Redraws the status line once a second until run() aborts it. It only reads the atomic counters
// and the sink's byte count, so it never holds up the streams.
asio::awaitable<void> Recorder::progress_task() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto started = std::chrono::steady_clock::now();
  auto last = started;
  std::uint64_t last_rows = 0;
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    const auto now = std::chrono::steady_clock::now();
    const auto rows = counters_.rows.load(std::memory_order_relaxed);
    // The rate uses the time that really passed, since the timer can fire late: 1500 new rows in
    // 1.25 s show as 1200 rows/s.
    const double dt = std::chrono::duration<double>(now - last).count();
    const std::string line = progress_text(
        options_.symbol, std::chrono::duration_cast<std::chrono::seconds>(now - started), rows,
        counters_.trades.load(std::memory_order_relaxed), dt > 0 ? static_cast<double>(rows - last_rows) / dt : 0.0,
        sink_->bytes_written());
    // Returns to the start of the line and clears it, so a shorter text leaves no remains of the
    // longer one before.
    fmt::print(stderr, "\r\033[K{}", line);
    std::fflush(stderr);
    last = now;
    last_rows = rows;
  }
}

}  // namespace varnel_record
