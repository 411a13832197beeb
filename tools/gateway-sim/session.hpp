#pragma once
// One client connection: handshake, request dispatch, the streams it runs and the socket writer.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "market.hpp"
#include "tape.hpp"
#include "varnel/ibkr/wire.hpp"

namespace gateway_sim {

class Server;
struct Options;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::ip::tcp::socket socket, Server& server, std::uint64_t id);
  void start();
  void stop(std::string_view why);
  // Connectivity between IB and TWS: lost (1100, the streams pause), then restored (1101: every
  // subscription forgotten; 1102: the streams resume).
  void connectivity_lost();
  void connectivity_restored(int code);
  // A market-data farm broken (2103, the streams pause) and OK again (2104, they resume).
  void farm_broken();
  void farm_restored();
  // Another session of the same user took the market data: every stream ends with 10197.
  void competing_session();
  // Nothing more is answered or sent; the socket stays open and is still read.
  void freeze();

 private:
  // A running depth or trade subscription; cancel by clearing `active` and waking its timer.
  struct Stream {
    explicit Stream(asio::any_io_executor ex) : timer(ex) {}
    bool active = true;
    asio::steady_timer timer;
  };
  using StreamPtr = std::shared_ptr<Stream>;
  using Streams = std::map<std::int32_t, StreamPtr>;

  asio::awaitable<void> run();
  asio::awaitable<bool> handshake();
  asio::awaitable<std::optional<std::string>> next_payload();
  void handle(const varnel::ibkr::wire::ClientMessage& message);

  void on_contract_details(const varnel::ibkr::wire::ReqContractData& r);
  void on_depth(const varnel::ibkr::wire::ReqMktDepth& r);
  void on_trades(const varnel::ibkr::wire::ReqTickByTickData& r);
  void on_historical_ticks(const varnel::ibkr::wire::ReqHistoricalTicks& r);
  void cancel(Streams& streams, std::int32_t req_id);
  void end_all_streams();
  void end_stream(Streams& streams, Streams::iterator it);
  void send_error(std::int32_t req_id, int code, std::string_view text);

  // streams.cpp
  asio::awaitable<void> depth_stream(StreamPtr stream, varnel::ibkr::wire::ReqMktDepth request);
  asio::awaitable<void> answer_details_later(varnel::ibkr::wire::ReqContractData request);
  void answer_details(const varnel::ibkr::wire::ReqContractData& request);
  asio::awaitable<void> trade_stream(StreamPtr stream, varnel::ibkr::wire::ReqTickByTickData request);
  std::shared_ptr<Market> market_for(const std::string& symbol);
  Tape& tape_for(const std::string& symbol);
  // history.cpp: what a history request is answered with
  std::optional<std::string> history_refusal(const std::string& symbol) const;  // 162 text, or nothing
  std::vector<varnel::ibkr::wire::HistoricalTickLast> last_prints(const std::string& symbol, std::size_t count);
  std::vector<varnel::ibkr::wire::HistoricalTickLast> prints_of(const std::string& symbol, const HistoryAsk& ask);
  bool send_rows(const std::vector<varnel::ibkr::wire::MarketDepthL2>& rows);
  // Rows already encoded, with the end offset of each in `bytes`.
  struct EncodedRows {
    std::string bytes;
    std::vector<std::size_t> row_ends;
  };
  EncodedRows encode_rows(const std::vector<varnel::ibkr::wire::MarketDepthL2>& rows) const;
  std::vector<EncodedRows> encode_flood(DepthBook& book, std::int32_t req_id, std::uint64_t total) const;
  bool send_encoded(const EncodedRows& batch);
  asio::awaitable<void> sleep(Stream& stream, std::chrono::steady_clock::duration d);

  // replay_stream.cpp: serving a recording (--replay)
  bool known(const std::string& symbol) const;  // has a security definition here
  bool serves_market_data(const std::string& symbol) const;  // known, and depth and trades route
  void replay_contract_details(const varnel::ibkr::wire::ReqContractData& r);
  asio::awaitable<void> replay_stream(StreamPtr stream, bool depth, std::int32_t req_id);
  bool send_replayed(EncodedRows& batch);
  // The recording's prints the replay has played before now (its clock), oldest first.
  std::vector<varnel::ibkr::wire::HistoricalTickLast> replayed_prints() const;

  // Writing: messages are appended to `pending_` and one writer coroutine sends them in batches.
  template <class Message>
  void send(const Message& m) {
    if (closed_ || frozen_) return;
    (void)varnel::ibkr::wire::encode_to(pending_, m, server_version_);
    write_signal_.cancel();
  }
  void send_raw(std::string_view bytes);
  asio::awaitable<void> write_loop();
  asio::awaitable<void> wait_writable();  // back-pressure for the streams
  asio::awaitable<void> yield();
  void close_after_flush(std::string_view why);

  const Options& options() const;
  std::string tag() const;

  asio::ip::tcp::socket socket_;
  Server& server_;
  std::uint64_t id_;
  int server_version_ = 0;
  std::optional<int> client_id_;
  varnel::ibkr::wire::FrameReader reader_;
  std::string pending_;
  std::string writing_;
  asio::steady_timer write_signal_;  // expires never; cancel() wakes the writer
  asio::steady_timer drain_signal_;  // expires never; cancel() wakes streams waiting for room
  Streams depth_streams_;
  Streams trade_streams_;
  // The streams send nothing while connectivity between IB and TWS is lost or the farm is broken.
  bool ib_lost_ = false;
  bool farm_broken_ = false;
  bool paused() const { return ib_lost_ || farm_broken_; }
  bool frozen_ = false;
  std::deque<std::chrono::steady_clock::time_point> received_;  // message times, the last second
  // Counts a message from the client; false when it is one more than TWS allows in a second.
  bool within_message_rate();
  std::map<std::string, std::shared_ptr<Market>> markets_;
  std::map<std::string, std::unique_ptr<Tape>> tapes_;
  std::uint64_t depth_rows_sent_ = 0;
  bool closing_ = false;  // close once pending_ is written
  std::optional<std::chrono::steady_clock::time_point> replay_started_;  // the session's replay clock
  bool closed_ = false;
};

}  // namespace gateway_sim
