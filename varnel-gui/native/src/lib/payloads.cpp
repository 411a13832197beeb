#include "lib/payloads.hpp"

#include <nlohmann/json.hpp>

namespace varnel_gui {
namespace {

using Json = nlohmann::ordered_json;

// A gateway text may arrive in another encoding: one bad byte must never end a session.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <class T>
Json optional_value(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json company_json(const CompanyInfoPayload& p) {
  return Json{{"long_name", p.long_name}, {"industry", p.industry}, {"category", p.category}};
}

Json levels_json(const std::vector<varnel::book::AggregatedLevel>& levels) {
  Json out = Json::array();
  for (const auto& level : levels) {
    Json exchanges = Json::array();
    for (const auto& [code, size] : level.exchanges) exchanges.push_back(Json::array({code, size}));
    out.push_back(Json{{"price", level.price},
                       {"total_size", level.total_size},
                       {"exchanges", std::move(exchanges)}});
  }
  return out;
}

Json pairs_json(const std::vector<BookLevel>& levels) {
  Json out = Json::array();
  for (const auto& level : levels) {
    out.push_back(level.price);
    out.push_back(level.size);
  }
  return out;
}

}  // namespace

std::string to_json(const BookHistoryPayload& p) {
  return dump(Json{{"time", p.time_ms},
                   {"start", p.start},
                   {"whole", p.whole},
                   {"best_bid", optional_value(p.best_bid)},
                   {"best_ask", optional_value(p.best_ask)},
                   {"bids", pairs_json(p.bids)},
                   {"asks", pairs_json(p.asks)}});
}

std::string to_json(const CompanyInfoPayload& p) { return dump(company_json(p)); }

std::string to_json(const ConnectionStatusPayload& p) {
  return dump(Json{{"connected", p.connected},
                   {"symbol", optional_value(p.symbol)},
                   {"ibkr_rows", p.ibkr_rows}});
}

std::string to_json(const StatePayload& p) {
  return dump(Json{{"symbol", optional_value(p.symbol)},
                   {"connected", p.connected},
                   {"depth", p.depth},
                   {"ibkr_rows", p.ibkr_rows},
                   {"company_info", p.company_info ? company_json(*p.company_info) : Json(nullptr)},
                   {"heatmap", p.heatmap}});
}

std::string to_json(const DepthUpdatePayload& p) {
  // nlohmann writes NaN and infinities as null, which is the wanted form.
  return dump(Json{{"bids", levels_json(p.bids)},
                   {"asks", levels_json(p.asks)},
                   {"spread", optional_value(p.spread)},
                   {"best_bid", optional_value(p.best_bid)},
                   {"best_ask", optional_value(p.best_ask)},
                   {"update_count", p.update_count},
                   {"pressure", p.pressure},
                   {"pressure_z", optional_value(p.pressure_z)},
                   {"cumulative_delta", p.cumulative_delta},
                   {"upticks", p.upticks},
                   {"downticks", p.downticks}});
}

std::string to_json(const varnel::ibkr::TradeUpdate& t) {
  return dump(Json{{"time", t.time}, {"price", t.price}, {"size", t.size}, {"exchange", t.exchange}});
}

}  // namespace varnel_gui
