/*
 * Describes a stock from its symbol alone. A symbol in the fixed table gets that entry, and
 * another gets a company whose texts, price and contract id are cut from a hash of its characters,
 * so repeated requests agree without anything being stored. contract_details takes the result of
 * company_for and builds the wire record around it, adding a second record when the caller asks
 * for several listings.
 */
#include "symbols.hpp"

#include <array>
#include <cctype>
#include <map>

namespace gateway_sim {
namespace {

// The table is built on the first call and lives until the program ends, so the returned reference
// and iterators into it stay valid. Lookup is case-sensitive: "aapl" misses and gets a generated
// company.
const std::map<std::string, Company>& builtin() {
  // Values are positional and must follow the field order of Company. An empty industry is more
  // than a missing text: contract_details reports such an entry as an ETF, as it does for SPY.
  static const std::map<std::string, Company> table = {
      {"AAPL", {"Apple Inc", "Technology", "Computers", "Computers", "NASDAQ", 189.25, 265598}},
      {"MSFT", {"Microsoft Corp", "Technology", "Software", "Applications Software", "NASDAQ", 415.10, 272093}},
      {"NVDA", {"NVIDIA Corp", "Technology", "Semiconductors", "Electronic Components-Semicon", "NASDAQ", 131.40, 4815747}},
      {"TSLA", {"Tesla Inc", "Consumer, Cyclical", "Auto Manufacturers", "Auto-Cars/Light Trucks", "NASDAQ", 248.50, 76792991}},
      {"AMZN", {"Amazon.com Inc", "Communications", "Internet", "E-Commerce/Products", "NASDAQ", 186.30, 3691937}},
      {"GOOGL", {"Alphabet Inc", "Communications", "Internet", "Web Portals/ISP", "NASDAQ", 172.60, 208813719}},
      {"META", {"Meta Platforms Inc", "Communications", "Internet", "Internet Content-Entmnt", "NASDAQ", 585.20, 107113386}},
      {"IBM", {"International Business Machines Corp", "Technology", "Computers", "Computer Services", "NYSE", 221.75, 8314}},
      {"JPM", {"JPMorgan Chase & Co", "Financial", "Banks", "Money Center Banks", "NYSE", 238.40, 1520593}},
      {"SPY", {"SPDR S&P 500 ETF Trust", "", "", "", "ARCA", 590.15, 756733}},
      {"ABAT", {"American Battery Technology Co", "Industrial", "Environmental Control", "Recycling", "NASDAQ", 1.23, 601487327}},
      {"SOGN", {"Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale", "Financial", "Banks", "Diversified Banking Inst", "NASDAQ", 5.62, 480856358}},
      // An expensive stock, for six-digit prices.
      {"BRK A", {"Berkshire Hathaway Inc", "Financial", "Insurance", "Property/Casualty Ins", "NYSE", 723456.00, 72063691}},
      {"DUAL", {"Dual Listing Corp", "Industrial", "Machinery-Diversified", "Machinery-General Industry", "NYSE", 42.10, 500000001}},
  };
  return table;
}

std::uint64_t hash_of(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  // Going through unsigned char keeps bytes of 0x80 and above at 128 to 255 where char is signed;
  // sign extension would flip the upper bits of h. The multiplication wraps modulo 2^64, which is
  // well defined for unsigned types.
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Each property is a remainder of the same hash, shifted by a different amount so that the choices
// do not all follow the same low bits. Changing a shift, a divisor or the length of an array gives
// existing symbols different companies.
Company generated(const std::string& symbol) {
  static const std::array<std::array<const char*, 3>, 8> kSectors = {{
      {"Technology", "Software", "Enterprise Software/Serv"},
      {"Industrial", "Electronics", "Electronic Measur Instr"},
      {"Consumer, Non-cyclical", "Pharmaceuticals", "Medical-Drugs"},
      {"Financial", "Banks", "Super-Regional Banks-US"},
      {"Energy", "Oil&Gas", "Oil Comp-Exploration&Prodtn"},
      {"Consumer, Cyclical", "Retail", "Retail-Restaurants"},
      {"Communications", "Telecommunications", "Telephone-Integrated"},
      {"Basic Materials", "Chemicals", "Chemicals-Specialty"},
  }};
  static const std::array<const char*, 4> kSuffixes = {"Corp", "Inc", "Holdings Inc", "Group Ltd"};
  std::uint64_t h = hash_of(symbol);
  std::string name;
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    // std::toupper and std::tolower are undefined for negative values other than EOF, hence the
    // unsigned char. "ZQX" becomes "Zqx", to which a suffix such as "Corp" is added.
    auto c = static_cast<unsigned char>(symbol[i]);
    name += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  const auto& sector = kSectors[h % kSectors.size()];
  Company c;
  c.long_name = name + " " + kSuffixes[(h >> 8) % kSuffixes.size()];
  c.industry = sector[0];
  c.category = sector[1];
  c.subcategory = sector[2];
  c.primary_exchange = (h >> 12) % 3 == 0 ? "NYSE" : "NASDAQ";
  // The remainder counts cents, so 12345 gives 5.00 + 123.45 = 128.45.
  c.reference_price = 5.0 + static_cast<double>((h >> 16) % 49500) / 100.0;  // 5.00 .. 499.99
  // The id lies between 100000000 and 899999999, which fits a signed 32-bit integer, also after
  // contract_details adds 1 for a second listing.
  c.con_id = static_cast<std::int32_t>(100000000 + (h >> 20) % 800000000);
  return c;
}

}  // namespace

Company company_for(const std::string& symbol) {
  if (auto it = builtin().find(symbol); it != builtin().end()) return it->second;
  return generated(symbol);
}

std::vector<varnel::ibkr::wire::ContractData> contract_details(const std::string& symbol, std::int32_t req_id,
                                                               bool several) {
  Company company = company_for(symbol);
  varnel::ibkr::wire::ContractData d;
  d.req_id = req_id;
  d.symbol = symbol;
  d.sec_type = "STK";
  d.exchange = "SMART";
  d.currency = "USD";
  d.local_symbol = symbol;
  // A NASDAQ stock trades under "NMS", while one listed elsewhere uses its own symbol: AAPL gives
  // "NMS" and IBM gives "IBM". The trading class below takes the same value.
  d.market_name = company.primary_exchange == "NASDAQ" ? "NMS" : symbol;
  d.trading_class = d.market_name;
  d.con_id = company.con_id;
  d.min_tick = 0.01;
  d.order_types = "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AVGCOST,BASKET,COND,DAY,DEACT,GAT,GTC,GTD,LIT,LMT,MIT,"
                  "MKT,MOC,REL,STP,STPLMT,TRAIL,VWAP";
  d.valid_exchanges = "SMART,AMEX,NYSE,CBOE,PHLX,ISE,CHX,ARCA,NASDAQ,DRCTEDGE,BEX,BATS,EDGEA,BYX,IEX,EDGX,"
                      "MEMX,PEARL,LTSE,PSX";
  d.price_magnifier = 1;
  d.md_size_multiplier = 1;
  d.long_name = company.long_name;
  d.primary_exchange = company.primary_exchange;
  d.industry = company.industry;
  d.category = company.category;
  d.subcategory = company.subcategory;
  d.time_zone_id = "US/Eastern";
  d.trading_hours = "20250115:0400-20250115:2000;20250116:0400-20250116:2000";
  d.liquid_hours = "20250115:0930-20250115:1600;20250116:0930-20250116:1600";
  // The identifier is made up from the contract id: 265598 gives "US2655985".
  d.sec_id_list = {{"ISIN", "US" + std::to_string(company.con_id % 1000000000) + "5"}};
  d.agg_group = 1;
  // One rule id for each entry of valid_exchanges, in the same order, so the two lists have to
  // grow or shrink together.
  d.market_rule_ids = "26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26";
  d.stock_type = company.industry.empty() ? "ETF" : "COMMON";
  d.size_min_tick = 0.0001;
  d.min_size = 0.0001;
  d.size_increment = 0.0001;
  d.suggested_size_increment = 100;
  std::vector<varnel::ibkr::wire::ContractData> out{d};
  if (several) {
    // The second record is a copy that differs only in primary exchange and contract id, which
    // lets a client tell the listings apart. DUAL gives NYSE with 500000001 first, then NASDAQ
    // with 500000002.
    auto other = d;
    other.primary_exchange = d.primary_exchange == "NYSE" ? "NASDAQ" : "NYSE";
    other.con_id = d.con_id + 1;
    out.push_back(other);
  }
  return out;
}

}  // namespace gateway_sim
