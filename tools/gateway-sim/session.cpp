// Connection handling: the handshake as TWS does it, then one request at a time.
#include "session.hpp"

#include <chrono>

#include "log.hpp"
#include "server.hpp"
#include "symbols.hpp"
#include "tws_texts.hpp"

namespace gateway_sim {

namespace wire = varnel::ibkr::wire;

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;

// Completion handler of the coroutines spawned in this file. A null pointer means a normal end; a
// standard exception is logged here, so it ends one task and not the whole io_context.
void on_done(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log("session task ended by an exception: {}", ex.what());
  }
}
}  // namespace

Session::Session(asio::ip::tcp::socket socket, Server& server, std::uint64_t id)
    : socket_(std::move(socket)),
      server_(server),
      id_(id),
      write_signal_(socket_.get_executor(), asio::steady_timer::time_point::max()),
      drain_signal_(socket_.get_executor(), asio::steady_timer::time_point::max()) {}

const Options& Session::options() const { return server_.options(); }

std::string Session::tag() const { return fmt::format("conn {}", id_); }

// Reader and writer each hold a shared pointer to the session, so it lives until both have ended.
// shared_from_this() needs a shared_ptr owner already in place, as the accept loop provides.
void Session::start() {
  log("{}: accepted", tag());
  auto self = shared_from_this();
  asio::co_spawn(socket_.get_executor(), [self]() -> asio::awaitable<void> { co_await self->run(); }, on_done);
  asio::co_spawn(socket_.get_executor(), [self]() -> asio::awaitable<void> { co_await self->write_loop(); },
                 on_done);
}

// Ends the connection at once and drops whatever is still in pending_. The first call wins:
// reader, writer and server may all get here, and closed_ turns the later calls into no-ops.
void Session::stop(std::string_view why) {
  if (closed_) return;
  closed_ = true;
  log("{}: closed ({})", tag(), why);
  asio::error_code ec;
  socket_.shutdown(asio::socket_base::shutdown_both, ec);
  socket_.close(ec);
  // Wakes the writer and the streams waiting for room, so that they see closed_ and finish;
  // otherwise they would wait on timers that never expire and keep the session alive.
  write_signal_.cancel();
  drain_signal_.cancel();
  end_all_streams();
  if (client_id_) server_.release_client_id(*client_id_);
  client_id_.reset();
}

// Ends the connection once the queued bytes are out, so an error sent just before still reaches
// the socket. The streams end now to add nothing more, and write_loop() calls stop() when pending_
// is empty.
void Session::close_after_flush(std::string_view why) {
  if (closing_ || closed_) return;
  closing_ = true;
  log("{}: closing ({})", tag(), why);
  end_all_streams();
  write_signal_.cancel();
}

// ---------------------------------------------------------------- reading

asio::awaitable<std::optional<std::string>> Session::next_payload() {
  // Frames already buffered are handed out before the socket is read again, so one read holding
  // three frames serves three calls. nullopt means the session is closed by then, so callers can
  // simply return.
  for (;;) {
    auto frame = reader_.next();
    if (!frame.ok()) {
      stop(fmt::format("malformed input: {}", frame.error()));
      co_return std::nullopt;
    }
    if (frame.value()) co_return std::string(*frame.value());
    asio::error_code ec;
    auto room = reader_.prepare(kReadChunk);
    std::size_t n = co_await socket_.async_read_some(asio::buffer(room.data(), room.size()),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    reader_.commit(n);
    if (ec) {
      stop(ec == asio::error::eof ? "client closed the connection" : ec.message());
      co_return std::nullopt;
    }
    // The session can be stopped by the server or the writer while the read is suspended.
    if (closed_) co_return std::nullopt;
  }
}

// Runs the fixed opening sequence: prefix, client hello, server hello, START_API, claim of the
// client id, greeting. On false the session is already closed or closing, so run() has nothing
// left to clean up.
asio::awaitable<bool> Session::handshake() {
  char prefix[4];
  asio::error_code ec;
  // The four prefix bytes come before the first frame, so they are read directly and never enter
  // reader_.
  co_await asio::async_read(socket_, asio::buffer(prefix), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    stop("client closed before its hello");
    co_return false;
  }
  if (std::string_view(prefix, 4) != wire::kApiPrefix) {
    stop("malformed input: the connection does not start with API\\0");
    co_return false;
  }
  auto payload = co_await next_payload();
  if (!payload) co_return false;
  auto hello = wire::decode_client_hello(*payload);
  if (!hello) {
    stop(fmt::format("malformed input: {}", hello.error()));
    co_return false;
  }
  server_.request_log().hello(id_, hello.value());
  // The lower of the two maximum versions is used, if the client's minimum allows it. With 176 set
  // here, a client offering 100..187 gets 176, while one offering 180..187 is turned away. Later
  // encoding and decoding depend on this value.
  server_version_ = std::min(options().server_version, hello->max_version);
  if (server_version_ < hello->min_version) {
    stop(fmt::format("no common version: client {}..{}, server {}", hello->min_version, hello->max_version,
                     options().server_version));
    co_return false;
  }

  // Connection ids start at 1, so a silent_first of 2 silences connections 1 and 2, and 0 silences
  // none.
  if (options().silent || id_ <= static_cast<std::uint64_t>(options().silent_first)) {
    log("{}: silent: the hello stays unanswered", tag());
    // Input is read and dropped so that the client's close is still noticed; the loop ends when
    // the connection does.
    while (co_await next_payload()) {
    }
    co_return false;
  }
  if (options().handshake_delay_ms > 0) {
    asio::steady_timer delay(socket_.get_executor(), std::chrono::milliseconds(options().handshake_delay_ms));
    co_await delay.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // stop() does not cancel this local timer, so the delay runs its full length and the state is
    // checked afterwards.
    if (closed_) co_return false;
  }
  // Cut to whole seconds, because %S can print a fraction for a finer clock.
  auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  auto server_hello = wire::encode_server_hello({server_version_, fmt::format("{:%Y%m%d %H:%M:%S} GMT", now)});
  send_raw(server_hello.value());

  payload = co_await next_payload();
  if (!payload) co_return false;
  auto start = wire::decode_client_message(*payload, server_version_);
  if (!start || !std::holds_alternative<wire::StartApi>(start.value())) {
    stop(start ? "malformed input: the first request is not START_API"
               : fmt::format("malformed input: {}", start.error()));
    co_return false;
  }
  server_.request_log().request(id_, start.value());
  // START_API counts towards the message rate; the hello does not.
  if (!within_message_rate()) co_return false;
  int client_id = std::get<wire::StartApi>(start.value()).client_id;
  if (options().close_on_handshake) {
    close_after_flush("--close-on-handshake");
    co_return false;
  }
  // The configured ids are tested first, so an id refused by option is never claimed.
  if (options().id_in_use(client_id) || !server_.claim_client_id(client_id)) {
    send_error(-1, wire::code::kClientIdInUse, texts::kClientIdInUse);
    close_after_flush(fmt::format("client id {} in use", client_id));
    co_return false;
  }
  // Stored only after the claim succeeded: stop() releases whatever is stored here, so a refused
  // duplicate cannot free the id of the session that holds it. The server's events also skip
  // sessions without it, which keeps their messages out of the handshake.
  client_id_ = client_id;
  log("{}: client id {} at server version {}", tag(), client_id, server_version_);
  send(wire::ManagedAccounts{options().account});
  send(wire::NextValidId{1});
  // Request id -1 marks a message that belongs to no request.
  send_error(-1, 2104, texts::kMarketFarmOk);
  send_error(-1, 2106, texts::kHmdsFarmOk);
  send_error(-1, 2158, texts::kSecDefFarmOk);
  co_return true;
}

asio::awaitable<void> Session::run() {
  if (!co_await handshake()) co_return;
  while (!closed_ && !closing_) {
    auto payload = co_await next_payload();
    if (!payload) co_return;
    // A message that arrives after close_after_flush() is dropped, neither logged nor answered.
    if (closing_) co_return;
    auto message = wire::decode_client_message(*payload, server_version_);
    if (!message) {
      stop(fmt::format("malformed input: {}", message.error()));
      co_return;
    }
    // Logged before the rate check and the freeze, so the log also shows requests that get no
    // answer.
    server_.request_log().request(id_, message.value());
    if (!within_message_rate()) co_return;
    if (frozen_) continue;  // read and forgotten: a frozen TWS answers nothing
    handle(message.value());
  }
}

// ---------------------------------------------------------------- requests

void Session::handle(const wire::ClientMessage& message) {
  if (auto* r = std::get_if<wire::ReqContractData>(&message)) return on_contract_details(*r);
  if (auto* r = std::get_if<wire::ReqMktDepth>(&message)) return on_depth(*r);
  if (auto* r = std::get_if<wire::ReqTickByTickData>(&message)) return on_trades(*r);
  if (auto* r = std::get_if<wire::ReqHistoricalTicks>(&message)) return on_historical_ticks(*r);
  if (auto* r = std::get_if<wire::CancelMktDepth>(&message)) return cancel(depth_streams_, r->req_id);
  if (auto* r = std::get_if<wire::CancelTickByTickData>(&message)) return cancel(trade_streams_, r->req_id);
  if (std::holds_alternative<wire::ReqCurrentTime>(message)) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return send(wire::CurrentTime{std::chrono::duration_cast<std::chrono::seconds>(now).count()});
  }
  if (std::holds_alternative<wire::StartApi>(message)) return log("{}: START_API again, ignored", tag());
  // std::get relies on the branches above covering every other alternative. A request type added
  // to the variant without its own branch would throw here and end the read loop through
  // on_done().
  log("{}: request id {} not simulated, ignored", tag(), std::get<wire::UnknownRequest>(message).id);
}

void Session::send_error(std::int32_t req_id, int code, std::string_view text) {
  send(wire::ErrorMessage{req_id, code, std::string(text), "", 0});
}

void Session::on_contract_details(const wire::ReqContractData& r) {
  if (server_.replay()) return replay_contract_details(r);
  const std::string& symbol = r.contract.symbol;
  // An empty security type passes as a stock; any other than STK is refused.
  if (options().is_unknown(symbol) || (!r.contract.sec_type.empty() && r.contract.sec_type != "STK")) {
    return send_error(r.req_id, wire::code::kNoSecurityDefinition, texts::kNoSecurityDefinition);
  }
  if (options().leaves_details_unanswered(symbol)) return log("{}: contract details for {} left unanswered", tag(), symbol);
  // The wait runs in its own coroutine, so the read loop goes on and later requests can be
  // answered first. The request is copied because the message it came from is gone by then.
  if (options().details_delay_ms > 0) {
    auto self = shared_from_this();
    asio::co_spawn(
        socket_.get_executor(), [self, r]() -> asio::awaitable<void> { co_await self->answer_details_later(r); },
        on_done);
    return;
  }
  answer_details(r);
}

asio::awaitable<void> Session::answer_details_later(wire::ReqContractData r) {
  asio::steady_timer delay(socket_.get_executor(), std::chrono::milliseconds(options().details_delay_ms));
  asio::error_code ec;
  co_await delay.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The session may have closed or frozen during the delay; send() then drops the answer.
  answer_details(r);
}

void Session::answer_details(const wire::ReqContractData& r) {
  const std::string& symbol = r.contract.symbol;
  if (!options().has_empty_details(symbol)) {
    for (const auto& details : contract_details(symbol, r.req_id, options().has_multi_details(symbol))) {
      send(details);
    }
  }
  // Sent even when there are no details, so the client sees a finished, empty answer instead of
  // waiting.
  send(wire::ContractDataEnd{r.req_id});
}

bool Session::serves_market_data(const std::string& symbol) const {
  return known(symbol) && !options().is_unknown_to_market_data(symbol);
}

void Session::on_depth(const wire::ReqMktDepth& r) {
  // Called before the refusals, so a refused request arms the day's events too.
  server_.market_data_requested();
  if (!serves_market_data(r.contract.symbol)) {
    return send_error(r.req_id, wire::code::kNoSecurityDefinition, texts::kNoSecurityDefinition);
  }
  if (server_.competing_session()) {
    return send_error(r.req_id, wire::code::kCompetingSession, texts::kCompetingSession);
  }
  // A configured refusal outranks the routing check and the subscription limit; a value not listed
  // falls through.
  switch (options().refuse_depth) {
    case wire::code::kMaxDepthRequests:
      return send_error(r.req_id, wire::code::kMaxDepthRequests, texts::kMaxDepthRequests);
    case wire::code::kNotSubscribed:
      return send_error(r.req_id, wire::code::kNotSubscribed, texts::kNotSubscribed);
    case wire::code::kCompetingSession:
      return send_error(r.req_id, wire::code::kCompetingSession, texts::kCompetingSession);
    default: break;
  }
  // SMART routes depth only as SMART depth, as TWS does.
  if (options().refuse_depth == wire::code::kDepthNotSupported ||
      (r.contract.exchange == "SMART" && !r.is_smart_depth)) {
    return send_error(r.req_id, wire::code::kDepthNotSupported, texts::kDepthNotSupported);
  }
  // A reused request id replaces its old stream, and its slot must be free before a new one is
  // taken. With a limit of 1, repeating the id of the open stream takes the count from 1 to 0 and
  // back to 1; without the cancel it would be refused.
  cancel(depth_streams_, r.req_id);
  if (!server_.take_subscription(Server::Feed::Depth)) {
    return send_error(r.req_id, wire::code::kMaxDepthRequests, texts::kMaxDepthRequests);
  }
  auto stream = std::make_shared<Stream>(socket_.get_executor());
  depth_streams_[r.req_id] = stream;
  auto self = shared_from_this();
  // The coroutine holds the session, the stream and a copy of the request. The map holds the
  // stream as well, so a cancel can erase its entry while the coroutine is still winding down.
  asio::co_spawn(
      socket_.get_executor(), [self, stream, r]() -> asio::awaitable<void> {
        if (self->server_.replay()) {
          co_await self->replay_stream(stream, true, r.req_id);
        } else {
          co_await self->depth_stream(stream, r);
        }
      },
      on_done);
}

void Session::on_trades(const wire::ReqTickByTickData& r) {
  server_.market_data_requested();
  if (!serves_market_data(r.contract.symbol)) {
    return send_error(r.req_id, wire::code::kNoSecurityDefinition, texts::kNoSecurityDefinition);
  }
  if (server_.competing_session()) {
    return send_error(r.req_id, wire::code::kCompetingSession, texts::kCompetingSession);
  }
  switch (options().refuse_trades) {
    case wire::code::kMaxTickByTickRequests:
      return send_error(r.req_id, wire::code::kMaxTickByTickRequests, texts::kMaxTickByTick);
    case wire::code::kTickByTickFailed:
      return send_error(r.req_id, wire::code::kTickByTickFailed, texts::kTickByTickFailed);
    case wire::code::kNotSubscribed:
      return send_error(r.req_id, wire::code::kNotSubscribed, texts::kNotSubscribed);
    case wire::code::kCompetingSession:
      return send_error(r.req_id, wire::code::kCompetingSession, texts::kCompetingSession);
    default: break;
  }
  // As for depth, the old stream under this id gives up its slot before the limit is tested.
  cancel(trade_streams_, r.req_id);
  if (!server_.take_subscription(Server::Feed::TickByTick)) {
    return send_error(r.req_id, wire::code::kMaxTickByTickRequests, texts::kMaxTickByTick);
  }
  // A count of 0 or less, or a symbol whose history is refused, skips the earlier prints without
  // an error and the live stream still starts. Larger counts are cut to kMaxHistoryTicks.
  if (r.number_of_ticks > 0 && !history_refusal(r.contract.symbol)) {
    // The last prints before the request come first, as one answer, before any live one.
    send(wire::HistoricalTicksLast{
        r.req_id, last_prints(r.contract.symbol, static_cast<std::size_t>(std::min(r.number_of_ticks, kMaxHistoryTicks))),
        true});
  }
  auto stream = std::make_shared<Stream>(socket_.get_executor());
  trade_streams_[r.req_id] = stream;
  auto self = shared_from_this();
  asio::co_spawn(
      socket_.get_executor(), [self, stream, r]() -> asio::awaitable<void> {
        if (self->server_.replay()) {
          co_await self->replay_stream(stream, false, r.req_id);
        } else {
          co_await self->trade_stream(stream, r);
        }
      },
      on_done);
}

// An unknown id is ignored without an answer.
void Session::cancel(Streams& streams, std::int32_t req_id) {
  auto it = streams.find(req_id);
  if (it != streams.end()) end_stream(streams, it);
}

// Every stream leaves its map here, so each slot taken is given back once. active is cleared
// before the timer is cancelled, so the woken coroutine finds it false. The feed is told by the
// map's address, so callers must pass the member map itself, not a copy.
void Session::end_stream(Streams& streams, Streams::iterator it) {
  it->second->active = false;
  it->second->timer.cancel();
  streams.erase(it);
  server_.release_subscription(&streams == &depth_streams_ ? Server::Feed::Depth : Server::Feed::TickByTick);
}

void Session::end_all_streams() {
  for (auto* streams : {&depth_streams_, &trade_streams_}) {
    while (!streams->empty()) end_stream(*streams, streams->begin());
  }
}

void Session::connectivity_lost() {
  if (closed_ || closing_ || !client_id_) return;
  // Independent of farm_broken_: paused() stays true until both flags are cleared, so one repair
  // does not resume streams that the other fault still holds.
  ib_lost_ = true;
  send_error(-1, wire::code::kConnectivityLost, texts::kConnectivityLost);
}

void Session::farm_broken() {
  if (closed_ || closing_ || !client_id_) return;
  farm_broken_ = true;
  send_error(-1, wire::code::kMarketDataFarmBroken, texts::kMarketFarmBroken);
}

void Session::farm_restored() {
  if (closed_ || closing_ || !client_id_) return;
  farm_broken_ = false;
  send_error(-1, wire::code::kMarketDataFarmOk, texts::kMarketFarmOk);
}

void Session::competing_session() {
  if (closed_ || closing_ || !client_id_) return;
  for (auto* streams : {&depth_streams_, &trade_streams_}) {
    while (!streams->empty()) {
      // The error needs the request id from the entry, so it goes out before end_stream() erases
      // it.
      send_error(streams->begin()->first, wire::code::kCompetingSession, texts::kCompetingSession);
      end_stream(*streams, streams->begin());
    }
  }
}

// From here send() and send_raw() drop everything, but bytes already in pending_ are still
// written.
void Session::freeze() {
  log("{}: frozen", tag());
  frozen_ = true;
}

// The server's total is counted first, whether or not this connection has a limit. With a limit of
// 50, the 51st message inside one second gets the error and the connection closes after the flush;
// 0 or less means no limit.
bool Session::within_message_rate() {
  server_.message_received();
  const auto limit = options().max_message_rate;
  if (limit <= 0) return true;
  const auto now = std::chrono::steady_clock::now();
  while (!received_.empty() && received_.front() + std::chrono::seconds(1) <= now) received_.pop_front();
  received_.push_back(now);
  if (received_.size() <= static_cast<std::size_t>(limit)) return true;
  send_error(-1, wire::code::kTooManyMessages, fmt::format(texts::kTooManyMessages, limit, received_.size()));
  close_after_flush(fmt::format("more than {} messages in a second", limit));
  return false;
}

void Session::connectivity_restored(int code) {
  if (closed_ || closing_ || !client_id_) return;
  ib_lost_ = false;
  // Any code but the data-lost one keeps the subscriptions: their streams were paused and go on
  // from where they are.
  if (code == wire::code::kConnectivityRestoredDataLost) {
    end_all_streams();  // TWS forgets every subscription of the connection
    send_error(-1, code, texts::kConnectivityRestoredDataLost);
  } else {
    send_error(-1, wire::code::kConnectivityRestored, texts::kConnectivityRestored);
  }
}

// ---------------------------------------------------------------- writing

void Session::send_raw(std::string_view bytes) {
  if (closed_ || frozen_) return;
  pending_.append(bytes);
  write_signal_.cancel();
}

// The sole writer of the socket, so messages never interleave. Senders append to pending_ while
// writing_ is in flight, because async_write needs its buffer unchanged until it completes.
asio::awaitable<void> Session::write_loop() {
  auto self = shared_from_this();  // the socket outlives this loop
  asio::error_code ec;
  std::uint64_t rows_logged = 0;
  while (!closed_) {
    if (pending_.empty()) {
      // Tested only when pending_ is empty, which is what lets the last messages out before the
      // close.
      if (closing_) {
        stop("after the last message");
        co_return;
      }
      // A cancel() wakes a wait already in progress and is not remembered, so the loop tests
      // pending_, closing_ and closed_ again before each wait.
      co_await write_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    writing_.swap(pending_);
    // Taken before the write suspends. If 120 rows are encoded now and 30 more arrive during the
    // write, this batch logs 120 and a later one 150.
    const std::uint64_t rows_in_batch = depth_rows_sent_;  // every row encoded so far
    co_await asio::async_write(socket_, asio::buffer(writing_), asio::redirect_error(asio::use_awaitable, ec));
    writing_.clear();
    drain_signal_.cancel();
    if (ec) {
      stop(ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe
               ? "client closed the connection"
               : ec.message());
      co_return;
    }
    // A batch without new depth rows adds no line to the send log.
    if (rows_in_batch > rows_logged) {
      server_.send_log().rows_written(id_, rows_in_batch);
      rows_logged = rows_in_batch;
    }
  }
}

// Holds a stream back while 1 MiB or more is queued. send() itself never checks the size, so
// pending_ can pass the mark by whatever is added after this returns. It also returns when the
// session closes, so a return does not mean the socket is open.
asio::awaitable<void> Session::wait_writable() {
  constexpr std::size_t kHighWater = 1 << 20;
  asio::error_code ec;
  while (!closed_ && pending_.size() >= kHighWater) {
    co_await drain_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Posting queues the coroutine behind handlers that are already waiting, so a long run of work
// gives the reader and the writer a turn.
asio::awaitable<void> Session::yield() {
  co_await asio::post(socket_.get_executor(), asio::use_awaitable);
}

}  // namespace gateway_sim
