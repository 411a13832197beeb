/*
 * Reads recorded messages from JSON files and hands them to the tests as raw bytes with their
 * expected fields. all_vectors goes through the fixed list of names, loads each file and pairs its
 * entries with the file's name and direction. The bytes stay as hex text inside the entry and are
 * converted only on request. A new file is picked up only once its name is in the list.
 */
#pragma once
// Loads the recorded TWS API byte vectors (tests/wire/vectors/*.json).
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnel::ibkr::wire::testing {

inline const std::vector<std::string>& vector_file_names() {
  static const std::vector<std::string> names = {
      "handshake",         "start_api",         "req_contract_data",     "contract_data",
      "contract_data_end", "req_mkt_depth",     "cancel_mkt_depth",      "market_depth",
      "market_depth_l2",   "req_tick_by_tick_data", "cancel_tick_by_tick_data", "tick_by_tick",
      "err_msg",           "next_valid_id",     "managed_accts",
      "req_tick_by_tick_data_history", "req_historical_ticks", "historical_ticks_last"};
  return names;
}

inline nlohmann::json load_vector_file(const std::string& name) {
  std::string path = std::string(VARNEL_TWS_VECTORS) + "/" + name + ".json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  return nlohmann::json::parse(in);
}

// Setting bit 0x20 turns upper case into lower, so "4F" gives 4 * 16 + 15 = 79. The input must be
// hex digits, and an odd last digit is dropped.
inline std::string unhex(const std::string& hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  }
  return out;
}

inline std::string tohex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The byte must be unsigned: a negative char would shift to a negative index.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// One frame or hello from a vector file.
struct Vector {
  std::string file;
  std::string direction;  // "client->server", "server->client", "both"
  nlohmann::json entry;
  // Entries without a version hold null, read here as 0.
  int server_version() const {
    return entry["server_version"].is_null() ? 0 : entry["server_version"].get<int>();
  }
  std::string bytes() const { return unhex(entry["hex"].get<std::string>()); }
};

inline std::vector<Vector> all_vectors() {
  std::vector<Vector> out;
  for (const auto& name : vector_file_names()) {
    auto file = load_vector_file(name);
    for (const auto& e : file["entries"]) out.push_back({name, file["direction"], e});
  }
  return out;
}

}  // namespace varnel::ibkr::wire::testing
