/*
 * Holds the message texts as compile-time views of string literals, so they need no allocation and
 * can be kept for the life of the program. Most are complete as they stand; those with {} are
 * format patterns whose arguments must be filled in before the text goes to a client. Clients may
 * match on the wording, so spacing and punctuation count as part of each text.
 */
#pragma once
// Error and notice texts as TWS sends them.
#include <string_view>

namespace gateway_sim::texts {

inline constexpr std::string_view kClientIdInUse =
    "Unable to connect as the client id is already in use. Retry with a unique client id.";
inline constexpr std::string_view kNoSecurityDefinition = "No security definition has been found for the request";
// The 3 is part of the literal and does not follow a limit set elsewhere.
inline constexpr std::string_view kMaxDepthRequests = "Max number (3) of market depth requests has been reached.";
inline constexpr std::string_view kDepthNotSupported =
    "Deep market data is not supported for this combination of security type/exchange";
inline constexpr std::string_view kMaxTickByTick = "Max number of tick-by-tick requests has been reached.";
inline constexpr std::string_view kTickByTickFailed = "Failed to request tick-by-tick data. Not allowed.";
// Ends at the colon without a placeholder, so an id has to be appended, not formatted in.
inline constexpr std::string_view kCantFindEid = "Can't find EId with tickerId:";
// depth_stream cancels the request right after sending this, so no more rows follow under it.
inline constexpr std::string_view kDepthHalted = "Market depth data has been HALTED. Please re-subscribe.";
// Unlike a halt, the request stays open. depth_stream sends this ahead of the new book's rows; in
// the opposite order a client would empty out the fresh levels.
inline constexpr std::string_view kDepthReset =
    "Market depth data has been RESET. Please empty deep book contents before applying any new entries.";
inline constexpr std::string_view kConnectivityLost = "Connectivity between IB and Trader Workstation has been lost.";
// Differs from kConnectivityRestored only in its ending, which tells a client whether its market
// data requests have to be made again.
inline constexpr std::string_view kConnectivityRestoredDataLost =
    "Connectivity between IB and Trader Workstation has been restored - data lost.";
inline constexpr std::string_view kConnectivityRestored =
    "Connectivity between IB and Trader Workstation has been restored - data maintained.";
inline constexpr std::string_view kMarketFarmOk = "Market data farm connection is OK:usfarm";
inline constexpr std::string_view kHmdsFarmOk = "HMDS data farm connection is OK:ushmds";
inline constexpr std::string_view kSecDefFarmOk = "Sec-def data farm connection is OK:secdefnj";
inline constexpr std::string_view kNotSubscribed = "Requested market data is not subscribed.";
inline constexpr std::string_view kCompetingSession = "No market data during competing live session";
// Names the same farm as kMarketFarmOk, so the two read as one connection failing and recovering.
inline constexpr std::string_view kMarketFarmBroken = "Market data farm connection is broken:usfarm";
// Takes two arguments in order: 50 and 53 give "max=50 rec=53 (1)". The final (1) is literal.
inline constexpr std::string_view kTooManyMessages = "Max rate of messages per second has been exceeded:max={} rec={} (1)";
// Goes out under the same code as kSmartDepthExchanges, so only the text separates them. Here the
// first Depth list is empty.
inline constexpr std::string_view kSmartDepthWithoutPermission =
    "Exchanges - Depth: ; Top: AMEX; BYX; PEARL; Need additional market data permissions - Depth: "
    "ARCA; BATS; EDGX; IEX; MEMX; NSDQ; NYSE; ";
// depth_stream sends this after the initial rows and repeats it at random while streaming, so it
// does not mark a new start.
inline constexpr std::string_view kSmartDepthExchanges =
    "Exchanges - Depth: ARCA; BATS; EDGX; IEX; MEMX; NSDQ; NYSE; Top: AMEX; BYX; PEARL; ";

// Historical data (162 for a pacing violation and for a missing permission; the exchange in the
// latter is the stock's listing exchange as IB names it: ISLAND for NASDAQ).
inline constexpr std::string_view kHistoryPacingViolation =
    "Historical Market Data Service error message:Historical data request pacing violation";
inline constexpr std::string_view kNoHistoryPermission =
    "Historical Market Data Service error message:No market data permissions for {} STK";
// 321 is TWS's answer to a request it cannot validate; the cause after the dash is the
// simulator's own wording.
inline constexpr std::string_view kInvalidRequest = "Error validating request.-'bZ' : cause - {}";

}  // namespace gateway_sim::texts
