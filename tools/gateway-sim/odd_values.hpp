#pragma once
// --odd-values: values a client must survive, mixed into the simulated streams. Prices no stock can
// have (TWS's unset value, zero, negative, infinite, NaN), written as TWS writes them; a market
// maker holding an escape sequence and one of 300 characters on real rows; deletes carrying odd
// prices; trade prints at price 0.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "market.hpp"

namespace gateway_sim {

// The extra rows sit here, far past the simulated book's rows, which they never touch, and this
// many ticks behind the best prices: still among the levels shown, and far enough that the market
// does not reach them before they go.
inline constexpr std::int32_t kOddRowPosition = 1000;
inline constexpr std::int64_t kOddRowTicksBehind = 3;
// A round of odd rows is sent this often; the extra rows stay for one round.
inline constexpr std::chrono::milliseconds kOddRoundEvery{1000};
// Every this many trade prints, one is at price 0 (the first one too).
inline constexpr std::uint64_t kOddTradeEvery = 10;

extern const char* const kEscapeMarketMaker;
std::string long_market_maker();  // 300 characters

// One round of MARKET_DEPTH_L2 frames, one per row. A showing round sends odd-priced updates of
// the top rows (which a client must drop, keeping the rows it has) and inserts the two extra
// rows; the next round deletes them, each delete carrying an
// odd price (which a client must apply all the same).
std::vector<std::string> odd_depth_round(std::int32_t req_id, const Market& market, bool showing,
                                         int server_version);

}  // namespace gateway_sim
