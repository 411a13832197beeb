#pragma once
// What the simulator knows about a stock: company texts, a reference price, contract details.
#include <cstdint>
#include <string>
#include <vector>

#include "varnel/ibkr/wire.hpp"

namespace gateway_sim {

struct Company {
  std::string long_name;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string primary_exchange;
  double reference_price = 0.0;
  std::int32_t con_id = 0;
};

// A few well-known symbols from a built-in table; believable generated texts for any other.
Company company_for(const std::string& symbol);

// The CONTRACT_DATA records of a details request: one, or several for a symbol listed on several
// primary exchanges.
std::vector<varnel::ibkr::wire::ContractData> contract_details(const std::string& symbol, std::int32_t req_id,
                                                               bool several);

}  // namespace gateway_sim
