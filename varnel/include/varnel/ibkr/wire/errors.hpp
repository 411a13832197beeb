#pragma once
// Telling TWS notices from errors: ERR_MSG carries both.
#include <cstdint>
#include <string>

#include "varnel/ibkr/wire/messages.hpp"
#include "varnel/result.hpp"

namespace varnel::ibkr::wire {

namespace code {
inline constexpr int kHistoricalData = 162;  // pacing violation, no permission, no data
inline constexpr int kInvalidRequest = 321;  // TWS could not validate the request
inline constexpr int kNoSecurityDefinition = 200;
inline constexpr int kClientIdInUse = 326;
inline constexpr int kMaxDepthRequests = 309;
inline constexpr int kDepthHalted = 316;
inline constexpr int kDepthReset = 317;
inline constexpr int kNotSubscribed = 354;
inline constexpr int kDepthNotSupported = 10092;
inline constexpr int kTickByTickFailed = 10189;
inline constexpr int kMaxTickByTickRequests = 10190;
inline constexpr int kSmartDepthExchanges = 2152;
inline constexpr int kConnectivityLost = 1100;
inline constexpr int kConnectivityRestoredDataLost = 1101;
inline constexpr int kConnectivityRestored = 1102;
inline constexpr int kMarketDataFarmBroken = 2103;
inline constexpr int kMarketDataFarmOk = 2104;
inline constexpr int kCompetingSession = 10197;
inline constexpr int kTooManyMessages = 100;
}  // namespace code

enum class ErrorClass {
  ClientIdInUse,      // 326 about the connection: the handshake is refused, the socket closes
  ConnectionNotice,   // any other message with reqId -1 (farm status, connectivity 1100-1102)
  RequestNotice,      // informational, about a request: 2100-2199, 10167, 10090, 317
  RequestError,       // everything else about a request; TWS ends that request
};

// 2100-2199, 10167, 10090 and 317 (clear the book, rows keep coming).
bool is_notice_code(int code);
// 1100, 1101, 1102: connectivity between TWS and IB.
bool is_system_code(int code);

ErrorClass classify(std::int32_t req_id, int code);
inline ErrorClass classify(const ErrorMessage& m) { return classify(m.req_id, m.code); }

// "TWS error 326: Unable to connect as ..." — the form client errors carry.
std::string describe(const ErrorMessage& m);
// The same as a failure of kind Tws with TWS's code.
Error tws_error(const ErrorMessage& m);

}  // namespace varnel::ibkr::wire
