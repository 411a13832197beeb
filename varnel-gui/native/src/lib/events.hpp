#pragma once
// The names of the events the back end sends the page, each written once here. Every emit site
// uses these constants, and a page test checks this list against the events the page listens to.
#include <array>
#include <string_view>

namespace varnel_gui::events {

inline constexpr std::string_view kDepthUpdate = "depth-update";
inline constexpr std::string_view kTradeUpdate = "trade-update";
inline constexpr std::string_view kConnectionStatus = "connection-status";
inline constexpr std::string_view kCompanyInfo = "company-info";
inline constexpr std::string_view kSessionHealth = "session-health";
inline constexpr std::string_view kBookHistory = "book-history";

inline constexpr std::array kAll{kDepthUpdate,   kTradeUpdate,   kConnectionStatus,
                                 kCompanyInfo,   kSessionHealth, kBookHistory};

}  // namespace varnel_gui::events
