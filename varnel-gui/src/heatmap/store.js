// The heatmap's history: the book at every "book-history" record of the last ten minutes, kept as
// one ring of records in typed arrays. Every KEYFRAME_EVERY records hold the whole book, those in
// between only the levels whose size changed, so ten minutes of a thousand-level book take a few
// megabytes. The back end may itself send only the levels that changed since its last record
// (`whole` false); the store keeps both sides of the book as the records left them, so such a
// record is read exactly as the whole book it stands for.

import { isNumber } from '../util.js';

const HISTORY_RECORDS = 6000;         // ten minutes of ticks
const KEYFRAME_EVERY = 50;
const POOL_START = 1 << 16;           // level entries, grown by doubling
const POOL_MAX = 1 << 21;             // 2M entries of 12 bytes: older records give way beyond this

// One side's levels after `changes` (both flat price, size lists, best price first): a changed
// level takes its new size, a size of 0 takes it out. `better(a, b)`: price a is nearer the touch.
function changedSide(levels, changes, better) {
  const out = [];
  let i = 0;
  let j = 0;
  while (i + 1 < levels.length || j + 1 < changes.length) {
    const fromLevels = j + 1 >= changes.length ||
      (i + 1 < levels.length && better(levels[i], changes[j]));
    if (fromLevels) {
      out.push(levels[i], levels[i + 1]);
      i += 2;
      continue;
    }
    if (i + 1 < levels.length && levels[i] === changes[j]) i += 2;
    if (changes[j + 1] > 0) out.push(changes[j], changes[j + 1]);
    j += 2;
  }
  return out;
}

const higher = (a, b) => a > b;
const lower = (a, b) => a < b;

export class BookHistory {
  constructor() {
    this.time = new Float64Array(HISTORY_RECORDS);
    this.bid = new Float64Array(HISTORY_RECORDS);
    this.ask = new Float64Array(HISTORY_RECORDS);
    this.start = new Uint8Array(HISTORY_RECORDS);
    this.key = new Uint8Array(HISTORY_RECORDS);
    this.off = new Float64Array(HISTORY_RECORDS);  // logical pool offsets
    this.len = new Uint32Array(HISTORY_RECORDS);
    this.scratchPrice = new Float64Array(1024);
    this.scratchSize = new Float32Array(1024);
    this.clear();
  }

  clear() {
    this.bids = null;  // both sides as the last record left them, for the changes of the next one
    this.asks = null;
    this.head = 0;  // logical index of the next record
    this.tail = 0;  // of the oldest one kept
    this.poolPrice = new Float64Array(POOL_START);
    this.poolSize = new Float32Array(POOL_START);
    this.poolHead = 0;
    // The book after the last record and the one being read, as price-ordered levels: a record
    // is compared with the one before by one walk through both.
    this.book = { price: new Float64Array(1024), size: new Float32Array(1024), n: 0 };
    this.next = { price: new Float64Array(1024), size: new Float32Array(1024), n: 0 };
    this.sinceKey = 0;
    this.step = 0;           // smallest price difference seen between levels
  }

  // The next record of changes is dropped until a whole book comes.
  forgetBook() {
    this.bids = null;
    this.asks = null;
  }

  get count() { return this.head - this.tail; }
  slot(i) { return i % HISTORY_RECORDS; }
  timeOf(i) { return this.time[i % HISTORY_RECORDS]; }

  bytes() {
    let n = this.poolPrice.byteLength + this.poolSize.byteLength + this.scratchPrice.byteLength +
            this.scratchSize.byteLength;
    for (const a of [this.time, this.bid, this.ask, this.start, this.key, this.off, this.len]) n += a.byteLength;
    for (const b of [this.book, this.next]) n += b.price.byteLength + b.size.byteLength;
    return n;
  }

  // Reads the book's levels into this.next in rising price order, levels of one price summed;
  // gives the smallest difference between neighbouring prices. Bids come best (highest) first
  // and asks best (lowest) first, so the bids backwards and then the asks are usually in order
  // already; a crossed book is sorted.
  read(bids, asks) {
    const next = this.next;
    const room = (bids.length + asks.length) / 2 + 1;
    if (next.price.length < room) {
      let size = next.price.length;
      while (size < room) size *= 2;
      next.price = new Float64Array(size);
      next.size = new Float32Array(size);
    }
    const price = next.price;
    const amount = next.size;
    let n = 0;
    let ordered = true;
    const take = (p, s) => {
      if (!(p > 0) || !(s >= 0) || p === Infinity || s === Infinity) return;
      if (n > 0 && p <= price[n - 1]) {
        if (p === price[n - 1]) {
          amount[n - 1] += s;
          return;
        }
        ordered = false;
      }
      price[n] = p;
      amount[n++] = s;
    };
    for (let i = (bids.length & ~1) - 2; i >= 0; i -= 2) take(bids[i], bids[i + 1]);
    for (let i = 0; i + 1 < asks.length; i += 2) take(asks[i], asks[i + 1]);
    if (!ordered) n = BookHistory.sortLevels(price, amount, n);
    next.n = n;
    let smallest = Infinity;
    for (let i = 1; i < n; i++) {
      const d = price[i] - price[i - 1];
      if (d > 1e-9 && d < smallest) smallest = d;
    }
    return smallest;
  }

  static sortLevels(price, amount, n) {
    const order = Array.from({ length: n }, (_, i) => i).sort((a, b) => price[a] - price[b]);
    const p = order.map((i) => price[i]);
    const s = order.map((i) => amount[i]);
    let m = 0;
    for (let i = 0; i < n; i++) {
      if (m > 0 && p[i] === price[m - 1]) {
        amount[m - 1] += s[i];
      } else {
        price[m] = p[i];
        amount[m++] = s[i];
      }
    }
    return m;
  }

  scratch(n) {
    if (this.scratchPrice.length < n) {
      let size = this.scratchPrice.length;
      while (size < n) size *= 2;
      this.scratchPrice = new Float64Array(size);
      this.scratchSize = new Float32Array(size);
    }
  }

  // Stores one "book-history" record; true when it brought a smaller price step. A record of
  // changes without the book they change (the page started between two whole records) is dropped:
  // the next whole one comes within seconds.
  add(record) {
    const whole = record.whole !== false;
    if (!whole && this.bids === null) return false;
    const bids = Array.isArray(record.bids) ? record.bids : [];
    const asks = Array.isArray(record.asks) ? record.asks : [];
    this.bids = whole ? bids : changedSide(this.bids, bids, higher);
    this.asks = whole ? asks : changedSide(this.asks, asks, lower);
    const smallest = this.read(this.bids, this.asks);
    const bid = isNumber(record.best_bid) ? record.best_bid : NaN;
    const ask = isNumber(record.best_ask) ? record.best_ask : NaN;
    let stepChanged = false;
    if (smallest < Infinity && (this.step === 0 || smallest < this.step * 0.999)) {
      this.step = Math.round(smallest * 1e6) / 1e6 || smallest;
      stepChanged = true;
    }
    let time = isNumber(record.time) ? record.time : Date.now();
    if (this.count > 0) time = Math.max(time, this.timeOf(this.head - 1));

    let key = this.count === 0 || this.sinceKey >= KEYFRAME_EVERY;
    let n = key ? this.keyframe() : this.delta();
    this.makeRoom(n);
    if (this.count === 0 && !key) {  // the records this delta needed have given way
      key = true;
      n = this.keyframe();
      this.makeRoom(n);
    }
    const s = this.slot(this.head);
    this.time[s] = time;
    this.bid[s] = bid;
    this.ask[s] = ask;
    this.start[s] = record.start === true ? 1 : 0;
    this.key[s] = key ? 1 : 0;
    this.off[s] = this.poolHead;
    this.len[s] = n;
    const cap = this.poolPrice.length;
    let p = this.poolHead % cap;
    for (let k = 0; k < n; k++) {
      this.poolPrice[p] = this.scratchPrice[k];
      this.poolSize[p] = this.scratchSize[k];
      if (++p === cap) p = 0;
    }
    this.poolHead += n;
    this.head += 1;
    this.sinceKey = key ? 1 : this.sinceKey + 1;
    const done = this.book;
    this.book = this.next;
    this.next = done;
    return stepChanged;
  }

  keyframe() {
    const next = this.next;
    this.scratch(next.n);
    this.scratchPrice.set(next.price.subarray(0, next.n));
    this.scratchSize.set(next.size.subarray(0, next.n));
    return next.n;
  }

  // The levels whose size changed since the last record, a level gone as size 0.
  delta() {
    const a = this.book;
    const b = this.next;
    this.scratch(a.n + b.n);
    const outPrice = this.scratchPrice;
    const outSize = this.scratchSize;
    let n = 0;
    let i = 0;
    let j = 0;
    while (i < a.n || j < b.n) {
      if (j >= b.n || (i < a.n && a.price[i] < b.price[j])) {
        outPrice[n] = a.price[i++];
        outSize[n++] = 0;
      } else if (i >= a.n || b.price[j] < a.price[i]) {
        outPrice[n] = b.price[j];
        outSize[n++] = b.size[j++];
      } else {
        if (a.size[i] !== b.size[j]) {
          outPrice[n] = b.price[j];
          outSize[n++] = b.size[j];
        }
        i++;
        j++;
      }
    }
    return n;
  }

  // Room for a record of `n` entries: the pool grows up to POOL_MAX, then, like the record ring,
  // gives up its oldest records; a delta without its keyframe is of no use, so those go too.
  makeRoom(n) {
    while (this.poolPrice.length < POOL_MAX && this.poolHead + n - this.liveStart() > this.poolPrice.length) {
      this.growPool();
    }
    const over = () => this.count > 0 &&
      (this.count >= HISTORY_RECORDS || this.poolHead + n - this.liveStart() > this.poolPrice.length);
    if (!over()) return;
    while (over()) this.tail += 1;
    while (this.count > 0 && !this.key[this.slot(this.tail)]) this.tail += 1;
  }

  liveStart() {
    return this.count > 0 ? this.off[this.slot(this.tail)] : this.poolHead;
  }

  growPool() {
    const cap = this.poolPrice.length * 2;
    const price = new Float64Array(cap);
    const size = new Float32Array(cap);
    const old = this.poolPrice.length;
    for (let i = this.liveStart(); i < this.poolHead; i++) {
      price[i % cap] = this.poolPrice[i % old];
      size[i % cap] = this.poolSize[i % old];
    }
    this.poolPrice = price;
    this.poolSize = size;
  }

  // Calls visit(price, size) for each entry of record i; a keyframe's entries are the whole book.
  entries(i, visit) {
    const s = this.slot(i);
    const cap = this.poolPrice.length;
    const end = this.off[s] + this.len[s];
    for (let p = this.off[s]; p < end; p++) visit(this.poolPrice[p % cap], this.poolSize[p % cap]);
  }

  // The keyframe at or before record i.
  keyframeOf(i) {
    while (i > this.tail && !this.key[this.slot(i)]) i -= 1;
    return i;
  }

  // The first record at or after `time`.
  firstFrom(time) {
    let lo = this.tail;
    let hi = this.head;
    while (lo < hi) {
      const mid = Math.floor((lo + hi) / 2);
      if (this.timeOf(mid) < time) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // The size resting at `price` after record i.
  sizeAt(i, price) {
    let size = 0;
    const tolerance = this.step / 2 || 1e-9;
    for (let j = this.keyframeOf(i); j <= i; j++) {
      if (this.key[this.slot(j)]) size = 0;
      this.entries(j, (p, s) => {
        if (Math.abs(p - price) < tolerance) size = s;
      });
    }
    return size;
  }
}

