#pragma once
// The heatmap benchmark's market and its one way of timing a tick, as a script run in the web view.
// The page's benchmark (varnel_page_tests HeatmapBench) delivers the records and prints to the
// real pane; the bare web view (bench/floor, "heatmap" mode) does on a canvas of the same size
// what any such pane has to do per tick: move the picture one column left by a self-copy, paint
// one new column of the same height, and flush. Shared so that both are timed alike.
//
// The script defines:
//   heatmapMarket(levels, changes, startTime): a function giving the next "book-history" payload
//     at each call, one per 100 ms tick from `startTime`, of a book of `levels` price levels a side
//     one cent apart, each tick changing the sizes of `changes` levels; the market moves a cent
//     every 30 ticks. As the back end sends them: the whole book every 50 records, the levels that
//     changed in between.
//   heatmapRecords(count, levels, changes, startTime): the first `count` of those, in an array.
//   heatmapPrints(record, n): `n` "trade-update" payloads around that record's best prices.
//   floorTick(canvas, height): one floor tick on `canvas`, whose plot is `height` rows.
//   medianTickMs(tick, canvas): median milliseconds per tick(i) call (i < 830), each followed by
//     a flush of the canvas (a one-pixel read); performance.now() may be coarse, so each sample
//     times a batch.
namespace varnel_bench {

inline constexpr const char* kHeatmapTicksScript = R"JS(
function heatmapMarket(levels, changes, startTime) {
  const sizes = new Map();
  let seed = 12345;
  let i = 0;
  let sent = null;  // the book of the last record, as the back end keeps it
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const sizeAt = (cents) => {
    if (!sizes.has(cents)) sizes.set(cents, 100 + Math.floor(random() * 1900));
    return sizes.get(cents);
  };
  // The levels of one side that differ from the last record's, a level gone as size 0, best first.
  const changed = (before, now, descending) => {
    const old = new Map();
    for (let k = 0; k < before.length; k += 2) old.set(before[k], before[k + 1]);
    const out = [];
    for (let k = 0; k < now.length; k += 2) {
      if (old.get(now[k]) !== now[k + 1]) out.push([now[k], now[k + 1]]);
      old.delete(now[k]);
    }
    for (const price of old.keys()) out.push([price, 0]);
    out.sort((a, b) => (descending ? b[0] - a[0] : a[0] - b[0]));
    return out.flat();
  };
  return () => {
    const bestBid = 18730 + Math.floor(i / 30) % 20;
    for (let c = 0; c < changes; c++) {
      const cents = bestBid - levels + Math.floor(random() * 2 * levels) + 1;
      sizes.set(cents, 100 + Math.floor(random() * 1900));
    }
    const bids = [], asks = [];
    for (let l = 0; l < levels; l++) {
      bids.push((bestBid - l) / 100, sizeAt(bestBid - l));
      asks.push((bestBid + 1 + l) / 100, sizeAt(bestBid + 1 + l));
    }
    // As the back end sends them: the whole book every 50 records, the changed levels between.
    const whole = i % 50 === 0;
    const record = { time: startTime + i * 100, start: i === 0, whole, best_bid: bestBid / 100,
                     best_ask: (bestBid + 1) / 100,
                     bids: whole ? bids : changed(sent.bids, bids, true),
                     asks: whole ? asks : changed(sent.asks, asks, false) };
    sent = { bids, asks };
    i += 1;
    return record;
  };
}

function heatmapRecords(count, levels, changes, startTime) {
  const next = heatmapMarket(levels, changes, startTime);
  const out = [];
  for (let i = 0; i < count; i++) out.push(next());
  return out;
}

function heatmapPrints(record, n) {
  const out = [];
  for (let k = 0; k < n; k++) {
    out.push({ time: '09:30:00', price: k % 2 ? record.best_ask : record.best_bid,
               size: 100 + ((record.time / 100 + k * 7) % 40) * 50, exchange: 'NSDQ' });
  }
  return out;
}

let floorColumn = null;
function floorTick(canvas, height) {
  const ctx = canvas.getContext('2d', { alpha: false });
  const width = canvas.width;
  if (!floorColumn || floorColumn.height !== height) floorColumn = ctx.createImageData(1, height);
  ctx.drawImage(canvas, 1, 0, width - 1, canvas.height, 0, 0, width - 1, canvas.height);
  const pixels = new Uint32Array(floorColumn.data.buffer);
  const shade = (performance.now() * 7) & 0xff;
  for (let y = 0; y < height; y++) pixels[y] = 0xff000000 | ((y + shade) & 0xff) << 8 | shade;
  ctx.putImageData(floorColumn, width - 1, 0);
}

function medianTickMs(tick, canvas) {
  const flush = () => canvas.getContext('2d').getImageData(0, 0, 1, 1);
  for (let i = 0; i < 30; i++) { tick(i); flush(); }
  // The engine's clock may count whole milliseconds: a batch of 50 times a tick to 0.02 ms.
  const batch = 50, samples = [];
  for (let s = 0; s < 16; s++) {
    const start = performance.now();
    for (let i = 0; i < batch; i++) { tick(30 + s * batch + i); flush(); }
    samples.push((performance.now() - start) / batch);
  }
  samples.sort((a, b) => a - b);
  return (samples[7] + samples[8]) / 2;
}
)JS";

}  // namespace varnel_bench
