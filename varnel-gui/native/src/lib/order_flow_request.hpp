#pragma once
// What the page last asked of the order flow (set_order_flow): whether it shows the volume profile
// and the footprint, and which of its asks that was. All three sit in one atomic word, so the
// publishing loop reads a consistent ask: never the profile of one ask with the number of another.
#include <atomic>
#include <cstdint>

namespace varnel_gui {

class OrderFlowRequest {
 public:
  struct Ask {
    std::uint64_t number = 0;  // 0: the page has not asked yet; each ask has a higher one
    bool profile = false;      // the page shows the profile: records carry the levels
    bool footprint = false;    // the page shows the footprint: records carry the bars

    bool asked() const { return number != 0; }
  };

  void ask(bool profile, bool footprint) {
    const std::uint64_t flags = (footprint ? 2u : 0u) | (profile ? 1u : 0u);
    auto word = word_.load();
    while (!word_.compare_exchange_weak(word, (((word >> 2) + 1) << 2) | flags)) {
    }
  }

  Ask current() const {
    const auto word = word_.load();
    return {word >> 2, (word & 1u) != 0, (word & 2u) != 0};
  }

 private:
  std::atomic<std::uint64_t> word_{0};
};

}  // namespace varnel_gui
