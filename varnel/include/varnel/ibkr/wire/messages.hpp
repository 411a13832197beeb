#pragma once
// The TWS API messages the viewer exchanges, as plain structs, with encoders and decoders for both
// directions (the client encodes requests and decodes server messages; the simulator the reverse).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "varnel/ibkr/wire/fields.hpp"
#include "varnel/result.hpp"

namespace varnel::ibkr::wire {

// Client -> server message ids.
namespace outgoing {
inline constexpr int kReqContractData = 9;
inline constexpr int kReqMktDepth = 10;
inline constexpr int kCancelMktDepth = 11;
inline constexpr int kReqCurrentTime = 49;
inline constexpr int kStartApi = 71;
inline constexpr int kReqHistoricalTicks = 96;
inline constexpr int kReqTickByTickData = 97;
inline constexpr int kCancelTickByTickData = 98;
}  // namespace outgoing

// Server -> client message ids (a separate number space that overlaps the one above).
namespace incoming {
inline constexpr int kErrMsg = 4;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kMarketDepth = 12;
inline constexpr int kMarketDepthL2 = 13;
inline constexpr int kManagedAccts = 15;
inline constexpr int kCurrentTime = 49;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kHistoricalTicksLast = 98;
inline constexpr int kTickByTick = 99;
}  // namespace incoming

// Server versions at which the layouts used here change.
namespace since {
inline constexpr int kMdSizeMultiplier = 110;  // CONTRACT_DATA, until kSizeRules
inline constexpr int kAggGroup = 121;
inline constexpr int kUnderlyingInfo = 122;
inline constexpr int kMarketRules = 126;
inline constexpr int kHistoricalTicks = 130;
inline constexpr int kRealExpirationDate = 134;
inline constexpr int kTickByTick = 137;
inline constexpr int kTickByTickIgnoreSize = 140;
inline constexpr int kSmartDepth = 146;
inline constexpr int kMktDepthPrimaryExch = 149;
inline constexpr int kStockType = 152;
inline constexpr int kEncodeAscii7 = 153;  // \uXXXX escapes in error texts and long names
inline constexpr int kFractionalSize = 163;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kIssuerId = 176;
inline constexpr int kFundData = 179;
inline constexpr int kLastTradeDate = 182;
inline constexpr int kIneligibilityReasons = 186;
inline constexpr int kErrorTime = 194;
}  // namespace since

// ---------------------------------------------------------------- requests (client -> server)

// The contract fields embedded in requests. Unset optionals are written as empty fields.
struct Contract {
  std::optional<std::int32_t> con_id;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  std::optional<double> strike;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  std::optional<bool> include_expired;  // contract details; historical ticks (as 0 when unset)
  std::string sec_id_type;              // contract details only
  std::string sec_id;                   // contract details only
  std::string issuer_id;                // contract details only, from 176
  bool operator==(const Contract&) const = default;
};

// A US stock routed by SMART: the contract of every request the viewer makes.
Contract stock_contract(std::string symbol);

struct StartApi {
  std::int32_t client_id = 0;
  std::string optional_capabilities;
  bool operator==(const StartApi&) const = default;
};

struct ReqContractData {
  std::int32_t req_id = 0;
  Contract contract;
  bool operator==(const ReqContractData&) const = default;
};

struct ReqMktDepth {
  std::int32_t req_id = 0;
  Contract contract;
  std::int32_t num_rows = 0;
  bool is_smart_depth = true;
  std::string options;  // mktDepthOptions, empty
  bool operator==(const ReqMktDepth&) const = default;
};

struct CancelMktDepth {
  std::int32_t req_id = 0;
  bool is_smart_depth = true;
  bool operator==(const CancelMktDepth&) const = default;
};

struct ReqTickByTickData {
  std::int32_t req_id = 0;
  Contract contract;
  std::string tick_type = "AllLast";
  std::int32_t number_of_ticks = 0;  // > 0: TWS sends the last prints first (HISTORICAL_TICKS_LAST)
  bool ignore_size = false;
  bool operator==(const ReqTickByTickData&) const = default;
};

struct CancelTickByTickData {
  std::int32_t req_id = 0;
  bool operator==(const CancelTickByTickData&) const = default;
};

// Past prints (or quotes) of an interval: exactly one of the two times is given, as
// "yyyymmdd-hh:mm:ss" (UTC) or "yyyymmdd hh:mm:ss <time zone>". TRADES answers with
// HISTORICAL_TICKS_LAST, at most 1000 ticks (more when TWS completes the last second).
struct ReqHistoricalTicks {
  std::int32_t req_id = 0;
  Contract contract;
  std::string start_date_time;
  std::string end_date_time;
  std::int32_t number_of_ticks = 0;
  std::string what_to_show = "TRADES";
  bool use_rth = false;  // true: regular trading hours only
  bool ignore_size = false;
  std::string misc_options;  // "tag=value;" pairs, empty
  bool operator==(const ReqHistoricalTicks&) const = default;
};

// TWS's clock: the cheapest request there is, which tells a live TWS from a frozen one.
struct ReqCurrentTime {
  bool operator==(const ReqCurrentTime&) const = default;
};

// A client message id the decoder does not know.
struct UnknownRequest {
  std::int32_t id = 0;
  bool operator==(const UnknownRequest&) const = default;
};

using ClientMessage = std::variant<StartApi, ReqContractData, ReqMktDepth, CancelMktDepth,
                                   ReqTickByTickData, CancelTickByTickData, ReqCurrentTime,
                                   ReqHistoricalTicks, UnknownRequest>;

// ---------------------------------------------------------------- server -> client

struct NextValidId {
  std::int32_t order_id = 0;
  bool operator==(const NextValidId&) const = default;
};

struct ManagedAccounts {
  std::string accounts;  // comma-separated account codes
  bool operator==(const ManagedAccounts&) const = default;
};

// ERR_MSG: errors and notices alike (see errors.hpp for telling them apart).
struct ErrorMessage {
  std::int32_t req_id = -1;  // -1: about the connection
  std::int32_t code = 0;
  std::string message;                     // \u escapes decoded
  std::string advanced_order_reject_json;  // from 166
  std::int64_t error_time_ms = 0;          // from 194
  bool operator==(const ErrorMessage&) const = default;
};

struct TagValue {
  std::string tag;
  std::string value;
  bool operator==(const TagValue&) const = default;
};

// CONTRACT_DATA: one contract-details record of a request.
struct ContractData {
  std::int32_t req_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  std::string last_trade_date;  // from 182
  double strike = 0.0;
  std::string right;
  std::string exchange;
  std::string currency;
  std::string local_symbol;
  std::string market_name;
  std::string trading_class;
  std::int32_t con_id = 0;
  double min_tick = 0.0;
  std::int32_t md_size_multiplier = 0;  // 110 to 163
  std::string multiplier;
  std::string order_types;
  std::string valid_exchanges;
  std::int32_t price_magnifier = 0;
  std::int32_t under_con_id = 0;
  std::string long_name;  // \u escapes decoded
  std::string primary_exchange;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;
  std::string liquid_hours;
  std::string ev_rule;
  double ev_multiplier = 0.0;
  std::vector<TagValue> sec_id_list;
  std::int32_t agg_group = 0;           // from 121
  std::string under_symbol;             // from 122
  std::string under_sec_type;           // from 122
  std::string market_rule_ids;          // from 126
  std::string real_expiration_date;     // from 134
  std::string stock_type;               // from 152
  Decimal size_min_tick;                // 163 only
  Decimal min_size;                     // from 164
  Decimal size_increment;               // from 164
  Decimal suggested_size_increment;     // from 164
  std::vector<std::string> fund_fields;  // from 179, FUND contracts only: the 17 fund texts
  std::vector<TagValue> ineligibility_reasons;  // from 186: id, description
  bool operator==(const ContractData&) const = default;
};
inline constexpr int kFundFieldCount = 17;

struct ContractDataEnd {
  std::int32_t req_id = 0;
  bool operator==(const ContractDataEnd&) const = default;
};

// Row operation and side codes as TWS sends them.
namespace depth_op {
inline constexpr int kInsert = 0;
inline constexpr int kUpdate = 1;
inline constexpr int kDelete = 2;
}  // namespace depth_op
namespace depth_side {
inline constexpr int kAsk = 0;
inline constexpr int kBid = 1;
}  // namespace depth_side

// MARKET_DEPTH: a depth row without market maker.
struct MarketDepth {
  std::int32_t req_id = 0;
  std::int32_t position = 0;
  std::int32_t operation = 0;
  std::int32_t side = 0;
  double price = 0.0;
  Decimal size;
  bool operator==(const MarketDepth&) const = default;
};

// MARKET_DEPTH_L2: a level-2 row; for SMART depth the market maker is the exchange code.
struct MarketDepthL2 {
  std::int32_t req_id = 0;
  std::int32_t position = 0;
  std::string market_maker;
  std::int32_t operation = 0;
  std::int32_t side = 0;
  double price = 0.0;
  Decimal size;
  bool is_smart_depth = false;
  bool operator==(const MarketDepthL2&) const = default;
};

namespace tick_type {
inline constexpr int kNone = 0;
inline constexpr int kLast = 1;
inline constexpr int kAllLast = 2;
inline constexpr int kBidAsk = 3;
inline constexpr int kMidPoint = 4;
}  // namespace tick_type

// TICK_BY_TICK; which values are filled depends on tick_type.
struct TickByTick {
  std::int32_t req_id = 0;
  std::int32_t tick_type = 0;
  std::int64_t time = 0;  // seconds since the epoch, UTC
  // Last / AllLast
  double price = 0.0;
  Decimal size;
  std::int32_t attrib_mask = 0;  // bit 0 pastLimit, bit 1 unreported
  std::string exchange;
  std::string special_conditions;
  // BidAsk
  double bid_price = 0.0;
  double ask_price = 0.0;
  Decimal bid_size;
  Decimal ask_size;
  // MidPoint
  double mid_point = 0.0;
  bool operator==(const TickByTick&) const = default;
};

// One past print: whole seconds, so prints of one second keep their order only by position.
struct HistoricalTickLast {
  std::int64_t time = 0;  // seconds since the epoch, UTC
  std::int32_t mask = 0;  // bit 0 pastLimit, bit 1 unreported
  double price = 0.0;
  Decimal size;  // 0: a quote-only tick, not a print
  std::string exchange;
  std::string special_conditions;
  bool operator==(const HistoricalTickLast&) const = default;
};

// HISTORICAL_TICKS_LAST: past prints, oldest first, for REQ_HISTORICAL_TICKS (TRADES) or ahead of
// a tick-by-tick stream asked for with numberOfTicks > 0.
struct HistoricalTicksLast {
  std::int32_t req_id = 0;
  std::vector<HistoricalTickLast> ticks;
  bool done = false;  // the whole answer
  bool operator==(const HistoricalTicksLast&) const = default;
};

// The answer to REQ_CURRENT_TIME.
struct CurrentTime {
  std::int64_t time = 0;  // seconds since 1970-01-01 UTC, TWS's clock
  bool operator==(const CurrentTime&) const = default;
};

// A server message id the client does not handle: skip the frame.
struct Unknown {
  std::int32_t id = 0;
  bool operator==(const Unknown&) const = default;
};

using ServerMessage = std::variant<NextValidId, ManagedAccounts, ErrorMessage, ContractData,
                                   ContractDataEnd, MarketDepth, MarketDepthL2, TickByTick,
                                   CurrentTime, HistoricalTicksLast, Unknown>;

// ---------------------------------------------------------------- encoding and decoding

// Each encoder appends one complete frame (length prefix included) for the negotiated server
// version. On failure (a text with NUL, a request the version cannot carry) `out` is unchanged.
Status encode_to(std::string& out, const StartApi& m, int server_version);
Status encode_to(std::string& out, const ReqContractData& m, int server_version);
Status encode_to(std::string& out, const ReqMktDepth& m, int server_version);
Status encode_to(std::string& out, const CancelMktDepth& m, int server_version);
Status encode_to(std::string& out, const ReqTickByTickData& m, int server_version);
Status encode_to(std::string& out, const CancelTickByTickData& m, int server_version);
Status encode_to(std::string& out, const ReqCurrentTime& m, int server_version);
Status encode_to(std::string& out, const ReqHistoricalTicks& m, int server_version);

Status encode_to(std::string& out, const NextValidId& m, int server_version);
Status encode_to(std::string& out, const ManagedAccounts& m, int server_version);
Status encode_to(std::string& out, const ErrorMessage& m, int server_version);
Status encode_to(std::string& out, const ContractData& m, int server_version);
Status encode_to(std::string& out, const ContractDataEnd& m, int server_version);
Status encode_to(std::string& out, const MarketDepth& m, int server_version);
Status encode_to(std::string& out, const MarketDepthL2& m, int server_version);
Status encode_to(std::string& out, const TickByTick& m, int server_version);
Status encode_to(std::string& out, const CurrentTime& m, int server_version);
Status encode_to(std::string& out, const HistoricalTicksLast& m, int server_version);

// One message as a complete frame.
template <class Message>
Result<std::string> encode(const Message& m, int server_version) {
  std::string out;
  Status s = encode_to(out, m, server_version);
  if (!s) return Error{s.error()};
  return out;
}

// The message id (first field) of a payload.
Result<int> message_id(std::string_view payload);

// Decodes a server message payload (a frame without its length). Unknown ids give Unknown.
Result<ServerMessage> decode_server_message(std::string_view payload, int server_version);
// The same for a payload whose message id `fields` has read already, so that a caller that looks
// at the id first does not read it twice.
Result<ServerMessage> decode_server_message_fields(std::int32_t id, FieldReader& fields,
                                                   int server_version);
// The simulator's side: decodes a client request payload. Unknown ids give UnknownRequest.
Result<ClientMessage> decode_client_message(std::string_view payload, int server_version);

// Names for logs ("MARKET_DEPTH_L2"); "UNKNOWN" for ids not listed above.
std::string_view server_message_name(int id);
std::string_view client_message_name(int id);

}  // namespace varnel::ibkr::wire
