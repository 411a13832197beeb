// Past prints on the tape: the prints from before the session's live ones (and those of a
// reconnect's gap), told by the back end as "past-prints". They are drawn dimmer than live prints,
// their inferred side in the row's tooltip, and one line "live from HH:MM:SS" shows where the
// live prints begin. A gap whose prints came is replaced by them, with a thin line where the
// connection was lost; a gap TWS could not fill keeps its line, which says why.

const TAPE_CELLS = 4;

// "HH:MM:SS" of a time in ms since the epoch, in UTC as the prints' own times.
export function utcTimeOfDay(ms) {
  return new Date(ms).toISOString().slice(11, 19);
}

export class PastPrints {
  // `body`: the tape's rows, newest first; `maxRows`: the most it keeps; `makeRow(print, direction)`:
  // a tape row for a print; `placed(rows)`: rows were added (for the columns' fit, the heatmap).
  constructor(body, maxRows, makeRow, placed) {
    this.body = body;
    this.maxRows = maxRows;
    this.makeRow = makeRow;
    this.placed = placed;
  }

  onBatch(batch) {
    const prints = Array.isArray(batch.prints) ? batch.prints : [];
    switch (batch.kind) {
      case 'start':
        if (typeof batch.live_from === 'number' && prints.length > 0) {
          this.body.append(this.line('tas-live-from', 'live from ' + utcTimeOfDay(batch.live_from)));
        }
        this.appendOlder(prints);
        break;
      case 'earlier':
        this.appendOlder(prints);
        if (batch.problem) {
          // The last line, told once: the oldest row goes if the tape is full.
          this.trim(this.maxRows - 1);
          this.body.append(this.line('tas-gap', 'no earlier prints: ' + batch.problem));
        }
        break;
      case 'gap':
        this.fillGap(batch.gap, prints, batch.problem);
        break;
      case 'resumed':
        this.insertNewer(prints, this.body.firstChild);
        break;
    }
    this.trim();
  }

  // Past prints go below every row the tape holds, as long as there is room.
  appendOlder(prints) {
    const rows = this.rows(prints);
    const room = Math.max(0, this.maxRows - this.body.rows.length);
    // Newest first: the newest past prints are the ones that touch the live ones.
    const kept = rows.reverse().slice(0, room);
    this.body.append(...kept);
    this.placed(kept);
  }

  // Prints placed above `anchor` (or at the bottom without one), the newest on top.
  insertNewer(prints, anchor) {
    const rows = this.rows(prints).reverse();
    for (const row of rows) this.body.insertBefore(row, anchor);
    this.placed(rows);
  }

  fillGap(gap, prints, problem) {
    if (!gap) return;
    const line = Array.from(this.body.querySelectorAll('tr.tas-gap'))
      .find((row) => row.dataset.from === gap.from && row.dataset.to === gap.to);
    if (!line) return;
    if (prints.length === 0) {
      if (problem) line.cells[0].textContent = 'no data ' + gap.from + ' to ' + gap.to + ': ' + problem;
      return;
    }
    this.insertNewer(prints, line);
    line.className = 'tas-lost';
    line.cells[0].textContent = 'connection lost ' + gap.from;
  }

  // Tape rows for prints given oldest first, each marked as past, its direction against the one
  // before it.
  rows(prints) {
    let before = null;
    return prints.map((print) => {
      let direction = 'tas-flat';
      if (before !== null && print.price !== before) direction = print.price > before ? 'tas-up' : 'tas-down';
      before = print.price;
      const row = this.makeRow(print, direction);
      row.classList.add('tas-past');
      row.title = 'past print, side ' + print.side + ' (inferred by the tick rule)';
      return row;
    });
  }

  line(className, text) {
    const row = document.createElement('tr');
    row.className = className;
    const cell = document.createElement('td');
    cell.textContent = text;
    cell.colSpan = TAPE_CELLS;
    row.append(cell);
    return row;
  }

  trim(rows = this.maxRows) {
    while (this.body.rows.length > rows) this.body.deleteRow(-1);
  }
}
