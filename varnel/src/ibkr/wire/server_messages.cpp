// Server messages: encoded by the simulator, decoded by the client.
#include <fmt/format.h>

#include "internal.hpp"

namespace varnel::ibkr::wire {

namespace {

// Non-ASCII texts travel as \uXXXX escapes from 153 on.
std::string escaped_for(std::string_view text, int sv) {
  return sv >= since::kEncodeAscii7 ? encode_unicode_escapes(text) : std::string(text);
}

}  // namespace

Result<int> message_id(std::string_view payload) {
  FieldReader r(payload, "message");
  std::int32_t id = r.int32("msgId");
  if (r.failed()) return Error{r.error()};
  return id;
}

Status encode_to(std::string& out, const NextValidId& m, int) {
  return FrameWriter(out).int64(incoming::kNextValidId).int64(1).int64(m.order_id).finish();
}

Status encode_to(std::string& out, const ManagedAccounts& m, int) {
  return FrameWriter(out).int64(incoming::kManagedAccts).int64(1).text(m.accounts, "accounts").finish();
}

Status encode_to(std::string& out, const ErrorMessage& m, int sv) {
  FrameWriter w(out);
  w.int64(incoming::kErrMsg);
  if (sv < since::kErrorTime) w.int64(2);
  w.int64(m.req_id).int64(m.code).text(escaped_for(m.message, sv), "error message");
  if (sv >= since::kAdvancedOrderReject) {
    w.text(escaped_for(m.advanced_order_reject_json, sv), "advanced order reject");
  }
  if (sv >= since::kErrorTime) w.int64(m.error_time_ms);
  return w.finish();
}

Status encode_to(std::string& out, const CurrentTime& m, int) {
  return FrameWriter(out).int64(incoming::kCurrentTime).int64(1).int64(m.time).finish();
}

Status encode_to(std::string& out, const ContractDataEnd& m, int) {
  return FrameWriter(out).int64(incoming::kContractDataEnd).int64(1).int64(m.req_id).finish();
}

Status encode_to(std::string& out, const MarketDepth& m, int) {
  return FrameWriter(out)
      .int64(incoming::kMarketDepth)
      .int64(1)
      .int64(m.req_id)
      .int64(m.position)
      .int64(m.operation)
      .int64(m.side)
      .float64(m.price)
      .decimal(m.size)
      .finish();
}

Status encode_to(std::string& out, const MarketDepthL2& m, int sv) {
  FrameWriter w(out);
  w.int64(incoming::kMarketDepthL2)
      .int64(1)
      .int64(m.req_id)
      .int64(m.position)
      .text(m.market_maker, "market maker")
      .int64(m.operation)
      .int64(m.side)
      .float64(m.price)
      .decimal(m.size);
  if (sv >= since::kSmartDepth) w.boolean(m.is_smart_depth);
  return w.finish();
}

Status encode_to(std::string& out, const TickByTick& m, int) {
  FrameWriter w(out);
  w.int64(incoming::kTickByTick).int64(m.req_id).int64(m.tick_type).int64(m.time);
  switch (m.tick_type) {
    case tick_type::kLast:
    case tick_type::kAllLast:
      w.float64(m.price)
          .decimal(m.size)
          .int64(m.attrib_mask)
          .text(m.exchange, "exchange")
          .text(m.special_conditions, "special conditions");
      break;
    case tick_type::kBidAsk:
      w.float64(m.bid_price).float64(m.ask_price).decimal(m.bid_size).decimal(m.ask_size).int64(m.attrib_mask);
      break;
    case tick_type::kMidPoint:
      w.float64(m.mid_point);
      break;
    default:
      break;
  }
  return w.finish();
}

Status encode_to(std::string& out, const HistoricalTicksLast& m, int) {
  FrameWriter w(out);
  w.int64(incoming::kHistoricalTicksLast).int64(m.req_id).int64(static_cast<std::int64_t>(m.ticks.size()));
  for (const auto& t : m.ticks) {
    w.int64(t.time)
        .int64(t.mask)
        .float64(t.price)
        .decimal(t.size)
        .text(t.exchange, "exchange")
        .text(t.special_conditions, "special conditions");
  }
  return w.boolean(m.done).finish();
}

std::string_view server_message_name(int id) {
  switch (id) {
    case incoming::kErrMsg: return "ERR_MSG";
    case incoming::kNextValidId: return "NEXT_VALID_ID";
    case incoming::kContractData: return "CONTRACT_DATA";
    case incoming::kMarketDepth: return "MARKET_DEPTH";
    case incoming::kMarketDepthL2: return "MARKET_DEPTH_L2";
    case incoming::kManagedAccts: return "MANAGED_ACCTS";
    case incoming::kContractDataEnd: return "CONTRACT_DATA_END";
    case incoming::kTickByTick: return "TICK_BY_TICK";
    case incoming::kCurrentTime: return "CURRENT_TIME";
    case incoming::kHistoricalTicksLast: return "HISTORICAL_TICKS_LAST";
    default: return "UNKNOWN";
  }
}

namespace {

// One decoder per message; each reads its fields after msgId.

// The message of a depth flood: decoded where the result holds it, so no row is moved on the way
// out, and the single return lets the compiler build the result in the caller's place.
Result<ServerMessage> decode_market_depth_l2(FieldReader& r, int sv) {
  Result<ServerMessage> out(std::in_place, std::in_place_type<MarketDepthL2>);
  auto& m = std::get<MarketDepthL2>(out.value());
  r.text("version");
  m.req_id = r.int32("reqId");
  m.position = r.int32("position");
  r.display_text(m.market_maker, "marketMaker", false);
  m.operation = r.int32("operation");
  m.side = r.int32("side");
  m.price = r.float64("price");
  m.size = r.decimal("size");
  if (sv >= since::kSmartDepth) m.is_smart_depth = r.boolean("isSmartDepth");
  if (r.failed()) out = Error{r.error()};
  return out;
}

Result<ServerMessage> decode_market_depth(FieldReader& r) {
  MarketDepth m;
  r.text("version");
  m.req_id = r.int32("reqId");
  m.position = r.int32("position");
  m.operation = r.int32("operation");
  m.side = r.int32("side");
  m.price = r.float64("price");
  m.size = r.decimal("size");
  return r.finish<ServerMessage>(std::move(m));
}

Result<ServerMessage> decode_tick_by_tick(FieldReader& r) {
  TickByTick m;
  m.req_id = r.int32("reqId");
  m.tick_type = r.int32("tickType");
  m.time = r.int64("time");
  switch (m.tick_type) {
    case tick_type::kLast:
    case tick_type::kAllLast:
      m.price = r.float64("price");
      m.size = r.decimal("size");
      m.attrib_mask = r.int32("attribMask");
      r.display_text(m.exchange, "exchange", false);
      r.display_text(m.special_conditions, "specialConditions", false);
      break;
    case tick_type::kBidAsk:
      m.bid_price = r.float64("bidPrice");
      m.ask_price = r.float64("askPrice");
      m.bid_size = r.decimal("bidSize");
      m.ask_size = r.decimal("askSize");
      m.attrib_mask = r.int32("attribMask");
      break;
    case tick_type::kMidPoint:
      m.mid_point = r.float64("midPoint");
      break;
    default:  // nothing follows, or a kind this client does not know
      break;
  }
  return r.finish<ServerMessage>(std::move(m));
}

// Up to 1000 ticks and a few more to complete a second; the count is checked against the frame
// before anything is reserved for it.
Result<ServerMessage> decode_historical_ticks_last(FieldReader& r) {
  HistoricalTicksLast m;
  m.req_id = r.int32("reqId");
  const std::int32_t count = r.count("tickCount", 6);
  m.ticks.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count && !r.failed(); ++i) {
    HistoricalTickLast& t = m.ticks.emplace_back();
    t.time = r.int64("time");
    t.mask = r.int32("mask");
    t.price = r.float64("price");
    t.size = r.decimal("size");
    r.display_text(t.exchange, "exchange", false);
    r.display_text(t.special_conditions, "specialConditions", false);
  }
  m.done = r.boolean("done");
  return r.finish<ServerMessage>(std::move(m));
}

Result<ServerMessage> decode_error(FieldReader& r, int sv) {
  ErrorMessage m;
  if (sv < since::kErrorTime) r.text("version");
  m.req_id = r.int32("reqId");
  m.code = r.int32("errorCode");
  const bool unescape = sv >= since::kEncodeAscii7;
  m.message = r.display_text("errorMsg", unescape);
  if (sv >= since::kAdvancedOrderReject) {
    m.advanced_order_reject_json = r.display_text("advancedOrderRejectJson", unescape);
  }
  if (sv >= since::kErrorTime) m.error_time_ms = r.int64("errorTime");
  return r.finish<ServerMessage>(std::move(m));
}

Result<ServerMessage> decode_next_valid_id(FieldReader& r) {
  NextValidId m;
  r.text("version");
  m.order_id = r.int32("orderId");
  return r.finish<ServerMessage>(m);
}

Result<ServerMessage> decode_managed_accounts(FieldReader& r) {
  ManagedAccounts m;
  r.text("version");
  m.accounts = r.display_text("accountsList", false);
  return r.finish<ServerMessage>(std::move(m));
}

Result<ServerMessage> decode_current_time(FieldReader& r) {
  CurrentTime m;
  r.text("version");
  m.time = r.int64("time");
  return r.finish<ServerMessage>(m);
}

Result<ServerMessage> decode_contract_data_end(FieldReader& r) {
  ContractDataEnd m;
  r.text("version");
  m.req_id = r.int32("reqId");
  return r.finish<ServerMessage>(m);
}

}  // namespace

Result<ServerMessage> decode_server_message(std::string_view payload, int sv) {
  // One reader for the whole frame: the id is read once, then names the message in errors.
  FieldReader r(payload, "message");
  const std::int32_t id = r.int32("msgId");
  if (r.failed()) return Error{r.error()};
  return decode_server_message_fields(id, r, sv);
}

Result<ServerMessage> decode_server_message_fields(std::int32_t id, FieldReader& r, int sv) {
  r.set_message_name(server_message_name(id));
  switch (id) {
    case incoming::kMarketDepthL2:
      return decode_market_depth_l2(r, sv);
    case incoming::kMarketDepth:
      return decode_market_depth(r);
    case incoming::kTickByTick:
      return decode_tick_by_tick(r);
    case incoming::kErrMsg:
      return decode_error(r, sv);
    case incoming::kNextValidId:
      return decode_next_valid_id(r);
    case incoming::kManagedAccts:
      return decode_managed_accounts(r);
    case incoming::kContractDataEnd:
      return decode_contract_data_end(r);
    case incoming::kContractData:
      return decode_contract_data(r, sv);
    case incoming::kCurrentTime:
      return decode_current_time(r);
    case incoming::kHistoricalTicksLast:
      return decode_historical_ticks_last(r);
    default:
      return ServerMessage{Unknown{id}};
  }
}

}  // namespace varnel::ibkr::wire
