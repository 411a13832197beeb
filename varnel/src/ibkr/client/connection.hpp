#pragma once
// The connection behind a Client: socket, handshake, reader, writer and the request routes.
// Every socket operation runs on one strand. The reader and the writer hold the connection, not
// the Client, so dropping the last Client closes it.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <spdlog/spdlog.h>

#include "ibkr/client/item_queue.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/wire.hpp"
#include "varnel/runtime/notify.hpp"
#include "varnel/runtime/watch.hpp"

namespace varnel::ibkr::detail {

// A request answered by records up to an end mark: contract details (until CONTRACT_DATA_END) and
// past ticks (until the done flag), or a failure.
template <class Record>
class Answer {
 public:
  void add(Record record) {
    std::lock_guard lk(m_);
    if (!outcome_) records_.push_back(std::move(record));
  }
  void add_all(std::vector<Record>& records) {
    std::lock_guard lk(m_);
    if (!outcome_) records_.insert(records_.end(), std::make_move_iterator(records.begin()),
                                   std::make_move_iterator(records.end()));
  }
  // What TWS said about the request meanwhile (the latest notice).
  void note(Notice notice) {
    std::lock_guard lk(m_);
    notice_ = std::move(notice);
  }
  std::optional<Notice> notice() {
    std::lock_guard lk(m_);
    return notice_;
  }
  void finish(Status outcome) {
    {
      std::lock_guard lk(m_);
      if (outcome_) return;
      outcome_ = std::move(outcome);
    }
    done_.notify();
  }
  asio::awaitable<Result<std::vector<Record>>> result() {
    for (;;) {
      {
        std::lock_guard lk(m_);
        if (outcome_) {
          if (!outcome_->ok()) co_return outcome_->failure();
          co_return std::move(records_);
        }
      }
      co_await done_.wait();
    }
  }

 private:
  std::mutex m_;
  std::vector<Record> records_;
  std::optional<Notice> notice_;
  std::optional<Status> outcome_;
  runtime::Notify done_;
};

using DetailsRequest = Answer<wire::ContractData>;
using HistoryRequest = Answer<wire::HistoricalTickLast>;

using Route = std::variant<std::shared_ptr<DetailsRequest>, std::shared_ptr<HistoryRequest>,
                           std::shared_ptr<ItemQueue<DepthItem>>, std::shared_ptr<ItemQueue<TickItem>>>;

// An item the reader could not queue because its subscription is full.
struct StalledPush {
  virtual ~StalledPush() = default;
  virtual asio::awaitable<void> wait() = 0;
  virtual bool retry() = 0;  // true once the item is delivered (or dropped)
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::any_io_executor executor, std::int32_t client_id, ClientOptions options);

  // TCP connect, hellos, START_API, then frames until NEXT_VALID_ID. Runs on strand().
  asio::awaitable<Status> handshake(std::string host, std::uint16_t port);
  // Starts the reader and the writer once the handshake has succeeded.
  void start();
  // Writes what is queued, then closes the socket; later sends fail.
  void close();

  // ---- thread-safe

  std::int32_t next_request_id() { return next_request_id_.fetch_add(1); }
  Status add_route(std::int32_t request_id, Route route);
  void remove_route(std::int32_t request_id);
  // Queues one or more complete frames for the writer.
  Status send_frame(std::string_view frame);

  bool connected() const;
  std::string lost_reason() const;
  runtime::WatchReceiver<LinkState> link() const { return link_.subscribe(); }
  const asio::any_io_executor& executor() const { return executor_; }
  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }
  std::int32_t client_id() const { return client_id_; }
  int server_version() const { return server_version_; }
  const ClientOptions& options() const { return options_; }

 private:
  asio::awaitable<Status> handshake_steps(std::string host, std::uint16_t port);
  asio::awaitable<Result<std::string_view>> read_handshake_frame();
  asio::awaitable<Status> write_handshake_bytes(std::string_view bytes);

  asio::awaitable<void> read_loop();
  asio::awaitable<void> write_loop();
  // Asks a quiet TWS for its time; closes the connection when it does not answer.
  asio::awaitable<void> heartbeat_loop();
  // Waits until the pacer lets `frames` more messages go; returns how many may go now (>= 1).
  asio::awaitable<std::size_t> wait_for_turn(std::size_t frames);
  // Routes one frame; a subscription that is full comes back to be waited for.
  std::unique_ptr<StalledPush> route_frame(std::string_view payload);
  std::unique_ptr<StalledPush> route_message(wire::ServerMessage& message);
  std::unique_ptr<StalledPush> route_malformed(std::string_view payload, int message_id,
                                               const std::string& error);
  std::unique_ptr<StalledPush> route_error(const wire::ErrorMessage& message);
  std::unique_ptr<StalledPush> route_past_ticks(wire::HistoricalTicksLast& message);
  // Connectivity restored with data lost (1101): every subscription is requested again.
  void resubscribe_all(const wire::ErrorMessage& message);
  // Queues a message (or a Notice or RequestError) as an Item of its subscription.
  template <class Item, class Message>
  std::unique_ptr<StalledPush> deliver(std::int32_t request_id, Message&& message);
  std::optional<Route> find_route(std::int32_t request_id);
  // The reader's lookup: the last route found stays valid while no route was added or removed,
  // so a stream of rows for one request takes no lock here.
  const Route* cached_route(std::int32_t request_id);
  // Wakes the consumers of the queues the reader has filled since it last waited.
  void wake_consumers();
  // The connection is gone: pending requests fail, subscriptions end after their queued items.
  void lost(const std::string& reason);
  // A message about the connection (reqId -1): logged, and what it says about the links kept.
  void connection_message(const wire::ErrorMessage& message);
  void log_connection_message(const wire::ErrorMessage& message);
  void update_link(const std::function<void(LinkState&)>& change);

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;  // the handshake time-out, later the forced close
  asio::steady_timer heartbeat_timer_;
  asio::steady_timer pace_timer_;
  wire::FrameReader frames_;
  const std::int32_t client_id_;
  const ClientOptions options_;
  std::string address_;
  bool tcp_connected_ = false;  // the handshake got past the TCP connect
  int server_version_ = 0;
  std::atomic<std::int32_t> next_request_id_{1};
  std::shared_ptr<spdlog::logger> log_;

  mutable std::mutex routes_m_;
  std::unordered_map<std::int32_t, Route> routes_;
  bool routes_open_ = true;     // false once the connection is lost
  std::string lost_reason_;
  std::atomic<std::uint64_t> routes_version_{0};  // changed with every change of routes_

  // The reader's own state.
  std::chrono::steady_clock::time_point last_read_;  // also read by the heartbeat (same strand)
  std::string dead_reason_;  // set by the heartbeat before it closes the socket
  std::optional<Route> cached_route_;
  std::int32_t cached_route_id_ = 0;
  std::uint64_t cached_route_version_ = 0;
  std::vector<Route> wakes_due_;

  std::mutex out_m_;
  std::string outbox_;
  bool out_open_ = true;        // false once closing or lost
  bool writer_waiting_ = false;
  bool closed_by_us_ = false;
  runtime::Notify writer_wake_;

  mutable std::mutex link_m_;  // serialises the read-modify-send of link_
  runtime::WatchSender<LinkState> link_;
};

}  // namespace varnel::ibkr::detail
