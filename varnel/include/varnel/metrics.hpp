#pragma once
// Running order-flow statistics, fed once per publication.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace varnel::metrics {

struct MetricsSnapshot {
  double pressure = 1.0;
  std::optional<double> pressure_z;
  double cumulative_delta = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;
};

// Fixed-capacity FIFO: the histories never allocate.
template <class T, std::size_t Capacity>
class RingQueue {
 public:
  void push_back(T v) {
    buf_[(head_ + size_) % Capacity] = v;
    if (size_ < Capacity) {
      ++size_;
    } else {
      head_ = (head_ + 1) % Capacity;
    }
  }
  void pop_front() {
    if (size_ > 0) {
      head_ = (head_ + 1) % Capacity;
      --size_;
    }
  }
  std::size_t size() const { return size_; }
  const T& operator[](std::size_t i) const { return buf_[(head_ + i) % Capacity]; }  // 0 is oldest

 private:
  std::array<T, Capacity> buf_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class MetricsTracker {
 public:
  static constexpr std::size_t kWindow = 20;
  static constexpr std::size_t kMinSamples = 5;
  static constexpr double kFlatDeviation = 1e-9;
  static constexpr double kTickThreshold = 1e-5;
  static constexpr double kNeutralPressure = 1.0;

  MetricsTracker() = default;

  MetricsSnapshot update(std::int64_t bid_total, std::int64_t ask_total,
                         std::optional<double> best_bid);

  std::optional<double> last_best_bid;
  RingQueue<double, kWindow + 1> pressure_history;
  RingQueue<std::int8_t, kWindow + 1> tick_history;
  double cumulative_delta = 0.0;
};

}  // namespace varnel::metrics
