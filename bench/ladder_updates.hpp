#pragma once
// The "depth-update" payloads that the page's render benchmark (varnel_page_tests RenderBench)
// draws and the bare web view's table (bench/floor) rebuilds, and the one way both are timed, as
// a script run in the web view. Shared so that the page and its floor draw the same rows.
//
// The script defines:
//   LADDER_KINDS: the kinds of update, each a pair of payloads delivered in turn, so that every
//     update changes what its kind says and nothing else (but the update count):
//       one_size     one exchange's size at the middle bid level (the usual update);
//       shift        the book moved up by one price level: every level shows its neighbour's
//                    price, exchanges and sizes;
//       every_level  every size on both sides;
//       rows_changed an exchange joins the middle bid level and leaves again: one row more, one
//                    fewer.
//   ladderPayloads(depth, exchanges, kind): that pair; `depth` levels a side of `exchanges`
//     entries each, lively statistics.
//   ladderRows(payload): the ladder's rows as the page shows them, seven texts each.
//   medianUpdateMs(deliver): median milliseconds per deliver(i) call, each followed by a forced
//     layout; performance.now() may be coarse in the web view, so each sample times a batch.
namespace varnel_bench {

inline constexpr const char* kLadderUpdatesScript = R"JS(
const LADDER_KINDS = ['one_size', 'shift', 'every_level', 'rows_changed'];

function ladderPayloads(depth, exchanges, kind) {
  const names = ['NSDQ', 'ARCA', 'BATS', 'EDGX', 'IEX', 'MEMX'];
  const wrap = (n, m) => ((n % m) + m) % m;
  // A level's content follows its price (tick t above 187.00), so a shifted book shows each
  // level's neighbour.
  const level = (t, offset, base, bump) => {
    const entries = [];
    for (let e = 0; e < exchanges; e++) {
      entries.push([names[wrap(t + e + offset, 6)], base * (e + 1) + wrap(t, 50) + bump]);
    }
    return { price: (18700 + t) / 100, total_size: 0, exchanges: entries };
  };
  const book = (tick, bump) => {
    const bids = [], asks = [];
    for (let i = 0; i < depth; i++) {
      bids.push(level(tick + 25 - i, 0, 100, bump));
      asks.push(level(tick + 27 + i, 2, 50, bump));
    }
    return {
      bids, asks, spread: 0.02, best_bid: bids[0].price, best_ask: asks[0].price,
      update_count: 0, pressure: 1.137, pressure_z: -1.42, cumulative_delta: 3.7,
      upticks: 8, downticks: 4,
    };
  };
  const middle = Math.floor(depth / 2);
  const first = book(0, 0);
  let second;
  if (kind === 'one_size') {
    second = book(0, 0);
    second.bids[middle].exchanges[0][1] += 1;
  } else if (kind === 'shift') {
    second = book(1, 0);
  } else if (kind === 'every_level') {
    second = book(0, 1);
  } else if (kind === 'rows_changed') {
    second = book(0, 0);
    second.bids[middle].exchanges.push(['IEXG', 77]);
  } else {
    throw new Error('unknown kind ' + kind);
  }
  return [first, second];
}

function ladderRows(payload) {
  const rows = [];
  const levels = Math.max(payload.bids.length, payload.asks.length);
  for (let i = 0; i < levels; i++) {
    const bid = payload.bids[i], ask = payload.asks[i];
    const bidEntries = bid ? bid.exchanges : [], askEntries = ask ? ask.exchanges : [];
    const count = Math.max(bidEntries.length, askEntries.length, 1);
    for (let s = 0; s < count; s++) {
      const b = bidEntries[s], a = askEntries[s];
      rows.push([b ? String(b[1]) : '', b ? b[0] || 'L1' : '',
                 bid && s === 0 ? bid.price.toFixed(4) : '', '\u2502',
                 ask && s === 0 ? ask.price.toFixed(4) : '', a ? a[0] || 'L1' : '',
                 a ? String(a[1]) : '']);
    }
  }
  return rows;
}

function medianUpdateMs(deliver) {
  for (let i = 0; i < 20; i++) { deliver(i); void document.body.offsetHeight; }
  const batch = 10, samples = [];
  for (let s = 0; s < 20; s++) {
    const start = performance.now();
    for (let i = 0; i < batch; i++) { deliver(i); void document.body.offsetHeight; }
    samples.push((performance.now() - start) / batch);
  }
  samples.sort((a, b) => a - b);
  return (samples[9] + samples[10]) / 2;
}
)JS";

}  // namespace varnel_bench
