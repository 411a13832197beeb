#include "lib/live_edge.hpp"

#include <charconv>

namespace varnel_gui {

namespace {

constexpr std::int64_t kDay = 24 * 3600;

std::optional<int> two_digits(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + 2, value);
  if (ec != std::errc{} || end != text.data() + 2) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> epoch_second_of(std::string_view time_of_day, std::int64_t now_seconds) {
  if (time_of_day.size() != 8 || time_of_day[2] != ':' || time_of_day[5] != ':') return std::nullopt;
  const auto h = two_digits(time_of_day.substr(0, 2));
  const auto m = two_digits(time_of_day.substr(3, 2));
  const auto s = two_digits(time_of_day.substr(6, 2));
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  const std::int64_t of_day = *h * 3600 + *m * 60 + *s;
  std::int64_t at = now_seconds - (now_seconds % kDay + kDay) % kDay + of_day;
  // A print just before midnight read just after it belongs to the day before, and the reverse.
  if (at - now_seconds > kDay / 2) at -= kDay;
  if (now_seconds - at > kDay / 2) at += kDay;
  return at;
}

void LiveEdge::add(const varnel::ibkr::TradeUpdate& trade, std::int64_t now_seconds) {
  const auto second = epoch_second_of(trade.time, now_seconds);
  if (!second) return;
  varnel::ibkr::PastPrint print{*second, trade.price, static_cast<double>(trade.size), trade.exchange, 0, {}};
  std::lock_guard lk(m_);
  if (first_.empty() || first_.front().time == *second) first_.push_back(print);
  if (!last_.empty() && last_.front().time != *second) last_.clear();
  last_.push_back(std::move(print));
}

std::vector<varnel::ibkr::PastPrint> LiveEdge::first_second() const {
  std::lock_guard lk(m_);
  return first_;
}

std::vector<varnel::ibkr::PastPrint> LiveEdge::last_second() const {
  std::lock_guard lk(m_);
  return last_;
}

}  // namespace varnel_gui
