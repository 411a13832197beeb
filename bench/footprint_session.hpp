#pragma once
// A session's footprint as a script run in the web view: the benchmark (varnel_page_tests
// FootprintBench) and the picture in the README are drawn from it.
//
// The script defines:
//   footprintSession(bars, startTime): an "order-flow" snapshot carrying `bars` 15-second bars from
//     `startTime` (a multiple of 15 s), as the back end sends them while the footprint is shown: a
//     market that walks a cent at a time around 187.25, most volume near the bar's middle, bursts
//     of one side (so imbalances and stacks appear), a little volume of unknown side.
namespace varnel_bench {

inline constexpr const char* kFootprintSessionScript = R"JS(
function footprintSession(count, startTime) {
  let seed = 4242;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  let mid = 18725;  // cents
  const bars = [];
  for (let i = 0; i < count; i++) {
    mid += Math.round((random() - 0.5) * 4);
    const range = 2 + Math.floor(random() * 6);
    const lean = random() - 0.5;  // which side is aggressive in this bar
    const levels = [];
    let most = -1;
    let poc = null;
    let volume = 0;
    let delta = 0;
    for (let c = mid - range; c <= mid + range; c++) {
      const weight = Math.exp(-((c - mid) * (c - mid)) / (range + 1));
      const base = Math.round(400 * weight * (0.5 + random()));
      const burst = random() < 0.25 ? 4 : 1;
      const sell = Math.round(base * (0.5 - lean) * (lean < 0 ? burst : 1));
      const buy = Math.round(base * (0.5 + lean) * (lean > 0 ? burst : 1));
      const unknown = random() < 0.15 ? Math.round(random() * 40) : 0;
      if (sell + buy + unknown === 0) continue;
      levels.push([c / 100, sell, buy, unknown]);
      volume += sell + buy + unknown;
      delta += buy - sell;
      if (sell + buy + unknown > most) {
        most = sell + buy + unknown;
        poc = c / 100;
      }
    }
    bars.push({ start_ms: startTime + i * 15000, volume, delta, poc, levels });
  }
  return {
    time_ms: startTime + count * 15000, snapshot: true, delta: 0, cvd: 0, vwap: mid / 100,
    volumes: [0, 0, 0], poc: null, vah: null, val: null, bars,
  };
}
)JS";

}  // namespace varnel_bench
