#include "varnel/flow/volume_profile.hpp"

#include <algorithm>

namespace varnel::flow {
namespace {

// |a - b| without overflow, for keys anywhere in the 64-bit range.
std::uint64_t distance(PriceKey a, PriceKey b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// The least whole volume that is at least kValueAreaPercent of `total`, without overflow.
std::int64_t value_area_target(std::int64_t total) {
  constexpr std::int64_t kOutside = 100 - kValueAreaPercent;
  const std::int64_t outside = total / 100 * kOutside + total % 100 * kOutside / 100;  // rounded down
  return total - outside;
}

}  // namespace

std::size_t point_of_control(std::span<const LevelVolume> levels, std::optional<PriceKey> near) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const std::int64_t volume = levels[i].volumes.total();
    const std::int64_t best_volume = levels[best].volumes.total();
    // Ascending keys: on a tie the earlier (lower) level stays unless this one is strictly nearer.
    if (volume > best_volume ||
        (volume == best_volume && near &&
         distance(levels[i].key, *near) < distance(levels[best].key, *near))) {
      best = i;
    }
  }
  return best;
}

std::optional<ValueArea> value_area(std::span<const LevelVolume> levels,
                                    std::optional<PriceKey> near) {
  if (levels.empty()) return std::nullopt;
  Volumes all;
  for (const LevelVolume& level : levels) all.add(level.volumes);
  const std::int64_t target = value_area_target(all.total());

  const std::size_t poc = point_of_control(levels, near);
  std::size_t low = poc, high = poc;  // inclusive
  Volumes inside = levels[poc].volumes;
  while (inside.total() < target && (low > 0 || high + 1 < levels.size())) {
    bool take_below;
    if (low == 0) {
      take_below = false;
    } else if (high + 1 == levels.size()) {
      take_below = true;
    } else {
      const std::int64_t below = levels[low - 1].volumes.total();
      const std::int64_t above = levels[high + 1].volumes.total();
      take_below = below != above
                       ? below > above
                       : distance(levels[low - 1].key, levels[poc].key) <=
                             distance(levels[high + 1].key, levels[poc].key);
    }
    inside.add(take_below ? levels[--low].volumes : levels[++high].volumes);
  }
  return ValueArea{levels[poc].key, levels[low].key, levels[high].key, inside.total()};
}

LevelVolume& VolumeProfile::level_at(PriceKey key) {
  // Prints cluster at the latest levels; the common case is a level already traded.
  const auto it = std::lower_bound(levels_.begin(), levels_.end(), key,
                                   [](const LevelVolume& level, PriceKey k) { return level.key < k; });
  if (it != levels_.end() && it->key == key) return *it;
  return *levels_.insert(it, LevelVolume{key, {}});
}

void VolumeProfile::add(PriceKey key, Aggressor side, std::int64_t size) {
  level_at(key).volumes.add(side, size);
  totals_.add(side, size);
  last_key_ = key;
}

void VolumeProfile::add(const VolumeProfile& other) {
  for (const LevelVolume& level : other.levels_) level_at(level.key).volumes.add(level.volumes);
  totals_.add(other.totals_);
  if (other.last_key_) last_key_ = other.last_key_;
}

std::optional<PriceKey> VolumeProfile::poc() const {
  if (levels_.empty()) return std::nullopt;
  return levels_[point_of_control(levels_, last_key_)].key;
}

const LevelVolume* VolumeProfile::find(PriceKey key) const {
  const auto it = std::lower_bound(levels_.begin(), levels_.end(), key,
                                   [](const LevelVolume& level, PriceKey k) { return level.key < k; });
  return it != levels_.end() && it->key == key ? &*it : nullptr;
}

}  // namespace varnel::flow
