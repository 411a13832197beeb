// Imbalances of a footprint bar, read diagonally as traders read them: the buyers at a price
// against the sellers one tick below (a buyer lifting an offer meets the seller who would have hit
// the bid below), the sellers at a price against the buyers one tick above. Volume of unknown side
// takes no part. Three or more imbalances of one side at consecutive prices are stacked.

export const DEFAULT_RATIO = 3;
export const DEFAULT_MIN = 100;   // shares on the stronger side: smaller counts do not light up
export const STACK = 3;

export const BUY_IMBALANCE = 1;
export const SELL_IMBALANCE = 2;
export const BUY_STACKED = 4;
export const SELL_STACKED = 8;

const SELL = 1;
const BUY = 2;

// Flags for each of `levels` ([price, sold, bought, unknown] in rising price order) with prices
// `tick` apart. A side is compared only with a price that traded in the bar (its other side counts
// 0 there): the bar's lowest price has no sellers below to be compared with, not sellers of none.
export function imbalances(levels, tick, ratio, min) {
  const flags = new Uint8Array(levels.length);
  if (!(tick > 0)) return flags;
  const row = (price) => Math.round(price / tick);
  const byRow = new Map();
  for (const level of levels) byRow.set(row(level[0]), level);
  for (let i = 0; i < levels.length; i++) {
    const level = levels[i];
    const r = row(level[0]);
    const below = byRow.get(r - 1);
    const above = byRow.get(r + 1);
    const beats = (volume, other) => volume > 0 && volume >= min && volume >= ratio * other;
    if (below && beats(level[BUY], below[SELL])) flags[i] |= BUY_IMBALANCE;
    if (above && beats(level[SELL], above[BUY])) flags[i] |= SELL_IMBALANCE;
  }
  markStacks(levels, flags, row, BUY_IMBALANCE, BUY_STACKED);
  markStacks(levels, flags, row, SELL_IMBALANCE, SELL_STACKED);
  return flags;
}

// Marks runs of STACK or more `side` imbalances at consecutive prices with `stacked`.
function markStacks(levels, flags, row, side, stacked) {
  let from = 0;
  for (let i = 0; i <= levels.length; i++) {
    const continues = i < levels.length && flags[i] & side &&
      (i === from || row(levels[i][0]) === row(levels[i - 1][0]) + 1);
    if (continues) continue;
    if (i - from >= STACK) for (let k = from; k < i; k++) flags[k] |= stacked;
    from = i < levels.length && flags[i] & side ? i : i + 1;
  }
}

// The ratio and minimum typed into the header, or the defaults for an empty or unusable field.
export function readSetting(text, fallback, least) {
  const trimmed = String(text).trim();
  const value = Number(trimmed);
  return trimmed !== '' && Number.isFinite(value) && value >= least ? value : fallback;
}
