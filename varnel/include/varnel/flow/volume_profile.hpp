#pragma once
// Volume traded at each price level, with its point of control and value area.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "varnel/flow/prints.hpp"

namespace varnel::flow {

// The volumes traded at one price level.
struct LevelVolume {
  PriceKey key = 0;
  Volumes volumes;
  double price() const { return level_price(key); }
  bool operator==(const LevelVolume&) const = default;
};

// The point of control and the value area of a profile: the levels around the POC that hold 70 %
// of its volume. `low` is VAL and `high` VAH; both are traded levels.
struct ValueArea {
  PriceKey poc = 0;
  PriceKey low = 0;
  PriceKey high = 0;
  std::int64_t volume = 0;  // traded inside [low, high]
  bool operator==(const ValueArea&) const = default;
};

inline constexpr int kValueAreaPercent = 70;

// The level with the most volume (all sides). Ties go to the level nearest `near` (the latest
// print's level), then to the lower one; without `near`, to the lowest. `levels` ascending by key
// and not empty. O(n).
std::size_t point_of_control(std::span<const LevelVolume> levels, std::optional<PriceKey> near);

// Starts at the POC and adds one traded level at a time, the next one below or the next one above,
// whichever holds more volume, until at least 70 % of the volume is covered. On equal volumes the
// level nearer the POC in price is taken, then the lower one. Levels without prints are no
// neighbours: the area grows over traded levels only. Nothing for an empty profile. O(n).
std::optional<ValueArea> value_area(std::span<const LevelVolume> levels,
                                    std::optional<PriceKey> near);

// Volumes by level, kept ascending by key in one flat array: a print at a level already traded
// costs a binary search, a new level an insertion (a session trades a few hundred levels).
class VolumeProfile {
 public:
  // Adds a print; size must be positive (OrderFlow filters).
  void add(PriceKey key, Aggressor side, std::int64_t size);
  // Adds every level of `other`; its latest level becomes this profile's latest.
  void add(const VolumeProfile& other);

  std::span<const LevelVolume> levels() const { return levels_; }
  const LevelVolume* find(PriceKey key) const;
  const Volumes& totals() const { return totals_; }
  std::optional<PriceKey> last_key() const { return last_key_; }
  bool empty() const { return levels_.empty(); }

  // The POC alone (ties to the latest print's level), and with the value area around it.
  std::optional<PriceKey> poc() const;
  std::optional<ValueArea> value_area() const { return flow::value_area(levels_, last_key_); }

  bool operator==(const VolumeProfile&) const = default;

 private:
  LevelVolume& level_at(PriceKey key);

  std::vector<LevelVolume> levels_;
  Volumes totals_;
  std::optional<PriceKey> last_key_;
};

}  // namespace varnel::flow
