// The session's order flow as the "order-flow" records have told it: traded delta, CVD, VWAP, the
// session's volumes, the point of control and value area, the volume traded at each price (while the
// page asks for the profile) and, for the heatmap's lines, VWAP and CVD over time. A snapshot record
// replaces everything; the others carry the totals whole and only the levels that changed.

import { isNumber } from '../util.js';

const HISTORY_POINTS = 8192;   // more than ten minutes of records, one per tick at most

const SELL = 0;
const BUY = 1;
const UNKNOWN = 2;

function count(value) {
  return isNumber(value) && value >= 0 && value !== Infinity ? value : 0;
}

function priceOrNull(value) {
  return isNumber(value) && value > 0 && value !== Infinity ? value : null;
}

// VWAP and CVD as each record left them, by time, in a ring: the heatmap draws each of its columns
// with the values of the last record at or before that column's time.
class FlowHistory {
  constructor() {
    this.time = new Float64Array(HISTORY_POINTS);
    this.vwap = new Float64Array(HISTORY_POINTS);
    this.cvd = new Float64Array(HISTORY_POINTS);
    this.clear();
  }

  clear() {
    this.head = 0;
    this.tail = 0;
  }

  slot(i) { return i % HISTORY_POINTS; }

  push(time, vwap, cvd) {
    if (this.head > this.tail) time = Math.max(time, this.time[this.slot(this.head - 1)]);
    if (this.head - this.tail === HISTORY_POINTS) this.tail += 1;
    const s = this.slot(this.head);
    this.time[s] = time;
    this.vwap[s] = vwap === null ? NaN : vwap;
    this.cvd[s] = cvd;
    this.head += 1;
  }

  // The slot of the last point at or before `time`, or -1.
  at(time) {
    let lo = this.tail;
    let hi = this.head;
    while (lo < hi) {
      const mid = Math.floor((lo + hi) / 2);
      if (this.time[this.slot(mid)] <= time) lo = mid + 1;
      else hi = mid;
    }
    return lo > this.tail ? this.slot(lo - 1) : -1;
  }

  vwapAt(time) {
    const s = this.at(time);
    return s < 0 ? NaN : this.vwap[s];
  }

  cvdAt(time) {
    const s = this.at(time);
    return s < 0 ? NaN : this.cvd[s];
  }
}

export class FlowFeed {
  constructor() {
    this.history = new FlowHistory();
    this.wantLevels = false;
    this.clear();
  }

  // A new symbol: nothing of the old one's flow stays.
  clear() {
    this.started = false;     // a record of this session has come
    this.delta = 0;
    this.cvd = 0;
    this.vwap = null;
    this.volumes = [0, 0, 0];  // sell, buy, unknown
    this.poc = null;
    this.vah = null;
    this.val = null;
    this.levels = new Map();  // price -> [sell, buy, unknown]
    this.maxLevel = 0;        // the largest level's volume, for the bars' scale
    this.levelsVersion = 0;   // counts the changes of levels, POC and value area
    this.levelsReady = false;
    this.history.clear();
  }

  // The page asked for the profile or stopped asking (set_order_flow): the levels are kept only
  // while asked for, and the record that answers the request is a snapshot; until it comes, changes
  // of levels may be meant for what the page held before, and are not read.
  expectSnapshot(wantLevels) {
    this.wantLevels = wantLevels;
    this.levelsReady = false;
    this.dropLevels();
  }

  dropLevels() {
    if (this.levels.size === 0 && this.maxLevel === 0) return;
    this.levels = new Map();
    this.maxLevel = 0;
    this.levelsVersion += 1;
  }

  // Reads one record; gives true when the levels, POC or value area changed.
  apply(record) {
    if (!record || typeof record !== 'object') return false;
    const snapshot = record.snapshot === true;
    this.started = true;
    this.delta = isNumber(record.delta) ? record.delta : 0;
    this.cvd = isNumber(record.cvd) ? record.cvd : 0;
    this.vwap = priceOrNull(record.vwap);
    const volumes = Array.isArray(record.volumes) ? record.volumes : [];
    this.volumes = [count(volumes[SELL]), count(volumes[BUY]), count(volumes[UNKNOWN])];
    const time = isNumber(record.time_ms) ? record.time_ms : Date.now();
    this.history.push(time, this.vwap, this.cvd);

    let changed = false;
    const poc = priceOrNull(record.poc);
    const vah = priceOrNull(record.vah);
    const val = priceOrNull(record.val);
    if (poc !== this.poc || vah !== this.vah || val !== this.val) {
      this.poc = poc;
      this.vah = vah;
      this.val = val;
      changed = true;
    }
    if (snapshot && this.wantLevels) {
      this.levelsReady = true;
      this.levels = new Map();
      this.maxLevel = 0;
      changed = true;
    }
    if (this.levelsReady && Array.isArray(record.levels) && this.readLevels(record.levels)) changed = true;
    if (changed) this.levelsVersion += 1;
    return changed;
  }

  // Each item replaces its price's volumes; gives true when one did.
  readLevels(items) {
    let changed = false;
    let shrunk = false;
    for (const item of items) {
      if (!Array.isArray(item)) continue;
      const price = priceOrNull(item[0]);
      if (price === null) continue;
      const volumes = [count(item[1 + SELL]), count(item[1 + BUY]), count(item[1 + UNKNOWN])];
      const total = volumes[SELL] + volumes[BUY] + volumes[UNKNOWN];
      const before = this.levels.get(price);
      if (before && before[SELL] + before[BUY] + before[UNKNOWN] === this.maxLevel && total < this.maxLevel) shrunk = true;
      if (total > 0) this.levels.set(price, volumes);
      else this.levels.delete(price);
      if (total > this.maxLevel) this.maxLevel = total;
      changed = true;
    }
    if (shrunk) {
      this.maxLevel = 0;
      for (const v of this.levels.values()) this.maxLevel = Math.max(this.maxLevel, v[SELL] + v[BUY] + v[UNKNOWN]);
    }
    return changed;
  }

  // [sell, buy, unknown] traded at `price`, or undefined.
  levelAt(price) {
    return this.levels.get(price);
  }

  inValueArea(price) {
    return this.val !== null && this.vah !== null && price >= this.val && price <= this.vah;
  }
}

export function total(volumes) {
  return volumes[SELL] + volumes[BUY] + volumes[UNKNOWN];
}
