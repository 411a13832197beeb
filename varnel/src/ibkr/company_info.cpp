// fetch_company_info: long name, industry and category of a symbol; failures only logged.
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel::ibkr {

asio::awaitable<std::optional<CompanyInfo>> fetch_company_info(SharedClient client,
                                                               std::string symbol,
                                                               std::chrono::milliseconds timeout) {
  auto log = varnel::log::get("varnel::ibkr");
  auto details = co_await runtime::unless(client->contract_details(wire::stock_contract(symbol)),
                                          runtime::sleep_for(timeout));
  if (!details) {
    log->warn("Failed to fetch contract details for {}: no answer from TWS within {:g} s (timed out)",
              symbol, std::chrono::duration<double>(timeout).count());
    co_return std::nullopt;
  }
  if (!*details) {
    log->warn("Failed to fetch contract details for {}: {}", symbol, details->error());
    co_return std::nullopt;
  }
  const auto& records = details->value();
  if (records.empty()) {
    log->warn("No contract details found for {}", symbol);
    co_return std::nullopt;
  }
  const auto& first = records.front();  // several primary exchanges: the first one counts
  log->info("{}: {} | {} / {}", symbol, first.long_name, first.industry, first.category);
  co_return CompanyInfo{first.long_name, first.industry, first.category};
}

}  // namespace varnel::ibkr
