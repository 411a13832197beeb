// TWS's SMART-depth notice (2152): which exchanges feed the book, and which need permissions.
#include <string>
#include <string_view>

#include "varnel/ibkr.hpp"

namespace varnel::ibkr {

namespace {

constexpr std::string_view kAvailable = "Exchanges";
constexpr std::string_view kNeeded = "Need additional market data permissions";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The ';'-separated names after `label` ("Depth:" or "Top:") up to the other label or the end.
std::vector<std::string> names_after(std::string_view part, std::string_view label,
                                     std::string_view stop) {
  std::vector<std::string> names;
  const auto at = part.find(label);
  if (at == std::string_view::npos) return names;
  auto list = part.substr(at + label.size());
  if (const auto end = list.find(stop); end != std::string_view::npos) list = list.substr(0, end);
  while (!list.empty()) {
    const auto semicolon = list.find(';');
    const auto name = trimmed(list.substr(0, semicolon));
    if (!name.empty() && name != "\u2026" && name != "...") names.emplace_back(name);
    if (semicolon == std::string_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  return names;
}

}  // namespace

std::optional<DepthExchanges> parse_depth_exchanges(std::string_view notice) {
  const auto text = trimmed(notice);
  if (text.substr(0, kAvailable.size()) != kAvailable) return std::nullopt;
  std::string_view available = text;
  std::string_view needed;
  if (const auto at = text.find(kNeeded); at != std::string_view::npos) {
    available = text.substr(0, at);
    needed = text.substr(at + kNeeded.size());
  }
  DepthExchanges exchanges;
  exchanges.depth = names_after(available, "Depth:", "Top:");
  exchanges.top = names_after(available, "Top:", "Depth:");
  exchanges.missing = names_after(needed, "Depth:", "Top:");
  return exchanges;
}

}  // namespace varnel::ibkr
