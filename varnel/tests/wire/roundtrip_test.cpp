// What one side encodes, the other side decodes unchanged, at every version layout the viewer meets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "varnel/ibkr/wire.hpp"

namespace varnel::ibkr::wire {
namespace {

// The samples below ask the since constants which fields each of these versions carries, so a new
// version here needs no new sample.
constexpr int kVersions[] = {146, 163, 176, 193};

// The round trip compares whole structs, so a field may be set only at versions that carry it. One
// set too early would come back empty and fail the comparison.
ContractData sample_details(int sv) {
  ContractData m;
  m.req_id = 7;
  m.symbol = "AAPL";
  m.sec_type = "STK";
  m.strike = 0.0;
  m.exchange = "SMART";
  m.currency = "USD";
  m.local_symbol = "AAPL";
  m.market_name = "NMS";
  m.trading_class = "NMS";
  m.con_id = 265598;
  m.min_tick = 0.01;
  m.order_types = "LMT,MKT";
  m.valid_exchanges = "SMART,NASDAQ,ARCA";
  m.price_magnifier = 1;
  m.long_name = "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale \xf0\x9f\x93\x88";  // é and U+1F4C8
  m.primary_exchange = "NASDAQ";
  m.industry = "Technology";
  m.category = "Computers";
  m.subcategory = "Computers";
  m.time_zone_id = "US/Eastern";
  m.trading_hours = "20250115:0400-20250115:2000";
  m.liquid_hours = "20250115:0930-20250115:1600";
  m.sec_id_list = {{"ISIN", "US0378331005"}, {"CUSIP", "037833100"}};
  m.agg_group = 1;
  m.market_rule_ids = "26";
  if (sv >= since::kStockType) m.stock_type = "COMMON";
  // Fields that exist only in some layouts.
  if (sv < since::kSizeRules) m.md_size_multiplier = 1;
  // This is an equality on purpose: of the tested versions only this one carries the field, and
  // from kSizeRules on the three sizes below take its place.
  if (sv == since::kFractionalSize) m.size_min_tick = 0.0001;
  if (sv >= since::kSizeRules) {
    m.min_size = 0.0001;
    m.size_increment = 0.0001;
    m.suggested_size_increment = 100;
  }
  if (sv >= since::kLastTradeDate) m.last_trade_date = "20250117";
  if (sv >= since::kIneligibilityReasons) m.ineligibility_reasons = {{"1", "not eligible"}};
  return m;
}

std::vector<ServerMessage> server_samples(int sv) {
  // Each of the three ticks fills only the fields of its own type. The others stay at their
  // defaults, which is also what the decoder has to leave in them.
  TickByTick trade;
  trade.req_id = 9;
  trade.tick_type = tick_type::kAllLast;
  trade.time = 1736951109;
  trade.price = 189.25;
  trade.size = 100;
  trade.attrib_mask = 2;
  trade.exchange = "NASDAQ";
  trade.special_conditions = "I";
  TickByTick quote;
  quote.req_id = 9;
  quote.tick_type = tick_type::kBidAsk;
  quote.time = 1736951110;
  quote.bid_price = 189.24;
  quote.ask_price = 189.26;
  quote.bid_size = 300;
  quote.ask_size = 200;
  quote.attrib_mask = 1;
  TickByTick mid;
  mid.tick_type = tick_type::kMidPoint;
  mid.time = 1;
  mid.mid_point = 189.25;
  ErrorMessage notice{-1, 2104, "Market data farm connection is OK:usfarm", "", 0};
  ErrorMessage escaped{7, 200, "Aucune d\xc3\xa9" "finition", "", 0};
  // Older layouts have no place for this text. The accented letter checks that escaping and
  // decoding cover this field as well as the message.
  if (sv >= since::kAdvancedOrderReject) escaped.advanced_order_reject_json = "{\"k\":\"\xc3\xa9\"}";
  // Versions before kFractionalSize get a whole number, because half a share could not come back
  // unchanged from them.
  double size = sv >= since::kFractionalSize ? 250.5 : 250;
  // The samples include edge values: a deleted row with size 0, an unset size, very large and very
  // small prices, a tick without an exchange, and an empty tick list that is not done.
  return {NextValidId{4711},
          ManagedAccounts{"DU1111111,DU2222222"},
          notice,
          escaped,
          sample_details(sv),
          ContractDataEnd{7},
          MarketDepth{8, 3, depth_op::kDelete, depth_side::kBid, 189.1, 0},
          MarketDepthL2{8, 1, "ARCA", depth_op::kInsert, depth_side::kBid, 189.25, size, true},
          MarketDepthL2{8, 0, "IEX", depth_op::kUpdate, depth_side::kAsk, 1e7, Decimal{}, true},
          MarketDepthL2{8, 0, "NSDQ", depth_op::kUpdate, depth_side::kAsk, 0.0001, 1, true},
          trade,
          quote,
          mid,
          CurrentTime{1736951110},
          HistoricalTicksLast{3,
                              {{1736951109, 0, 189.25, 100, "NASDAQ", ""},
                               {1736951109, 2, 189.26, size, "FINRA", "I"},
                               {1736951110, 3, 1e-4, 0, "", "T;4"}},
                              true},
          HistoricalTicksLast{4, {}, false}};
}

// The payload of the one frame that encoding `message` at `sv` gives. `Unencodable` is the
// alternative that stands for messages nobody encodes.
template <class Unencodable, class Message>
Result<std::string> one_frame(const Message& message, int sv) {
  // The choice must be made at compile time, as visit instantiates the lambda for each alternative
  // and encode would otherwise be needed for the unencodable one too. The written return type lets
  // both branches return the same Result.
  auto bytes = std::visit([&](const auto& m) -> Result<std::string> {
    if constexpr (std::is_same_v<std::decay_t<decltype(m)>, Unencodable>) return Error{"not encodable"};
    else return encode(m, sv);
  }, message);
  if (!bytes.ok()) return bytes;
  FrameReader reader;
  reader.feed(bytes.value());
  auto frame = reader.next();
  // An encoder that wrote a wrong length would show up here, since the reader would still be
  // waiting for bytes or report an error.
  if (!frame.ok() || !frame.value()) return Error{"no whole frame"};
  // The payload is copied out because the reader and its buffer end with this function.
  return std::string(*frame.value());
}

TEST(WireRoundTrip, ServerMessagesDecodeAsEncodedAtEveryLayout) {
  for (int sv : kVersions) {
    for (const auto& message : server_samples(sv)) {
      // The trace names the version and the alternative, as the comparison alone would not tell
      // which pass of the loops failed.
      SCOPED_TRACE("version " + std::to_string(sv) + ", variant index " + std::to_string(message.index()));
      const auto payload = one_frame<Unknown>(message, sv);
      ASSERT_TRUE(payload.ok()) << payload.error();
      auto decoded = decode_server_message(payload.value(), sv);
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      // Comparing the variants checks the kind of message as well as its fields.
      EXPECT_EQ(decoded.value(), message);
    }
  }
}

TEST(WireRoundTrip, NonAsciiTravelsAsEscapesFrom153) {
  auto bytes = encode(ErrorMessage{7, 200, "d\xc3\xa9" "j\xc3\xa0 \xf0\x9f\x93\x88", "", 0}, 193);
  ASSERT_TRUE(bytes.ok());
  // The search runs over the raw bytes, so it shows what was sent, not what a decoder makes of it.
  // U+1F4C8 minus 0x10000 is 0xF4C8; its upper bits 0x3D and lower ten bits 0xC8 give d83d and
  // dcc8.
  EXPECT_NE(bytes.value().find("d\\u00e9j\\u00e0 \\ud83d\\udcc8"), std::string::npos);
}

TEST(WireRoundTrip, DoublesReadBackExactly) {
  // 0.1 + 0.2 needs 17 significant digits to read back exactly, and 5e-324 is the smallest
  // positive double. The comparison below is exact, so too few digits or a lost subnormal fails.
  const double values[] = {189.25, 190.0, 0.01, 1e-4, 1e7, 123456.789, 0.1 + 0.2, -3.5, 5e-324,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    auto text = format_double(v);
    auto back = parse_double(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back.value(), v) << text;
  }
  // Whole numbers keep their ".0".
  EXPECT_EQ(format_double(190.0), "190.0");
  EXPECT_EQ(format_double(189.25), "189.25");
  EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_TRUE(std::isnan(parse_double(format_double(std::nan(""))).value()));
}

std::vector<ClientMessage> client_samples() {
  // This contract fills the optional fields, so that as_carried has something to remove wherever a
  // request does not carry them.
  Contract full = stock_contract("BRK B");
  full.con_id = 72063691;
  full.strike = 0.5;
  full.primary_exchange = "NYSE";
  // False is not the same as unset here: the details request brings it back as false, while other
  // requests lose it.
  full.include_expired = false;
  full.sec_id_type = "ISIN";
  full.sec_id = "US0846707026";
  full.issuer_id = "e123";
  return {StartApi{1100, ""},
          ReqContractData{1, stock_contract("AAPL")},
          ReqContractData{4, full},
          ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""},
          ReqMktDepth{5, stock_contract("MSFT"), 25, true, "tag=value;"},
          CancelMktDepth{2, true},
          ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 0, false},
          ReqTickByTickData{6, stock_contract("AAPL"), "Last", 10, true},
          CancelTickByTickData{3},
          ReqCurrentTime{},
          ReqHistoricalTicks{7, stock_contract("AAPL"), "", "20250115-14:25:09", 1000, "TRADES", false, false, ""},
          ReqHistoricalTicks{8, full, "20250115 09:20:00 US/Eastern", "", 250, "BID_ASK", true, true, "a=b;"}};
}

// Fields a version does not carry come back empty.
ClientMessage as_carried(ClientMessage m, int sv) {
  // The flags tell which request the contract belongs to, as each carries a different part of it.
  // The lambda also looks at m itself, because historical ticks treat include_expired in their own
  // way.
  auto strip = [&](Contract& c, bool depth, bool details) {
    if (depth && sv < since::kMktDepthPrimaryExch) c.primary_exchange.clear();
    if (details && sv < since::kIssuerId) c.issuer_id.clear();
    if (!details) {
      // Historical ticks bring back only true; false and unset both return as unset. So the false
      // in the full contract is cleared there, and the other requests clear any value.
      if (!std::holds_alternative<ReqHistoricalTicks>(m) || c.include_expired != true) c.include_expired.reset();
      c.sec_id_type.clear();
      c.sec_id.clear();
      c.issuer_id.clear();
    }
  };
  // At most one of these matches, and a message without a contract is returned as it came.
  if (auto* r = std::get_if<ReqContractData>(&m)) strip(r->contract, false, true);
  if (auto* r = std::get_if<ReqMktDepth>(&m)) strip(r->contract, true, false);
  if (auto* r = std::get_if<ReqTickByTickData>(&m)) strip(r->contract, false, false);
  if (auto* r = std::get_if<ReqHistoricalTicks>(&m)) strip(r->contract, false, false);
  return m;
}

TEST(WireRoundTrip, ClientRequestsDecodeAsEncodedAtEveryLayout) {
  for (int sv : kVersions) {
    for (const auto& message : client_samples()) {
      SCOPED_TRACE("version " + std::to_string(sv) + ", variant index " + std::to_string(message.index()));
      const auto payload = one_frame<UnknownRequest>(message, sv);
      ASSERT_TRUE(payload.ok()) << payload.error();
      auto decoded = decode_client_message(payload.value(), sv);
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      // The comparison is with what the version can carry, not with the message as it was built.
      EXPECT_EQ(decoded.value(), as_carried(message, sv));
    }
  }
}

// The bytes that tell a live TWS from a frozen one: "49\0 1\0", answered with TWS's clock.
TEST(WireRoundTrip, CurrentTimeRequestAndAnswer) {
  // The length 5 counts "49\0" and "1\0". The size of 9 must be given because the literal starts
  // with a NUL, and without it the string would be empty.
  EXPECT_EQ(encode(ReqCurrentTime{}, 193).value(), std::string("\0\0\0\x05" "49\0" "1\0", 9));
  auto answer = decode_server_message(std::string("49\0" "1\0" "1736951110\0", 16), 193);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), ServerMessage{CurrentTime{1736951110}});
}

TEST(WireRoundTrip, VersionGatesInRequests) {
  // primaryExch joins the depth request at 149, issuerId the details request at 176.
  Contract c = stock_contract("AAPL");
  // The contract leaves the new field empty, so the field costs only its NUL: exactly one byte
  // more at the version that adds it.
  EXPECT_EQ(encode(ReqMktDepth{2, c, 10, true, ""}, 148).value().size() + 1,
            encode(ReqMktDepth{2, c, 10, true, ""}, 149).value().size());
  EXPECT_EQ(encode(ReqContractData{1, c}, 175).value().size() + 1,
            encode(ReqContractData{1, c}, 176).value().size());
  // Versions that cannot carry a request refuse it instead of sending a wrong layout.
  EXPECT_FALSE(encode(ReqMktDepth{2, c, 10, true, ""}, 145).ok());
  // At 136 there is no layout for tick-by-tick requests, so the encoder reports an error.
  EXPECT_FALSE(encode(ReqTickByTickData{3, c, "AllLast", 0, false}, 136).ok());
}

}  // namespace
}  // namespace varnel::ibkr::wire
