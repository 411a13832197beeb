// Column widths that show every number whole.
//
// The fixed table layout keeps the columns still while numbers change many times a second, but it
// clips what does not fit. When a column's texts outgrow its share, every column of that table gets
// a width in pixels: those that need more take what they need and the others share the rest in
// proportion; when the needs alone exceed the area, the table grows wider and its area scrolls
// sideways. A column's need follows the texts it holds now: it grows with the update that brings a
// longer text, and narrows only when measured again, at most once a second, so that columns do
// not move with every update.

// Columns that may narrow are measured again at most this often, so they do not move at 10 Hz.
const NARROW_AFTER_MS = 1000;

const measuring = document.createElement('canvas').getContext('2d');

// Pixels that `cell` needs to show its text whole. A text wider than its cell's content box starts
// at the left padding and runs into the right one, which still leaves the padding of the next
// cell between two texts.
function textNeed(cell) {
  if (!cell || !cell.textContent) return 0;
  const style = getComputedStyle(cell);
  measuring.font = style.font;
  return Math.ceil(measuring.measureText(cell.textContent).width) + 1 + parseFloat(style.paddingLeft);
}

// Column widths that give each column at least its need and share the rest of `available` in
// proportion to `shares`; null when the shares alone hold every need.
function fitWidths(available, shares, needs) {
  const fixed = shares.map(() => false);
  for (;;) {
    let rest = available;
    let restShare = 0;
    shares.forEach((share, i) => {
      if (fixed[i]) rest -= needs[i];
      else restShare += share;
    });
    if (restShare === 0) return needs.slice();
    const widths = shares.map((share, i) =>
      fixed[i] ? needs[i] : Math.floor((share * Math.max(rest, 0)) / restShare));
    let more = false;
    widths.forEach((width, i) => {
      if (!fixed[i] && width < needs[i]) fixed[i] = more = true;
    });
    if (!more) return fixed.includes(true) ? widths : null;
  }
}

// For each of `columns` columns, the cells of `rows` with the longest text of each cell class.
// A row of fewer cells (a line across the table) belongs to no column.
export function longestCells(rows, columns) {
  const out = [];
  for (let c = 0; c < columns; c++) {
    const byClass = new Map();
    for (const row of rows) {
      if (row.cells.length !== columns) continue;
      const cell = row.cells[c];
      const best = byClass.get(cell.className);
      if (!best || cell.textContent.length > best.textContent.length) byClass.set(cell.className, cell);
    }
    out.push([...byClass.values()]);
  }
  return out;
}

export class ColumnFit {
  // `mirrors[i]` is the column that shows the same kind of number on the other side; both get the
  // larger need, so the ladder stays symmetric. `held()` gives, for each column, the cells whose
  // texts are the longest the table holds now; `reserved()` the pixels of the area that other
  // columns beside the table take.
  constructor(area, table, mirrors, held, reserved = () => 0) {
    this.area = area;
    this.cols = Array.from(table.querySelectorAll('col'));
    this.headers = Array.from(table.tHead.rows[0].cells);
    this.mirrors = mirrors || this.cols.map((col, i) => i);
    this.held = held;
    this.reserved = reserved;
    this.shares = null;
    this.needs = this.cols.map(() => 0);
    // Needs measured, by column, cell class and text: in a monospaced font every ASCII text of one
    // length is as wide, so those share an entry and most updates measure nothing.
    this.measured = new Map();
    this.applied = '';
    this.narrowTimer = null;
    this.fresh = false;
  }

  // The next fit sets every need afresh, narrower ones included: a connect empties the tape, and
  // the new session's first book replaces the whole ladder. Without a next fit (a quiet tape), the
  // next measuring does it.
  startOver() {
    this.fresh = true;
    this.narrowLater();
  }

  need(column, cell) {
    const text = cell.textContent;
    if (!text) return 0;
    const key = column + ' ' + cell.className + ' ' + (/^[\x20-\x7e]*$/.test(text) ? text.length : text);
    let need = this.measured.get(key);
    if (need === undefined) {
      if (this.measured.size > 1000) this.measured.clear();  // odd texts must not pile up
      need = textNeed(cell);
      this.measured.set(key, need);
    }
    return need;
  }

  // The needs of the texts in `cells` (cells[i] lists cells of column i).
  needsOf(cells) {
    const needs = this.cols.map(() => 0);
    cells.forEach((list, i) => {
      for (const cell of list) {
        const need = this.need(i, cell);
        for (const j of [i, this.mirrors[i]]) needs[j] = Math.max(needs[j], need);
      }
    });
    return needs;
  }

  // Widens at once the columns that `cells` outgrow. When `cells` are all the longest texts held
  // (`whole`) and some column holds shorter texts than its width was set for, it narrows at the
  // next measuring; otherwise narrowLater() tells when texts may have gone.
  fit(cells, whole) {
    const needs = this.needsOf(cells);
    if (this.fresh) {
      this.set(needs);
      return;
    }
    let wider = false;
    let narrower = false;
    needs.forEach((need, i) => {
      if (need > this.needs[i]) {
        this.needs[i] = need;
        wider = true;
      } else if (need < this.needs[i]) {
        narrower = true;
      }
    });
    if (wider) this.apply();
    if (whole && narrower) this.narrowLater();
  }

  narrowLater() {
    if (this.narrowTimer !== null) return;
    this.narrowTimer = setTimeout(() => {
      this.narrowTimer = null;
      const needs = this.needsOf(this.held());
      if (this.fresh || needs.join() !== this.needs.join()) this.set(needs);
    }, NARROW_AFTER_MS);
  }

  set(needs) {
    this.fresh = false;
    this.needs = needs;
    this.apply();
  }

  apply() {
    // The shares are the widths the style sheet gives while no width of ours is set.
    if (!this.shares) this.shares = this.headers.map((cell) => cell.getBoundingClientRect().width);
    const needs = this.needs.map((need, i) => Math.max(need, textNeed(this.headers[i])));
    const widths = fitWidths(this.area.clientWidth - this.reserved(), this.shares, needs);
    const applied = widths ? widths.join() : '';
    if (applied === this.applied) return;
    this.applied = applied;
    this.cols.forEach((col, i) => {
      col.style.width = widths ? widths[i] + 'px' : '';
    });
  }
}

