// CONTRACT_DATA: the one long message, with most of the version gates.
#include "internal.hpp"

namespace varnel::ibkr::wire {

Result<ServerMessage> decode_contract_data(FieldReader& r, int sv) {
  ContractData m;
  if (sv < since::kSizeRules) r.text("version");
  m.req_id = r.int32("reqId");
  m.symbol = r.display_text("symbol", false);
  m.sec_type = r.string("secType");
  m.last_trade_date_or_contract_month = r.string("lastTradeDateOrContractMonth");
  if (sv >= since::kLastTradeDate) m.last_trade_date = r.string("lastTradeDate");
  m.strike = r.float64("strike");
  m.right = r.string("right");
  m.exchange = r.string("exchange");
  m.currency = r.string("currency");
  m.local_symbol = r.display_text("localSymbol", false);
  m.market_name = r.display_text("marketName", false);
  m.trading_class = r.display_text("tradingClass", false);
  m.con_id = r.int32("conId");
  m.min_tick = r.float64("minTick");
  if (sv >= since::kMdSizeMultiplier && sv < since::kSizeRules) {
    m.md_size_multiplier = r.int32("mdSizeMultiplier");
  }
  m.multiplier = r.string("multiplier");
  m.order_types = r.string("orderTypes");
  m.valid_exchanges = r.string("validExchanges");
  m.price_magnifier = r.int32("priceMagnifier");
  m.under_con_id = r.int32("underConId");
  bool unescape = sv >= since::kEncodeAscii7;
  m.long_name = r.display_text("longName", unescape);
  m.primary_exchange = r.string("primaryExch");
  m.contract_month = r.string("contractMonth");
  m.industry = r.display_text("industry", false);
  m.category = r.display_text("category", false);
  m.subcategory = r.display_text("subcategory", false);
  m.time_zone_id = r.string("timeZoneId");
  m.trading_hours = r.string("tradingHours");
  m.liquid_hours = r.string("liquidHours");
  m.ev_rule = r.string("evRule");
  m.ev_multiplier = r.float64("evMultiplier");
  std::int32_t sec_ids = r.count("secIdListCount", 2);
  for (std::int32_t i = 0; i < sec_ids && !r.failed(); ++i) {
    TagValue tv;
    tv.tag = r.string("secIdList.tag");
    tv.value = r.string("secIdList.value");
    m.sec_id_list.push_back(std::move(tv));
  }
  if (sv >= since::kAggGroup) m.agg_group = r.int32("aggGroup");
  if (sv >= since::kUnderlyingInfo) {
    m.under_symbol = r.string("underSymbol");
    m.under_sec_type = r.string("underSecType");
  }
  if (sv >= since::kMarketRules) m.market_rule_ids = r.string("marketRuleIds");
  if (sv >= since::kRealExpirationDate) m.real_expiration_date = r.string("realExpirationDate");
  if (sv >= since::kStockType) m.stock_type = r.string("stockType");
  if (sv == since::kFractionalSize) m.size_min_tick = r.decimal("sizeMinTick");
  if (sv >= since::kSizeRules) {
    m.min_size = r.decimal("minSize");
    m.size_increment = r.decimal("sizeIncrement");
    m.suggested_size_increment = r.decimal("suggestedSizeIncrement");
  }
  if (sv >= since::kFundData && m.sec_type == "FUND") {
    for (int i = 0; i < kFundFieldCount && !r.failed(); ++i) m.fund_fields.push_back(r.string("fund"));
  }
  if (sv >= since::kIneligibilityReasons) {
    std::int32_t reasons = r.count("ineligibilityReasonCount", 2);
    for (std::int32_t i = 0; i < reasons && !r.failed(); ++i) {
      TagValue tv;
      tv.tag = r.string("ineligibilityReason.id");
      tv.value = r.display_text("ineligibilityReason.description", false);
      m.ineligibility_reasons.push_back(std::move(tv));
    }
  }
  return r.finish<ServerMessage>(std::move(m));
}

Status encode_to(std::string& out, const ContractData& m, int sv) {
  FrameWriter w(out);
  w.int64(incoming::kContractData);
  if (sv < since::kSizeRules) w.int64(8);
  w.int64(m.req_id).text(m.symbol, "symbol").text(m.sec_type, "secType");
  w.text(m.last_trade_date_or_contract_month, "lastTradeDateOrContractMonth");
  if (sv >= since::kLastTradeDate) w.text(m.last_trade_date, "lastTradeDate");
  w.float64(m.strike)
      .text(m.right, "right")
      .text(m.exchange, "exchange")
      .text(m.currency, "currency")
      .text(m.local_symbol, "localSymbol")
      .text(m.market_name, "marketName")
      .text(m.trading_class, "tradingClass")
      .int64(m.con_id)
      .float64(m.min_tick);
  if (sv >= since::kMdSizeMultiplier && sv < since::kSizeRules) w.int64(m.md_size_multiplier);
  w.text(m.multiplier, "multiplier")
      .text(m.order_types, "orderTypes")
      .text(m.valid_exchanges, "validExchanges")
      .int64(m.price_magnifier)
      .int64(m.under_con_id)
      .text(sv >= since::kEncodeAscii7 ? encode_unicode_escapes(m.long_name) : m.long_name, "longName")
      .text(m.primary_exchange, "primaryExch")
      .text(m.contract_month, "contractMonth")
      .text(m.industry, "industry")
      .text(m.category, "category")
      .text(m.subcategory, "subcategory")
      .text(m.time_zone_id, "timeZoneId")
      .text(m.trading_hours, "tradingHours")
      .text(m.liquid_hours, "liquidHours")
      .text(m.ev_rule, "evRule")
      .float64(m.ev_multiplier)
      .int64(static_cast<std::int64_t>(m.sec_id_list.size()));
  for (const auto& tv : m.sec_id_list) w.text(tv.tag, "secIdList.tag").text(tv.value, "secIdList.value");
  if (sv >= since::kAggGroup) w.int64(m.agg_group);
  if (sv >= since::kUnderlyingInfo) w.text(m.under_symbol, "underSymbol").text(m.under_sec_type, "underSecType");
  if (sv >= since::kMarketRules) w.text(m.market_rule_ids, "marketRuleIds");
  if (sv >= since::kRealExpirationDate) w.text(m.real_expiration_date, "realExpirationDate");
  if (sv >= since::kStockType) w.text(m.stock_type, "stockType");
  if (sv == since::kFractionalSize) w.decimal(m.size_min_tick);
  if (sv >= since::kSizeRules) w.decimal(m.min_size).decimal(m.size_increment).decimal(m.suggested_size_increment);
  if (sv >= since::kFundData && m.sec_type == "FUND") {
    for (int i = 0; i < kFundFieldCount; ++i) {
      w.text(i < static_cast<int>(m.fund_fields.size()) ? m.fund_fields[i] : std::string(), "fund");
    }
  }
  if (sv >= since::kIneligibilityReasons) {
    w.int64(static_cast<std::int64_t>(m.ineligibility_reasons.size()));
    for (const auto& tv : m.ineligibility_reasons) {
      w.text(tv.tag, "ineligibilityReason.id").text(tv.value, "ineligibilityReason.description");
    }
  }
  return w.finish();
}

}  // namespace varnel::ibkr::wire
