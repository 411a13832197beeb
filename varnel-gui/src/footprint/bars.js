// The footprint's bars as the "order-flow" records tell them: the back end's 15-second bars, each
// replaced whole by its start, and the 1- and 5-minute bars the page merges from them. A bar is
// { start, volume, delta, unknown, poc, levels }, its levels [price, sold, bought, unknown] in rising
// price order; volume counts every side, delta is bought minus sold.

import { isNumber } from '../util.js';

export const BASE_MS = 15000;

const SELL = 1;
const BUY = 2;
const UNKNOWN = 3;

function count(value) {
  return isNumber(value) && value >= 0 && value !== Infinity ? value : 0;
}

// Prices come as the back end printed them; rounding to a millionth makes the same price of two
// bars one key.
function priceOf(value) {
  return isNumber(value) && value > 0 && value !== Infinity ? Math.round(value * 1e6) / 1e6 : null;
}

function levelTotal(level) {
  return level[SELL] + level[BUY] + level[UNKNOWN];
}

// In millionths, so that two prices a tick either side of a third are equally near.
function distance(a, b) {
  return Math.round(Math.abs(a - b) * 1e6);
}

// A bar from its levels; `poc` is the price with the most volume, a tie going to the price nearest
// `near` (then to the lower one).
function makeBar(start, byPrice, near) {
  const levels = Array.from(byPrice.values()).sort((a, b) => a[0] - b[0]);
  let volume = 0;
  let delta = 0;
  let unknown = 0;
  let poc = null;
  let most = -1;
  for (const level of levels) {
    const total = levelTotal(level);
    volume += total;
    delta += level[BUY] - level[SELL];
    unknown += level[UNKNOWN];
    const closer = poc !== null && near !== null && distance(level[0], near) < distance(poc, near);
    if (total > most || (total === most && closer)) {
      most = total;
      poc = level[0];
    }
  }
  return { start, volume, delta, unknown, poc, levels };
}

// One 15-second bar of a record, or null when it is not one. Its POC is the back end's (ties go to
// the price nearest the bar's latest print, which only the back end knows) when it is one of the
// bar's prices.
export function readBar(item) {
  if (!item || typeof item !== 'object' || !isNumber(item.start_ms) || !Number.isFinite(item.start_ms)) return null;
  const byPrice = new Map();
  for (const entry of Array.isArray(item.levels) ? item.levels : []) {
    if (!Array.isArray(entry)) continue;
    const price = priceOf(entry[0]);
    if (price === null) continue;
    const level = [price, count(entry[SELL]), count(entry[BUY]), count(entry[UNKNOWN])];
    if (levelTotal(level) > 0) byPrice.set(price, level);
  }
  const poc = priceOf(item.poc);
  return makeBar(item.start_ms, byPrice, byPrice.has(poc) ? poc : null);
}

// The bar of `ms` milliseconds starting at `start` from its 15-second bars, oldest first: levels
// summed by price. The POC is the price with the most volume; a tie goes to the price nearest the
// newest 15-second bar's POC (where the latest trading was), then to the lower price.
export function mergeBars(start, parts) {
  const byPrice = new Map();
  for (const part of parts) {
    for (const level of part.levels) {
      const sum = byPrice.get(level[0]);
      if (sum) for (let k = SELL; k <= UNKNOWN; k++) sum[k] += level[k];
      else byPrice.set(level[0], level.slice());
    }
  }
  return makeBar(start, byPrice, parts.length ? parts[parts.length - 1].poc : null);
}

// The index of the first bar in `list` (by rising start) that starts at or after `start`.
export function firstFrom(list, start) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].start < start) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Puts `bar` in `list` in its place by start, replacing the one with the same start.
function place(list, bar) {
  const i = firstFrom(list, bar.start);
  if (i < list.length && list[i].start === bar.start) list[i] = bar;
  else list.splice(i, 0, bar);
}

// The bars of one longer width, merged from the 15-second ones; a group is merged again only when
// one of its 15-second bars changed.
class Merged {
  constructor(ms) {
    this.ms = ms;
    this.list = [];
    this.dirty = new Set();  // starts of the groups to merge again
  }

  groupOf(start) {
    return Math.floor(start / this.ms) * this.ms;
  }

  bars(base) {
    for (const group of this.dirty) {
      const parts = base.slice(firstFrom(base, group), firstFrom(base, group + this.ms));
      if (parts.length) place(this.list, mergeBars(group, parts));
    }
    this.dirty.clear();
    return this.list;
  }
}

export class BarStore {
  constructor() {
    this.base = [];           // 15-second bars, oldest first
    this.merged = new Map();  // width in ms -> Merged
    this.ready = false;       // a snapshot has come since the page last asked
    this.version = 0;         // counts the changes of bars
    this.tick = 0;            // the smallest difference between two prices traded in one bar
  }

  // Nothing kept: a new session, or the footprint hidden.
  clear() {
    this.base = [];
    this.merged.clear();
    this.tick = 0;
    this.version += 1;
  }

  // The page asked again: what it holds may be older than the snapshot that answers, which
  // replaces it; until then no record is read.
  expectSnapshot() {
    this.ready = false;
  }

  // Reads one record; true when a bar changed.
  apply(record) {
    if (!record || typeof record !== 'object') return false;
    const snapshot = record.snapshot === true;
    if (snapshot) {
      this.ready = true;
      this.clear();
    }
    if (!this.ready || !Array.isArray(record.bars)) return snapshot;
    let changed = snapshot;
    for (const item of record.bars) {
      const bar = readBar(item);
      if (!bar) continue;
      this.put(bar);
      changed = true;
    }
    if (changed) this.version += 1;
    return changed;
  }

  put(bar) {
    place(this.base, bar);
    for (const merged of this.merged.values()) merged.dirty.add(merged.groupOf(bar.start));
    for (let i = 1; i < bar.levels.length; i++) {
      const step = Math.round((bar.levels[i][0] - bar.levels[i - 1][0]) * 1e6) / 1e6;
      if (step > 0 && (this.tick === 0 || step < this.tick)) this.tick = step;
    }
  }

  // The session's bars of `ms` (15 s, 1 min or 5 min), oldest first.
  bars(ms) {
    if (ms <= BASE_MS) return this.base;
    let merged = this.merged.get(ms);
    if (!merged) {
      merged = new Merged(ms);
      for (const bar of this.base) merged.dirty.add(merged.groupOf(bar.start));
      this.merged.set(ms, merged);
    }
    return merged.bars(this.base);
  }
}
