// Serving a recording (--replay): the recorded contract details, depth rows and trades, with the
// client's request ids, at the recorded pace divided by --speed.
#include <chrono>

#include "log.hpp"
#include "replay.hpp"
#include "server.hpp"
#include "session.hpp"
#include "tws_texts.hpp"

namespace gateway_sim {

namespace wire = varnel::ibkr::wire;
using Clock = std::chrono::steady_clock;

namespace {
// Replayed frames go to the writer in pieces of about this size, as a flood's do.
constexpr std::size_t kReplayBatchBytes = 64 << 10;
constexpr const char* kDepthResetText =
    "Market depth data has been RESET. Please empty deep book contents before applying any new entries.";

bool ends_details(std::string_view payload) {
  auto id = wire::message_id(payload);
  return id && (id.value() == wire::incoming::kContractDataEnd || id.value() == wire::incoming::kErrMsg);
}
}  // namespace

bool Session::known(const std::string& symbol) const {
  if (options().is_unknown(symbol)) return false;
  return !server_.replay() || server_.replay()->serves(symbol);
}

void Session::replay_contract_details(const wire::ReqContractData& r) {
  const auto& source = *server_.replay();
  if (!known(r.contract.symbol) || (!r.contract.sec_type.empty() && r.contract.sec_type != "STK")) {
    return send_error(r.req_id, wire::code::kNoSecurityDefinition, texts::kNoSecurityDefinition);
  }
  std::string frames;
  bool ended = false;
  for (const auto& record : source.details()) {
    if (!varnel::recording::append_replayed(frames, record.payload, source.header().server_version,
                                            server_version_, r.req_id)) {
      continue;
    }
    ended = ended || ends_details(record.payload);
  }
  send_raw(frames);
  if (!ended) send(wire::ContractDataEnd{r.req_id});  // a recording cut inside its details
}

// Hands a batch to the writer, up to --drop-after-rows; false once the connection is to be dropped.
bool Session::send_replayed(EncodedRows& batch) {
  if (closed_ || closing_) return false;
  if (frozen_) return true;  // a frozen TWS sends nothing
  std::size_t rows = batch.row_ends.size();
  bool drop = false;
  if (const auto limit = options().drop_after_rows; limit && rows > 0 && depth_rows_sent_ + rows >= limit) {
    rows = static_cast<std::size_t>(limit > depth_rows_sent_ ? limit - depth_rows_sent_ : 0);
    drop = true;
  }
  pending_.append(batch.bytes, 0, drop ? (rows == 0 ? 0 : batch.row_ends[rows - 1]) : batch.bytes.size());
  depth_rows_sent_ += rows;
  batch.bytes.clear();
  batch.row_ends.clear();
  write_signal_.cancel();
  if (drop) close_after_flush(fmt::format("--drop-after-rows {}", options().drop_after_rows));
  return !drop;
}

// Depth and trades share the session's replay clock, so a viewer sees them in their recorded
// order. Records already due go out together; at --speed 0 nothing waits but the socket.
asio::awaitable<void> Session::replay_stream(StreamPtr stream, bool depth, std::int32_t req_id) {
  const auto& source = *server_.replay();
  const auto& records = depth ? source.depth() : source.trades();
  if (records.empty()) co_return;  // nothing recorded: a quiet stream
  const double speed = options().replay_speed;
  const int recorded_version = source.header().server_version;
  if (!replay_started_) replay_started_ = Clock::now();
  const auto origin = *replay_started_;
  auto due_at = [&](double recorded_ns) {
    return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::nano>(recorded_ns / speed));
  };
  auto live = [&] { return stream->active && !closed_ && !closing_; };
  asio::error_code ec;
  EncodedRows batch;
  for (std::uint64_t round = 0;; ++round) {
    const double round_ns = static_cast<double>(round) * static_cast<double>(source.cycle_ns());
    if (round > 0 && depth) {
      (void)wire::encode_to(batch.bytes, wire::ErrorMessage{req_id, wire::code::kDepthReset, kDepthResetText, "", 0},
                            server_version_);
    }
    for (const auto& record : records) {
      if (!live()) co_return;
      if (speed > 0) {
        const auto due = due_at(static_cast<double>(record.time_ns - source.first_ns()) + round_ns);
        if (due > Clock::now()) {
          if (!send_replayed(batch)) co_return;
          co_await wait_writable();  // a client that reads slower than the recording plays
          if (!live()) co_return;
          stream->timer.expires_at(due);
          co_await stream->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          if (!live()) co_return;
        }
      }
      if (!varnel::recording::append_replayed(batch.bytes, record.payload, recorded_version, server_version_,
                                              req_id)) {
        continue;
      }
      if (depth && is_depth_row(record.payload)) batch.row_ends.push_back(batch.bytes.size());
      if (batch.bytes.size() >= kReplayBatchBytes) {
        if (!send_replayed(batch)) co_return;
        co_await wait_writable();
        co_await yield();
      }
    }
    if (!send_replayed(batch)) co_return;
    // Without --loop the stream stays open and quiet: a viewer keeps the final book.
    if (!options().replay_loop) co_return;
    if (speed > 0) {
      stream->timer.expires_at(due_at(round_ns + static_cast<double>(source.cycle_ns())));
      co_await stream->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await wait_writable();
      co_await yield();
    }
    if (!live()) co_return;
    if (depth) log("{}: replay of request {} starts over", tag(), req_id);
  }
}

}  // namespace gateway_sim
