#include <cstdio>
#include <string>

#include "floor_view.hpp"
#include "ladder_updates.hpp"
#include "modes.hpp"

namespace varnel_bench::floor {
namespace {

struct Measurement {
  int depth;
  int exchanges;
  const char* kind;
};

// The page's render benchmark, in the same order: the usual update first, at both depths.
constexpr Measurement kMeasurements[] = {
    {7, 3, "one_size"},     {7, 3, "shift"},   {7, 3, "every_level"},  {7, 3, "rows_changed"},
    {50, 4, "one_size"},    {50, 4, "shift"},  {50, 4, "every_level"}, {50, 4, "rows_changed"},
};

// The rows the page draws for the same updates (bench/ladder_updates.hpp), as an unstyled table
// (fixed layout, full width) rebuilt in a fragment and swapped in whole on every update, timed
// the way that benchmark times the page.
std::string render_script(const Measurement& m) {
  // A function scope, so that every run declares its constants afresh.
  return std::string("(() => {") + kLadderUpdatesScript + "const pair = ladderPayloads(" +
         std::to_string(m.depth) + ", " + std::to_string(m.exchanges) + ", '" + m.kind + "');" +
         R"JS(
    const payloads = pair.map(ladderRows);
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
    return medianUpdateMs(deliver); })())JS";
}

struct Run {
  WebKitWebView* view = nullptr;
  std::size_t next = 0;
  int status = 0;
};

void measure_next(Run* run) {
  if (run->next == std::size(kMeasurements)) {
    gtk_main_quit();
    return;
  }
  const Measurement& m = kMeasurements[run->next++];
  const std::string script = render_script(m);
  run_script(run->view, script.c_str(), [run, m](JSCValue* value) {
    if (value == nullptr || !jsc_value_is_number(value)) {
      run->status = 1;
      gtk_main_quit();
      return;
    }
    const std::string kind = m.kind;
    const std::string suffix = kind == "one_size" ? "" : "_" + kind;
    std::printf("render_floor_ms_depth%d%s %.3f ms\n", m.depth, suffix.c_str(),
                jsc_value_to_double(value));
    std::fflush(stdout);
    measure_next(run);
  });
}

}  // namespace

int measure_render() {
  Run run;
  open_view([&run](WebKitWebView* view) {
    run.view = view;
    measure_next(&run);
  });
  gtk_main();
  return run.status;
}

}  // namespace varnel_bench::floor
