// The two subscriptions a session runs: SMART depth rows and tick-by-tick trades.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "log.hpp"
#include "odd_values.hpp"
#include "server.hpp"
#include "session.hpp"
#include "symbols.hpp"
#include "tws_texts.hpp"

namespace gateway_sim {

namespace wire = varnel::ibkr::wire;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kMaxRowsPerSide = 500;
constexpr auto kStreamTick = std::chrono::milliseconds(10);
constexpr double kNoticeEverySeconds = 20.0;
constexpr std::size_t kFloodBatch = 512;
}  // namespace

std::shared_ptr<Market> Session::market_for(const std::string& symbol) {
  auto& market = markets_[symbol];
  if (!market) market = std::make_shared<Market>(company_for(symbol).reference_price, server_.market_seed(id_, symbol));
  return market;
}

asio::awaitable<void> Session::sleep(Stream& stream, Clock::duration d) {
  asio::error_code ec;
  stream.timer.expires_after(d);
  co_await stream.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Returns false once the connection is to be dropped (--drop-after-rows).
bool Session::send_rows(const std::vector<wire::MarketDepthL2>& rows) {
  return send_encoded(encode_rows(rows));
}

Session::EncodedRows Session::encode_rows(const std::vector<wire::MarketDepthL2>& rows) const {
  EncodedRows encoded;
  encoded.row_ends.reserve(rows.size());
  for (const auto& row : rows) {
    (void)wire::encode_to(encoded.bytes, row, server_version_);
    encoded.row_ends.push_back(encoded.bytes.size());
  }
  return encoded;
}

// Sends the rows up to --drop-after-rows; false once the connection is to be dropped.
bool Session::send_encoded(const EncodedRows& batch) {
  if (closed_ || closing_) return false;
  if (frozen_) return true;  // a frozen TWS sends nothing, and the stream goes on as if it did
  std::size_t rows = batch.row_ends.size();
  bool drop = false;
  if (const auto limit = options().drop_after_rows; limit && depth_rows_sent_ + rows >= limit) {
    rows = static_cast<std::size_t>(limit > depth_rows_sent_ ? limit - depth_rows_sent_ : 0);
    drop = true;
  }
  pending_.append(batch.bytes, 0, rows == 0 ? 0 : batch.row_ends[rows - 1]);
  depth_rows_sent_ += rows;
  write_signal_.cancel();
  if (drop) close_after_flush(fmt::format("--drop-after-rows {}", options().drop_after_rows));
  return !drop;
}

// A flood, generated and encoded in full before anything is sent, so that its rate is the
// client's and not the simulator's own work. Batches keep the writer's chunks bounded.
std::vector<Session::EncodedRows> Session::encode_flood(DepthBook& book, std::int32_t req_id,
                                                        std::uint64_t total) const {
  std::vector<EncodedRows> batches;
  std::vector<wire::MarketDepthL2> rows;
  std::uint64_t generated = 0;
  while (generated < total) {
    rows.clear();
    while (rows.size() < kFloodBatch) book.step(req_id, rows);
    rows.resize(std::min<std::uint64_t>(rows.size(), total - generated));
    batches.push_back(encode_rows(rows));
    generated += rows.size();
  }
  return batches;
}

asio::awaitable<void> Session::depth_stream(StreamPtr stream, wire::ReqMktDepth request) {
  if (options().depth_without_permission) {
    // No exchange sends this account depth: the notice says which permissions are missing, and
    // the request stays open without a row.
    send_error(request.req_id, wire::code::kSmartDepthExchanges, texts::kSmartDepthWithoutPermission);
    co_return;
  }
  auto market = market_for(request.contract.symbol);
  bool fractional = server_version_ >= wire::since::kFractionalSize;
  const int rows_per_side = std::clamp(request.num_rows, 1, kMaxRowsPerSide);
  auto book_ptr = std::make_unique<DepthBook>(*market, rows_per_side, fractional);
  std::vector<wire::MarketDepthL2> rows;
  book_ptr->initial_rows(request.req_id, rows);
  const bool flooding = options().flood > 0 && !options().no_stream;
  std::uint64_t flood_rows = options().flood;
  if (options().drop_after_rows) flood_rows = std::min(flood_rows, options().drop_after_rows);  // never sent
  const auto flood = flooding ? encode_flood(*book_ptr, request.req_id, flood_rows) : std::vector<EncodedRows>{};
  if (!send_rows(rows)) co_return;
  send_error(request.req_id, wire::code::kSmartDepthExchanges, texts::kSmartDepthExchanges);
  if (options().no_stream) co_return;

  if (flooding) {
    std::uint64_t sent = 0;
    auto started = Clock::now();
    for (const auto& batch : flood) {
      if (!stream->active) break;
      if (!send_encoded(batch)) co_return;
      sent += batch.row_ends.size();
      co_await wait_writable();
      co_await yield();  // lets the writer and the other sessions run
    }
    // Done when the last row has been handed to the socket.
    asio::error_code ec;
    while (stream->active && !closed_ && (!pending_.empty() || !writing_.empty())) {
      co_await drain_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("flood done: conn %llu req %d: %llu rows in %.3f s (%.0f rows/s)\n",
                static_cast<unsigned long long>(id_), request.req_id, static_cast<unsigned long long>(sent),
                seconds, seconds > 0 ? static_cast<double>(sent) / seconds : 0.0);
    std::fflush(stdout);
    co_return;
  }

  // Rows at the configured rate, computed from the elapsed time so timer jitter does not matter.
  const double rate = options().rate;
  auto started = Clock::now();
  double sent = 0;
  std::uint64_t stream_rows = rows.size();
  bool reset_done = false;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  auto next_odd_round = started;
  bool odd_showing = true;
  while (stream->active && !closed_) {
    co_await sleep(*stream, kStreamTick);
    if (!stream->active || closed_) break;
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    double due = rate * elapsed;
    if (due - sent > rate || paused()) sent = due - rate * 0.1;  // a slow reader skips the backlog
    if (paused()) continue;
    rows.clear();
    book_ptr->take_traded(request.req_id, rows);
    while (sent + static_cast<double>(rows.size()) < due) book_ptr->step(request.req_id, rows);
    if (!send_rows(rows)) co_return;
    sent += static_cast<double>(rows.size());
    stream_rows += rows.size();
    if (options().odd_values && Clock::now() >= next_odd_round) {
      EncodedRows odd;
      for (const auto& frame : odd_depth_round(request.req_id, *market, odd_showing, server_version_)) {
        odd.bytes += frame;
        odd.row_ends.push_back(odd.bytes.size());
      }
      if (!send_encoded(odd)) co_return;
      odd_showing = !odd_showing;
      next_odd_round = Clock::now() + kOddRoundEvery;
    }
    if (options().halt_after_rows && stream_rows >= options().halt_after_rows && server_.take_halt()) {
      // TWS ends a halted request; the client has to ask again.
      send_error(request.req_id, wire::code::kDepthHalted, texts::kDepthHalted);
      cancel(depth_streams_, request.req_id);
      co_return;
    }
    if (options().reset_after_rows && stream_rows >= options().reset_after_rows && !reset_done) {
      reset_done = true;
      send_error(request.req_id, wire::code::kDepthReset, texts::kDepthReset);
      // The fresh book sits a dollar or more away, so any row of the old one left in a client's
      // book shows as a crossed or out-of-place level.
      const std::int64_t jump = std::max<std::int64_t>(100, market->bid / 50);
      market->bid += jump;
      market->ask += jump;
      book_ptr = std::make_unique<DepthBook>(*market, std::max(1, rows_per_side / 2), fractional);
      rows.clear();
      book_ptr->initial_rows(request.req_id, rows);
      if (!send_rows(rows)) co_return;
    }
    double tick_seconds = std::chrono::duration<double>(kStreamTick).count();
    if (uniform(market->rng) < tick_seconds / kNoticeEverySeconds) {
      send_error(request.req_id, wire::code::kSmartDepthExchanges, texts::kSmartDepthExchanges);
    }
    co_await wait_writable();
  }
}

asio::awaitable<void> Session::trade_stream(StreamPtr stream, wire::ReqTickByTickData request) {
  const double rate = options().trade_rate;
  if (rate <= 0) co_return;
  auto market = market_for(request.contract.symbol);
  bool fractional = server_version_ >= wire::since::kFractionalSize;
  std::exponential_distribution<double> gap(rate);
  std::uint64_t prints = 0;
  while (stream->active && !closed_) {
    auto wait = std::chrono::duration<double>(std::max(0.001, gap(market->rng)));
    co_await sleep(*stream, std::chrono::duration_cast<Clock::duration>(wait));
    if (!stream->active || closed_) break;
    if (paused()) continue;
    auto trade = next_trade(*market, request.req_id, fractional);
    if (options().odd_values && prints++ % kOddTradeEvery == 0) trade.price = 0.0;
    tape_for(request.contract.symbol).record(trade);
    send(trade);
    co_await wait_writable();
  }
}

}  // namespace gateway_sim
