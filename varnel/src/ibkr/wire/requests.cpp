// Client requests: encoded by the client, decoded by the simulator.
#include <fmt/format.h>

#include "internal.hpp"

namespace varnel::ibkr::wire {

Contract stock_contract(std::string symbol) {
  Contract c;
  c.symbol = std::move(symbol);
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

void write_contract(FrameWriter& w, const Contract& c, ContractLayout layout, int sv) {
  w.optional_int(c.con_id)
      .text(c.symbol, "symbol")
      .text(c.sec_type, "security type")
      .text(c.last_trade_date_or_contract_month, "contract month")
      .optional_float(c.strike)
      .text(c.right, "right")
      .text(c.multiplier, "multiplier")
      .text(c.exchange, "exchange");
  if (layout != ContractLayout::MktDepth || sv >= since::kMktDepthPrimaryExch) {
    w.text(c.primary_exchange, "primary exchange");
  }
  w.text(c.currency, "currency").text(c.local_symbol, "local symbol").text(c.trading_class, "trading class");
  if (layout == ContractLayout::HistoricalTicks) w.boolean(c.include_expired.value_or(false));
  if (layout == ContractLayout::ContractDetails) {
    w.optional_bool(c.include_expired).text(c.sec_id_type, "secIdType").text(c.sec_id, "secId");
    if (sv >= since::kIssuerId) w.text(c.issuer_id, "issuerId");
  }
}

Contract read_contract(FieldReader& r, ContractLayout layout, int sv) {
  Contract c;
  c.con_id = r.optional_int32("conId");
  c.symbol = r.string("symbol");
  c.sec_type = r.string("secType");
  c.last_trade_date_or_contract_month = r.string("lastTradeDateOrContractMonth");
  c.strike = r.optional_float64("strike");
  c.right = r.string("right");
  c.multiplier = r.string("multiplier");
  c.exchange = r.string("exchange");
  if (layout != ContractLayout::MktDepth || sv >= since::kMktDepthPrimaryExch) {
    c.primary_exchange = r.string("primaryExch");
  }
  c.currency = r.string("currency");
  c.local_symbol = r.string("localSymbol");
  c.trading_class = r.string("tradingClass");
  if (layout == ContractLayout::HistoricalTicks && r.boolean("includeExpired")) c.include_expired = true;
  if (layout == ContractLayout::ContractDetails) {
    c.include_expired = r.optional_boolean("includeExpired");
    c.sec_id_type = r.string("secIdType");
    c.sec_id = r.string("secId");
    if (sv >= since::kIssuerId) c.issuer_id = r.string("issuerId");
  }
  return c;
}

namespace {
Error too_old(std::string_view what, int sv, int needed) {
  return Error{fmt::format("server version {} does not support {} (needs {})", sv, what, needed)};
}
}  // namespace

Status encode_to(std::string& out, const StartApi& m, int) {
  FrameWriter w(out);
  w.int64(outgoing::kStartApi).int64(2).int64(m.client_id).text(m.optional_capabilities, "capabilities");
  return w.finish();
}

Status encode_to(std::string& out, const ReqContractData& m, int sv) {
  FrameWriter w(out);
  w.int64(outgoing::kReqContractData).int64(8).int64(m.req_id);
  write_contract(w, m.contract, ContractLayout::ContractDetails, sv);
  return w.finish();
}

Status encode_to(std::string& out, const ReqMktDepth& m, int sv) {
  if (m.is_smart_depth && sv < since::kSmartDepth) return too_old("SMART depth", sv, since::kSmartDepth);
  FrameWriter w(out);
  w.int64(outgoing::kReqMktDepth).int64(5).int64(m.req_id);
  write_contract(w, m.contract, ContractLayout::MktDepth, sv);
  w.int64(m.num_rows);
  if (sv >= since::kSmartDepth) w.boolean(m.is_smart_depth);
  w.text(m.options, "depth options");
  return w.finish();
}

Status encode_to(std::string& out, const CancelMktDepth& m, int sv) {
  FrameWriter w(out);
  w.int64(outgoing::kCancelMktDepth).int64(1).int64(m.req_id);
  if (sv >= since::kSmartDepth) w.boolean(m.is_smart_depth);
  return w.finish();
}

Status encode_to(std::string& out, const ReqTickByTickData& m, int sv) {
  if (sv < since::kTickByTick) return too_old("tick-by-tick data", sv, since::kTickByTick);
  FrameWriter w(out);
  w.int64(outgoing::kReqTickByTickData).int64(m.req_id);
  write_contract(w, m.contract, ContractLayout::TickByTick, sv);
  w.text(m.tick_type, "tick type");
  if (sv >= since::kTickByTickIgnoreSize) w.int64(m.number_of_ticks).boolean(m.ignore_size);
  return w.finish();
}

Status encode_to(std::string& out, const CancelTickByTickData& m, int sv) {
  if (sv < since::kTickByTick) return too_old("tick-by-tick data", sv, since::kTickByTick);
  FrameWriter w(out);
  w.int64(outgoing::kCancelTickByTickData).int64(m.req_id);
  return w.finish();
}

Status encode_to(std::string& out, const ReqCurrentTime&, int) {
  return FrameWriter(out).int64(outgoing::kReqCurrentTime).int64(1).finish();
}

Status encode_to(std::string& out, const ReqHistoricalTicks& m, int sv) {
  if (sv < since::kHistoricalTicks) return too_old("historical ticks", sv, since::kHistoricalTicks);
  FrameWriter w(out);
  w.int64(outgoing::kReqHistoricalTicks).int64(m.req_id);
  write_contract(w, m.contract, ContractLayout::HistoricalTicks, sv);
  w.text(m.start_date_time, "start time")
      .text(m.end_date_time, "end time")
      .int64(m.number_of_ticks)
      .text(m.what_to_show, "what to show")
      .boolean(m.use_rth)
      .boolean(m.ignore_size)
      .text(m.misc_options, "misc options");
  return w.finish();
}

std::string_view client_message_name(int id) {
  switch (id) {
    case outgoing::kStartApi: return "START_API";
    case outgoing::kReqContractData: return "REQ_CONTRACT_DATA";
    case outgoing::kReqMktDepth: return "REQ_MKT_DEPTH";
    case outgoing::kCancelMktDepth: return "CANCEL_MKT_DEPTH";
    case outgoing::kReqTickByTickData: return "REQ_TICK_BY_TICK_DATA";
    case outgoing::kCancelTickByTickData: return "CANCEL_TICK_BY_TICK_DATA";
    case outgoing::kReqCurrentTime: return "REQ_CURRENT_TIME";
    case outgoing::kReqHistoricalTicks: return "REQ_HISTORICAL_TICKS";
    default: return "UNKNOWN";
  }
}

Result<ClientMessage> decode_client_message(std::string_view payload, int sv) {
  auto id = message_id(payload);
  if (!id) return Error{id.error()};
  FieldReader r(payload, client_message_name(id.value()));
  r.text("msgId");
  switch (id.value()) {
    case outgoing::kStartApi: {
      StartApi m;
      r.int32("version");
      m.client_id = r.int32("clientId");
      m.optional_capabilities = r.string("optionalCapabilities");
      return r.finish<ClientMessage>(std::move(m));
    }
    case outgoing::kReqContractData: {
      ReqContractData m;
      r.int32("version");
      m.req_id = r.int32("reqId");
      m.contract = read_contract(r, ContractLayout::ContractDetails, sv);
      return r.finish<ClientMessage>(std::move(m));
    }
    case outgoing::kReqMktDepth: {
      ReqMktDepth m;
      r.int32("version");
      m.req_id = r.int32("reqId");
      m.contract = read_contract(r, ContractLayout::MktDepth, sv);
      m.num_rows = r.int32("numRows");
      m.is_smart_depth = sv >= since::kSmartDepth && r.boolean("isSmartDepth");
      m.options = r.string("mktDepthOptions");
      return r.finish<ClientMessage>(std::move(m));
    }
    case outgoing::kCancelMktDepth: {
      CancelMktDepth m;
      r.int32("version");
      m.req_id = r.int32("reqId");
      m.is_smart_depth = sv >= since::kSmartDepth && r.boolean("isSmartDepth");
      return r.finish<ClientMessage>(std::move(m));
    }
    case outgoing::kReqTickByTickData: {
      ReqTickByTickData m;
      m.req_id = r.int32("reqId");
      m.contract = read_contract(r, ContractLayout::TickByTick, sv);
      m.tick_type = r.string("tickType");
      if (sv >= since::kTickByTickIgnoreSize) {
        m.number_of_ticks = r.int32("numberOfTicks");
        m.ignore_size = r.boolean("ignoreSize");
      }
      return r.finish<ClientMessage>(std::move(m));
    }
    case outgoing::kCancelTickByTickData: {
      CancelTickByTickData m;
      m.req_id = r.int32("reqId");
      return r.finish<ClientMessage>(std::move(m));
    }
    case outgoing::kReqCurrentTime: {
      r.int32("version");
      return r.finish<ClientMessage>(ReqCurrentTime{});
    }
    case outgoing::kReqHistoricalTicks: {
      ReqHistoricalTicks m;
      m.req_id = r.int32("reqId");
      m.contract = read_contract(r, ContractLayout::HistoricalTicks, sv);
      m.start_date_time = r.string("startDateTime");
      m.end_date_time = r.string("endDateTime");
      m.number_of_ticks = r.int32("numberOfTicks");
      m.what_to_show = r.string("whatToShow");
      m.use_rth = r.boolean("useRth");
      m.ignore_size = r.boolean("ignoreSize");
      m.misc_options = r.string("miscOptions");
      return r.finish<ClientMessage>(std::move(m));
    }
    default:
      return ClientMessage{UnknownRequest{id.value()}};
  }
}

}  // namespace varnel::ibkr::wire
