// fetch_company_info: long name, industry and category of a symbol; failures only logged.
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/select.hpp"

#include <fmt/format.h>

namespace varnel::ibkr {

asio::awaitable<Result<std::optional<CompanyInfo>>> look_up_company(
    SharedClient client, std::string symbol, std::chrono::milliseconds timeout) {
  auto log = varnel::log::get("varnel::ibkr");
  auto details = co_await runtime::unless(client->contract_details(wire::stock_contract(symbol)),
                                          runtime::elapsed(timeout));
  if (!details) {
    const auto text = fmt::format("no answer from TWS within {:g} s (timed out)",
                                  std::chrono::duration<double>(timeout).count());
    log->warn("Failed to fetch contract details for {}: {}", symbol, text);
    co_return Error{text, ErrorKind::TimedOut};
  }
  if (!*details) {
    log->warn("Failed to fetch contract details for {}: {}", symbol, details->error());
    co_return details->failure();
  }
  const auto& records = details->value();
  if (records.empty()) {
    log->warn("No contract details found for {}", symbol);
    co_return std::optional<CompanyInfo>{};
  }
  const auto& first = records.front();  // several primary exchanges: the first one counts
  log->info("{}: {} | {} / {}", symbol, first.long_name, first.industry, first.category);
  co_return std::optional<CompanyInfo>{CompanyInfo{first.long_name, first.industry, first.category}};
}

asio::awaitable<std::optional<CompanyInfo>> fetch_company_info(SharedClient client,
                                                               std::string symbol,
                                                               std::chrono::milliseconds timeout) {
  auto found = co_await look_up_company(std::move(client), std::move(symbol), timeout);
  if (!found) co_return std::nullopt;
  co_return std::move(found).value();
}

}  // namespace varnel::ibkr
