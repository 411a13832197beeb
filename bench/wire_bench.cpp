// The wire layer's hot path: MARKET_DEPTH_L2 frames from socket-sized chunks into depth rows.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "summary.hpp"
#include "varnel/ibkr/past_prints.hpp"
#include "varnel/ibkr/wire.hpp"

namespace {

namespace wire = varnel::ibkr::wire;

constexpr std::size_t kRows = 200'000;
constexpr std::size_t kReadChunk = 64 * 1024;  // what one socket read typically returns

// A SMART depth stream as the gateway sends it: short exchange codes, cent prices, mostly round
// sizes with some odd and fractional ones.
const std::string& depth_stream_bytes() {
  static const std::string bytes = [] {
    static const char* kExchanges[] = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "MEMX", "BYX", "NYSE"};
    std::mt19937 rng(42);
    std::string out;
    for (std::size_t i = 0; i < kRows; ++i) {
      wire::MarketDepthL2 row;
      row.req_id = 2;
      row.position = static_cast<int>(rng() % 20);
      row.market_maker = kExchanges[rng() % 8];
      row.operation = static_cast<int>(rng() % 3);
      row.side = static_cast<int>(rng() % 2);
      row.price = static_cast<double>(18900 + rng() % 60) / 100.0;
      row.size = rng() % 10 == 0 ? 250.5 : static_cast<double>(100 * (1 + rng() % 30));
      row.is_smart_depth = true;
      (void)wire::encode_to(out, row, 193);
    }
    return out;
  }();
  return bytes;
}

// Feeds the stream to `reader` in socket-sized chunks; `on_frame` gets each whole frame and says
// whether it was a depth row. Reports rows per second and fails the run when any went missing.
template <class OnFrame>
void read_depth_stream(benchmark::State& state, OnFrame on_frame) {
  const std::string& bytes = depth_stream_bytes();
  wire::FrameReader reader;
  std::int64_t rows = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += kReadChunk) {
      reader.feed(std::string_view(bytes).substr(at, kReadChunk));
      for (;;) {
        auto frame = reader.next();
        if (!frame.ok() || !frame.value()) break;
        if (on_frame(*frame.value())) ++rows;
      }
    }
  }
  if (rows != static_cast<std::int64_t>(kRows * state.iterations())) state.SkipWithError("rows lost");
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_WireDecodeDepthRows(benchmark::State& state) {
  double checksum = 0;
  read_depth_stream(state, [&](std::string_view frame) {
    auto message = wire::decode_server_message(frame, 193);
    auto* row = message.ok() ? std::get_if<wire::MarketDepthL2>(&message.value()) : nullptr;
    if (row) checksum += row->price + static_cast<double>(row->market_maker.size());
    return row != nullptr;
  });
  benchmark::DoNotOptimize(checksum);
}
BENCHMARK(BM_WireDecodeDepthRows)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The floor under decoding: the same frames split into their fields, none of them converted.
void BM_WireSplitDepthRows(benchmark::State& state) {
  constexpr std::size_t kDepthL2Fields = 10;  // msgId .. isSmartDepth at version 193
  std::size_t checksum = 0;
  read_depth_stream(state, [&](std::string_view rest) {
    std::array<std::string_view, kDepthL2Fields> fields;
    std::size_t n = 0;
    while (n < fields.size()) {
      const void* nul = std::memchr(rest.data(), '\0', rest.size());
      if (nul == nullptr) break;
      const auto len = static_cast<std::size_t>(static_cast<const char*>(nul) - rest.data());
      fields[n++] = rest.substr(0, len);
      rest.remove_prefix(len + 1);
    }
    if (n == fields.size()) checksum += fields[4].size() + fields[7].size();
    return n == fields.size();
  });
  benchmark::DoNotOptimize(checksum);
}
BENCHMARK(BM_WireSplitDepthRows)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The simulator's side: depth rows into frames.
void BM_WireEncodeDepthRows(benchmark::State& state) {
  wire::MarketDepthL2 row{2, 3, "ARCA", wire::depth_op::kUpdate, wire::depth_side::kBid, 189.25, 300.0, true};
  std::string out;
  out.reserve(kRows * 48);
  std::int64_t rows = 0;
  for (auto _ : state) {
    out.clear();
    for (std::size_t i = 0; i < kRows; ++i) {
      row.position = static_cast<int>(i % 20);
      (void)wire::encode_to(out, row, 193);
    }
    rows += kRows;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WireEncodeDepthRows)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The past prints' part of a backfill: one HISTORICAL_TICKS_LAST of 1000 prints, from its bytes
// in socket-sized chunks to the prints a tape takes (quote-only ticks left out).
void BM_WireDecodePastPrints(benchmark::State& state) {
  static const std::string bytes = [] {
    static const char* kTape[] = {"NASDAQ", "ARCA", "NYSE", "BATS", "IEX", "EDGX", "MEMX", "FINRA"};
    std::mt19937 rng(7);
    wire::HistoricalTicksLast answer;
    answer.req_id = 3;
    answer.done = true;
    for (int i = 0; i < 1000; ++i) {
      const bool odd_lot = rng() % 4 == 0;
      answer.ticks.push_back({1736951109 + i / 5, odd_lot ? 2 : 0, static_cast<double>(18900 + rng() % 60) / 100.0,
                              odd_lot ? static_cast<double>(1 + rng() % 99) : static_cast<double>(100 * (1 + rng() % 5)),
                              kTape[rng() % 8], odd_lot ? "I" : ""});
    }
    std::string out;
    (void)wire::encode_to(out, answer, 193);
    return out;
  }();
  std::size_t prints = 0;
  wire::FrameReader reader;  // the connection's, kept between answers
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += kReadChunk) reader.feed(std::string_view(bytes).substr(at, kReadChunk));
    auto frame = reader.next();
    auto message = frame.ok() && frame.value() ? wire::decode_server_message(*frame.value(), 193)
                                               : varnel::Result<wire::ServerMessage>(varnel::Error{"no frame"});
    auto* answer = message.ok() ? std::get_if<wire::HistoricalTicksLast>(&message.value()) : nullptr;
    if (!answer) {
      state.SkipWithError("the answer did not decode");
      break;
    }
    std::vector<varnel::ibkr::PastPrint> tape;
    tape.reserve(answer->ticks.size());
    for (const auto& tick : answer->ticks) {
      if (auto print = varnel::ibkr::past_print(tick)) tape.push_back(std::move(*print));
    }
    prints += tape.size();
    benchmark::DoNotOptimize(tape.data());
  }
  if (prints != 1000 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("prints lost");
}
BENCHMARK(BM_WireDecodePastPrints)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

const bool kFigures =
    varnel::bench::counter_figure("BM_WireDecodeDepthRows", "rows_per_s", "wire_decode_rows_per_s", "rows/s") &&
    varnel::bench::counter_figure("BM_WireEncodeDepthRows", "rows_per_s", "wire_encode_rows_per_s", "rows/s") &&
    varnel::bench::counter_figure("BM_WireSplitDepthRows", "rows_per_s", "decode_floor_rows_per_s", "rows/s") &&
    varnel::bench::time_figure("BM_WireDecodePastPrints", "wire_decode_us_1000_past_prints", "us", 1e6);

}  // namespace
