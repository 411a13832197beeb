#include <cstdio>
#include <string>

#include "floor_view.hpp"
#include "modes.hpp"

namespace varnel_bench::floor {
namespace {

// The rows the page draws for its render benchmark's updates (render_bench_test.cpp: `depth`
// levels a side, `exchanges` entries a level, the prices shifted by a cent every other update),
// as an unstyled table (fixed layout, full width) rebuilt in a fragment and swapped in the way
// the page swaps its ladder, timed the way that benchmark times the page.
std::string render_script(int depth, int exchanges) {
  // A function scope, so that the second run declares its constants afresh.
  return "(() => { const depth = " + std::to_string(depth) +
         ", exchanges = " + std::to_string(exchanges) + ";" + R"JS(
    const names = ['NSDQ', 'ARCA', 'BATS', 'EDGX', 'IEX', 'MEMX'];
    const rows = (shift) => {
      const out = [];
      for (let i = 0; i < depth; i++) {
        for (let e = 0; e < exchanges; e++) {
          out.push([String(100 * (e + 1) + i), names[e % 6],
                    e === 0 ? (187.25 + shift - 0.01 * i).toFixed(4) : '', '\u2502',
                    e === 0 ? (187.27 + shift + 0.01 * i).toFixed(4) : '', names[(e + 2) % 6],
                    String(50 * (e + 1) + i)]);
        }
      }
      return out;
    };
    const payloads = [rows(0), rows(0.01)];
    let body = document.getElementById('floor-body');
    if (!body) {
      const table = document.createElement('table');
      table.style.width = '100%';
      table.style.tableLayout = 'fixed';
      body = table.createTBody();
      body.id = 'floor-body';
      document.body.replaceChildren(table);
    }
    const deliver = (i) => {
      const fragment = document.createDocumentFragment();
      for (const cells of payloads[i % 2]) {
        const row = document.createElement('tr');
        for (const text of cells) {
          const cell = document.createElement('td');
          cell.textContent = text;
          row.appendChild(cell);
        }
        fragment.appendChild(row);
      }
      body.replaceChildren(fragment);
    };
    for (let i = 0; i < 20; i++) { deliver(i); void document.body.offsetHeight; }
    const batch = 10, samples = [];
    for (let s = 0; s < 20; s++) {
      const start = performance.now();
      for (let i = 0; i < batch; i++) { deliver(i); void document.body.offsetHeight; }
      samples.push((performance.now() - start) / batch);
    }
    samples.sort((a, b) => a - b);
    return (samples[9] + samples[10]) / 2; })())JS";
}

struct Run {
  WebKitWebView* view = nullptr;
  int status = 0;
};

void measure(Run* run, int depth, int exchanges) {
  const std::string script = render_script(depth, exchanges);
  run_script(run->view, script.c_str(), [run, depth](JSCValue* value) {
    if (value == nullptr || !jsc_value_is_number(value)) {
      run->status = 1;
      gtk_main_quit();
      return;
    }
    std::printf("render_floor_ms_depth%d %.3f ms\n", depth, jsc_value_to_double(value));
    std::fflush(stdout);
    if (depth == 7) {
      measure(run, 50, 4);
    } else {
      gtk_main_quit();
    }
  });
}

}  // namespace

int measure_render() {
  Run run;
  open_view([&run](WebKitWebView* view) {
    run.view = view;
    measure(&run, 7, 3);
  });
  gtk_main();
  return run.status;
}

}  // namespace varnel_bench::floor
