#include "odd_values.hpp"

#include <algorithm>
#include <string_view>

#include "varnel/ibkr/wire.hpp"

namespace gateway_sim {

namespace wire = varnel::ibkr::wire;

const char* const kEscapeMarketMaker = "\x1b[2J\x1b[31mRED\x1b[0m";

std::string long_market_maker() {
  std::string name = "LONGMM";
  while (name.size() < 300) name += static_cast<char>('A' + name.size() % 26);
  return name;
}

namespace {

// Java's forms of the odd values, as TWS writes them.
constexpr std::string_view kUnset = "1.7976931348623157E308";

// A MARKET_DEPTH_L2 frame whose price is written as the given text.
std::string l2_frame(std::int32_t req_id, std::int32_t position, std::string_view market_maker,
                     int operation, int side, std::string_view price, std::string_view size,
                     int server_version) {
  std::string out;
  wire::FrameWriter w(out);
  w.int64(wire::incoming::kMarketDepthL2)
      .int64(1)
      .int64(req_id)
      .int64(position)
      .text(market_maker)
      .int64(operation)
      .int64(side)
      .text(price)
      .text(size);
  if (server_version >= wire::since::kSmartDepth) w.boolean(true);
  (void)w.finish();
  return out;
}

std::string price_text(std::int64_t ticks) { return wire::format_double(to_price(ticks)); }

}  // namespace

std::vector<std::string> odd_depth_round(std::int32_t req_id, const Market& market, bool showing,
                                         int server_version) {
  namespace op = wire::depth_op;
  namespace side = wire::depth_side;
  const auto row = [&](std::int32_t position, std::string_view maker, int operation, int on,
                       std::string_view price, std::string_view size) {
    return l2_frame(req_id, position, maker, operation, on, price, size, server_version);
  };
  if (!showing) {
    return {row(kOddRowPosition, kEscapeMarketMaker, op::kDelete, side::kBid, "0.0", "0"),
            row(kOddRowPosition, long_market_maker(), op::kDelete, side::kAsk, kUnset, "0")};
  }
  return {
      row(0, "ARCA", op::kUpdate, side::kBid, kUnset, "500"),
      row(0, "NSDQ", op::kUpdate, side::kAsk, "0.0", "100"),
      row(0, "NSDQ", op::kUpdate, side::kAsk, "-1.0", "100"),
      row(0, kEscapeMarketMaker, op::kUpdate, side::kBid, "Infinity", "100"),
      row(1, "IEX", op::kUpdate, side::kBid, "NaN", "100"),
      row(1, "BATS", op::kUpdate, side::kAsk, "-Infinity", "100"),
      row(kOddRowPosition, kEscapeMarketMaker, op::kInsert, side::kBid,
          price_text(std::max<std::int64_t>(1, market.bid - kOddRowTicksBehind)), "100"),
      row(kOddRowPosition, long_market_maker(), op::kInsert, side::kAsk,
          price_text(market.ask + kOddRowTicksBehind), "200"),
  };
}

}  // namespace gateway_sim
