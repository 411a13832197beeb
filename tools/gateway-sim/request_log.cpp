#include "request_log.hpp"

#include <nlohmann/json.hpp>

namespace gateway_sim {

namespace wire = varnel::ibkr::wire;
using nlohmann::ordered_json;

namespace {

void add_contract(ordered_json& line, const wire::Contract& c) {
  line["symbol"] = c.symbol;
  line["sec_type"] = c.sec_type;
  line["exchange"] = c.exchange;
  line["currency"] = c.currency;
}

ordered_json describe(std::uint64_t conn, const wire::ClientMessage& message) {
  ordered_json line;
  line["conn"] = conn;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, wire::StartApi>) {
          line["msg"] = "START_API";
          line["client_id"] = m.client_id;
        } else if constexpr (std::is_same_v<T, wire::ReqContractData>) {
          line["msg"] = "REQ_CONTRACT_DATA";
          line["req_id"] = m.req_id;
          add_contract(line, m.contract);
        } else if constexpr (std::is_same_v<T, wire::ReqMktDepth>) {
          line["msg"] = "REQ_MKT_DEPTH";
          line["req_id"] = m.req_id;
          add_contract(line, m.contract);
          line["num_rows"] = m.num_rows;
          line["smart"] = m.is_smart_depth;
        } else if constexpr (std::is_same_v<T, wire::CancelMktDepth>) {
          line["msg"] = "CANCEL_MKT_DEPTH";
          line["req_id"] = m.req_id;
          line["smart"] = m.is_smart_depth;
        } else if constexpr (std::is_same_v<T, wire::ReqTickByTickData>) {
          line["msg"] = "REQ_TICK_BY_TICK_DATA";
          line["req_id"] = m.req_id;
          add_contract(line, m.contract);
          line["tick_type"] = m.tick_type;
          line["number_of_ticks"] = m.number_of_ticks;
          line["ignore_size"] = m.ignore_size;
        } else if constexpr (std::is_same_v<T, wire::CancelTickByTickData>) {
          line["msg"] = "CANCEL_TICK_BY_TICK_DATA";
          line["req_id"] = m.req_id;
        } else if constexpr (std::is_same_v<T, wire::ReqCurrentTime>) {
          line["msg"] = "REQ_CURRENT_TIME";
        } else if constexpr (std::is_same_v<T, wire::ReqHistoricalTicks>) {
          line["msg"] = "REQ_HISTORICAL_TICKS";
          line["req_id"] = m.req_id;
          add_contract(line, m.contract);
          line["start"] = m.start_date_time;
          line["end"] = m.end_date_time;
          line["number_of_ticks"] = m.number_of_ticks;
          line["what_to_show"] = m.what_to_show;
          line["use_rth"] = m.use_rth;
        } else {
          line["msg"] = "UNKNOWN";
          line["id"] = m.id;
        }
      },
      message);
  return line;
}

}  // namespace

RequestLog::RequestLog(const std::string& path) {
  if (path.empty()) return;
  out_.open(path, std::ios::app);
  enabled_ = true;
  failed_ = !out_;
}

void RequestLog::hello(std::uint64_t conn, const wire::ClientHello& hello) {
  if (!enabled_) return;
  ordered_json line;
  line["conn"] = conn;
  line["msg"] = "HELLO";
  line["min_version"] = hello.min_version;
  line["max_version"] = hello.max_version;
  out_ << line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << std::endl;
}

void RequestLog::request(std::uint64_t conn, const wire::ClientMessage& message) {
  if (!enabled_) return;
  out_ << describe(conn, message).dump(-1, ' ', false, ordered_json::error_handler_t::replace) << std::endl;
}

}  // namespace gateway_sim
