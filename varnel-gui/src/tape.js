// The Time & Sales tape: one row per print, newest on top, at most MAX_TAS_ROWS rows.
//
// A print's row is made when the print comes (its colour against the print before it, its
// big-print mark), but it goes into the document with the next depth update, in the same task, or
// DRAW_WITHIN_MS after the first waiting print when no depth update comes first. The engine paints
// in software here, and each frame costs the area it repaints: a print drawn in a frame of its own
// would repaint the whole tape (every row moves down) between the ladder's frames. Gap lines wait
// in the same queue, so everything keeps its order.

import { longestCells } from './column_fit.js';
import { isNumber } from './util.js';

export const MAX_TAS_ROWS = 200;
const TAPE_CELLS = 4;
const DRAW_WITHIN_MS = 100;

function fixed(value, decimals) {
  return isNumber(value) ? value.toFixed(decimals) : '--';
}

function td(row, text, className) {
  const cell = document.createElement('td');
  cell.textContent = text;
  if (className) cell.className = className;
  row.appendChild(cell);
  return cell;
}

// A print's row: its time, price and size (coloured by `direction` against the print before it)
// and exchange. Past prints (past_prints.js) are made the same way.
export function tradeRow(trade, direction) {
  const row = document.createElement('tr');
  td(row, String(trade.time));
  td(row, fixed(trade.price, 4), direction);
  td(row, String(trade.size), direction);
  td(row, trade.exchange || '');
  return row;
}

export class Tape {
  // `body` is the tape's tbody, `fit` its ColumnFit; `judged(row, trade)` marks a print's row as
  // big or not and passes the print on (the heatmap), as the print comes; `drawn()` is called
  // when waiting prints have gone into the tape, so that what else shows them draws them in the
  // same frame.
  constructor(body, fit, judged, drawn) {
    this.body = body;
    this.fit = fit;
    this.judged = judged;
    this.drawn = drawn;
    this.lastTradePrice = null;
    this.waiting = [];  // rows not yet drawn, oldest first
    this.timer = null;  // set only while rows wait
  }

  // Every print's row, drawn or waiting.
  * rows() {
    yield* this.body.rows;
    yield* this.waiting;
  }

  renderTrade(trade) {
    const price = trade.price;
    let direction = 'tas-flat';
    if (this.lastTradePrice !== null && price !== this.lastTradePrice) {
      direction = price > this.lastTradePrice ? 'tas-up' : 'tas-down';
    }
    this.lastTradePrice = price;
    const row = tradeRow(trade, direction);
    this.judged(row, trade);
    this.wait(row);
  }

  // Where the connection was lost and made again: the prints on either side are not continuous.
  showGap(gap) {
    const row = document.createElement('tr');
    row.className = 'tas-gap';
    // Its prints may come later and take its place (past_prints.js).
    row.dataset.from = gap.from;
    row.dataset.to = gap.to;
    td(row, 'no data ' + gap.from + ' to ' + gap.to).colSpan = TAPE_CELLS;
    this.lastTradePrice = null;
    this.wait(row);
  }

  wait(row) {
    this.waiting.push(row);
    if (this.timer === null) this.timer = setTimeout(() => this.draw(), DRAW_WITHIN_MS);
  }

  // Puts the waiting rows on top of the tape in one operation.
  draw() {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    if (this.waiting.length === 0) return;
    // Newest first; rows that would only be pushed out again at once are never added.
    const rows = this.waiting.slice(-MAX_TAS_ROWS).reverse();
    this.waiting = [];
    this.body.prepend(...rows);
    let removed = false;
    while (this.body.rows.length > MAX_TAS_ROWS) {
      this.body.deleteRow(-1);
      removed = true;
    }
    // New prints can only widen a column; one that left may have held its longest text.
    this.fit.fit(longestCells(rows, TAPE_CELLS), false);
    if (removed) this.fit.narrowLater();
    this.drawn();
  }

  // A new session: the tape starts empty, and prints of the old one that wait are dropped.
  clear() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.waiting = [];
    this.lastTradePrice = null;
    this.body.replaceChildren();
    this.fit.startOver();
  }
}

// For the tests: how many rows wait to be drawn.
export function exposeForTests(tape) {
  Object.defineProperty(window, '__CORVANE_TAPE__', {
    value: Object.freeze({ waiting: () => tape.waiting.length }),
  });
}
