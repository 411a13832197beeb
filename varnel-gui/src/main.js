// Corvane viewer: reads the back end's state at load, sends the user's commands and redraws the
// page from the back end's events. Every text from the back end is written as plain text.
'use strict';

const bridge = window.__CORVANE__;

const MAX_TAS_ROWS = 200;
const MIN_DEPTH = 1;
// Market makers and exchanges are shown at most this many code points wide, whole in the tooltip.
const MAX_NAME_POINTS = 12;
// Columns that may narrow are measured again at most this often, so they do not move at 10 Hz.
const NARROW_AFTER_MS = 1000;

let connected = false;
let lastTradePrice = null;
// The symbol whose data the page shows: data of one symbol is never left under another's name.
let dataSymbol = null;
// Set once the back end has told the session's health, which then rules the status area.
let healthSeen = false;
// A connect was sent: the tape and statistics start over when its session starts, not before,
// so a connect the back end refuses leaves them as they were.
let startingOver = false;

const symbolInput = document.getElementById('symbol-input');
const symbolHint = document.getElementById('symbol-hint');
const connectBtn = document.getElementById('connect-btn');
const statusDot = document.getElementById('status-dot');
const statusText = document.getElementById('status-text');
const depthSlider = document.getElementById('depth-slider');
const depthValue = document.getElementById('depth-value');
const aotCheckbox = document.getElementById('aot-checkbox');
const companyInfo = document.getElementById('company-info');
const tobBid = document.getElementById('tob-bid');
const tobAsk = document.getElementById('tob-ask');
const tobSpread = document.getElementById('tob-spread');
const bookBody = document.getElementById('book-body');
const spreadDisplay = document.getElementById('spread-display');
const updateCount = document.getElementById('update-count');
const tasBody = document.getElementById('tas-body');
const statPressure = document.getElementById('stat-pressure');
const statZscore = document.getElementById('stat-zscore');
const statDelta = document.getElementById('stat-delta');
const statTicks = document.getElementById('stat-ticks');
const bookContainer = document.getElementById('book-container');
const bookTable = document.getElementById('book-table');
const tasScroll = document.getElementById('tas-scroll');
const tasTable = document.getElementById('tas-table');
const healthNote = document.getElementById('health-note');
const bookMessage = document.getElementById('book-message');
const tasMessage = document.getElementById('tas-message');

// ---- helpers ----

function isNumber(value) {
  return typeof value === 'number';
}

// Fixed-point text, or "--" for a value the back end left out (null stands for absent).
function fixed(value, decimals) {
  return isNumber(value) ? value.toFixed(decimals) : '--';
}

function signed(value, decimals) {
  return (value >= 0 ? '+' : '') + value.toFixed(decimals);
}

function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}

// Commands whose outcome the page does not show.
function send(command, args) {
  bridge.invoke(command, args).catch(() => {});
}

// Writes only a text that differs: an unchanged element is then neither restyled nor laid out.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function td(row, text, className) {
  const cell = document.createElement('td');
  cell.textContent = text;
  if (className) cell.className = className;
  row.appendChild(cell);
  return cell;
}

// ---- connection ----

function showConnection(isConnected, symbol) {
  connected = isConnected;
  statusDot.className = connected ? 'connected' : 'disconnected';
  statusText.textContent = connected ? (symbol || 'Connected') : 'Disconnected';
  connectBtn.textContent = connected ? 'Disconnect' : 'Connect';
  connectBtn.classList.toggle('connected', connected);
}

async function handleConnect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (!symbol) {
    // Nothing to connect to: say what is missing, with the focus where it goes.
    symbolHint.hidden = false;
    symbolInput.focus();
    return;
  }
  symbolHint.hidden = true;
  symbolInput.value = symbol;
  // The symbol is taken: the depth keys act at once instead of typing into the box.
  symbolInput.blur();
  statusText.textContent = 'Connecting\u2026';
  connectBtn.disabled = true;
  startingOver = true;
  try {
    await bridge.invoke('connect', { symbol, depth: parseInt(depthSlider.value, 10) });
  } catch (err) {
    startingOver = false;
    statusText.textContent = 'Error: ' + errorText(err);
    connectBtn.disabled = false;
  }
}

async function handleDisconnect() {
  connectBtn.disabled = true;
  try {
    await bridge.invoke('disconnect');
  } catch (err) {
    statusText.textContent = 'Error: ' + errorText(err);
  }
  connectBtn.disabled = false;
}

// ---- session health ----

const DOT_CLASSES = {
  live: 'connected',
  connecting: 'connecting',
  reconnecting: 'reconnecting',
  degraded: 'degraded',
  disconnected: 'disconnected',
};

// TWS's code and text, or a failure's own text.
function reasonText(code, message) {
  if (!message) return isNumber(code) ? 'TWS ' + code : '';
  return isNumber(code) ? 'TWS ' + code + ': ' + message : message;
}

// Says in a pane why it shows no live data, in place of its rows.
function showPaneProblem(message, pane, problem) {
  message.hidden = !problem;
  pane.classList.toggle('refused', !!problem);
  if (!problem) return;
  const title = document.createElement('div');
  title.className = 'pane-title';
  title.textContent = problem.text;
  const reason = document.createElement('div');
  reason.textContent = reasonText(problem.code, problem.message);
  message.replaceChildren(title, reason);
}

function applyHealth(health) {
  healthSeen = true;
  const symbol = health.symbol || null;
  if (symbol !== dataSymbol) {
    dataSymbol = symbol;
    clearSymbolData();
    // A session started from the command line names its symbol here first.
    if (symbol && document.activeElement !== symbolInput) symbolInput.value = symbol;
  }
  if (startingOver && health.state === 'connecting') {
    startingOver = false;
    ladderFit.startOver();
    startTapeAndStatsOver();
  }
  connected = health.state !== 'disconnected';
  statusDot.className = DOT_CLASSES[health.state] || 'disconnected';
  statusText.textContent = health.text;
  statusText.title = health.text;
  connectBtn.textContent = connected ? 'Disconnect' : 'Connect';
  connectBtn.classList.toggle('connected', connected);
  connectBtn.disabled = false;

  // Possibly old data is never drawn in the live colours, and says how old it is.
  document.body.classList.toggle('stale', health.stale === true);
  const notes = [];
  if (health.stale && isNumber(health.data_age_s)) notes.push('last update ' + health.data_age_s + ' s ago');
  const paneTold = [health.depth, health.trades].some((p) => p && p.message === health.message);
  const reason = reasonText(health.code, health.message);
  if (reason && !paneTold) notes.push(reason);
  healthNote.hidden = notes.length === 0;
  healthNote.textContent = notes.join(' \u00b7 ');
  heatmap.checkSize();  // the note takes height from the panes

  showPaneProblem(bookMessage, bookContainer, health.depth);
  showPaneProblem(tasMessage, tasScroll, health.trades);
  if (health.gap) showGap(health.gap);
}

// Nothing of the previous symbol stays: ladder, top of book, footer, statistics, tape, company.
function clearSymbolData() {
  onDepthUpdate({
    bids: [], asks: [], best_bid: null, best_ask: null, spread: null, update_count: 0,
    pressure: null, pressure_z: null, cumulative_delta: null, upticks: 0, downticks: 0,
  });
  ladderFit.startOver();
  companyInfo.textContent = '';
  startTapeAndStatsOver();
  heatmap.clear();
}

function startTapeAndStatsOver() {
  lastTradePrice = null;
  bigPrints.reset();
  tasBody.replaceChildren();
  tapeFit.startOver();
  resetStats();
}

function showCompany(info) {
  let text = info.long_name;
  if (info.industry || info.category) text += ' | ' + info.industry + ' / ' + info.category;
  companyInfo.textContent = text;
}

// ---- column widths ----
// The fixed table layout keeps the columns still while numbers change many times a second, but it
// clips what does not fit. When a column's texts outgrow its share, every column of that table gets
// a width in pixels: those that need more take what they need and the others share the rest in
// proportion; when the needs alone exceed the area, the table grows wider and its area scrolls
// sideways. A column's need follows the texts it holds now: it grows with the update that brings a
// longer text, and narrows only when measured again, at most once a second, so that columns do
// not move with every update.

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
function longestCells(rows, columns) {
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

class ColumnFit {
  // `mirrors[i]` is the column that shows the same kind of number on the other side; both get the
  // larger need, so the ladder stays symmetric. `held()` gives, for each column, the cells whose
  // texts are the longest the table holds now.
  constructor(area, table, mirrors, held) {
    this.area = area;
    this.cols = Array.from(table.querySelectorAll('col'));
    this.headers = Array.from(table.tHead.rows[0].cells);
    this.mirrors = mirrors || this.cols.map((col, i) => i);
    this.held = held;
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
    const widths = fitWidths(this.area.clientWidth, this.shares, needs);
    const applied = widths ? widths.join() : '';
    if (applied === this.applied) return;
    this.applied = applied;
    this.cols.forEach((col, i) => {
      col.style.width = widths ? widths[i] + 'px' : '';
    });
  }
}

// The top-of-book row shares the price columns and the middle one with the ladder.
const TOP_OF_BOOK_CELLS = [[], [], [tobBid], [tobSpread], [tobAsk], [], []];
// The cells with the longest texts of the ladder as last drawn, top-of-book row included.
let ladderHeld = TOP_OF_BOOK_CELLS;

const ladderFit = new ColumnFit(bookContainer, bookTable, [6, 5, 4, 3, 2, 1, 0], () => ladderHeld);
const tapeFit = new ColumnFit(tasScroll, tasTable, null, () => longestCells(tasBody.rows, 4));
window.addEventListener('resize', () => {
  ladderFit.apply();
  tapeFit.apply();
});

// ---- depth ----

function adjustDepth(step) {
  const current = parseInt(depthSlider.value, 10);
  const max = parseInt(depthSlider.max, 10);
  const next = Math.min(Math.max(current + step, MIN_DEPTH), max);
  if (next === current) return;
  depthSlider.value = String(next);
  depthValue.textContent = String(next);
  send('set_depth', { depth: next });
}

// ---- book and statistics ----

// A market maker's or exchange's name as shown: at most MAX_NAME_POINTS code points, a longer one
// cut with an ellipsis (its whole text then goes to the tooltip), so that no name can take the
// ladder's width from the numbers.
function shownName(name) {
  if (name.length <= MAX_NAME_POINTS) return name;  // UTF-16 units: never fewer than code points
  const points = Array.from(name);
  if (points.length <= MAX_NAME_POINTS) return name;
  return points.slice(0, MAX_NAME_POINTS - 1).join('') + '\u2026';
}

function exchangeName(entry) {
  return entry[0] || 'L1';
}

const LADDER_CLASSES = ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];
const SEPARATOR = '\u2502';

// The ladder keeps its rows and cells from one update to the next and writes only the texts,
// tooltips and bands that changed: a usual update changes a size or two, and the engine then
// restyles and lays out those cells instead of the whole table. A cell's text node, once it has
// one, keeps it and has its data rewritten. When the number of rows changes, the rows are built
// afresh off the document and swapped in with one operation, so the table is still laid out once
// per update.
class LadderRow {
  constructor(band, texts, titles) {
    this.element = document.createElement('tr');
    this.element.className = band;
    this.band = band;
    this.texts = texts.slice();
    this.cells = texts.map((text, c) => td(this.element, text, LADDER_CLASSES[c]));
    this.bidTitle = titles[1];
    this.askTitle = titles[5];
    if (titles[1]) this.cells[1].title = titles[1];
    if (titles[5]) this.cells[5].title = titles[5];
  }

  update(band, texts, titles) {
    if (band !== this.band) {
      this.band = band;
      this.element.className = band;
    }
    for (let c = 0; c < texts.length; c++) {
      if (texts[c] !== this.texts[c]) {
        this.texts[c] = texts[c];
        const node = this.cells[c].firstChild;
        if (node) node.data = texts[c];
        else this.cells[c].textContent = texts[c];
      }
    }
    if (titles[1] !== this.bidTitle) this.bidTitle = setTitle(this.cells[1], titles[1]);
    if (titles[5] !== this.askTitle) this.askTitle = setTitle(this.cells[5], titles[5]);
  }
}

// A name cell's tooltip: the whole name, or none.
function setTitle(cell, title) {
  if (title) cell.title = title;
  else cell.removeAttribute('title');
  return title;
}

let ladderRows = [];

// A name cell's text and tooltip (the whole name when it is cut, else none) into `texts` and
// `titles` at column `c`.
function nameInto(texts, titles, c, entry) {
  if (!entry) {
    texts[c] = titles[c] = '';
    return;
  }
  const name = exchangeName(entry);
  texts[c] = shownName(name);
  titles[c] = texts[c] === name ? '' : name;
}

// The seven texts and the tooltips of sub-row `s` of a level.
function ladderTexts(texts, titles, bid, ask, s) {
  const b = bid ? bid.exchanges[s] : undefined;
  const a = ask ? ask.exchanges[s] : undefined;
  texts[0] = b ? String(b[1]) : '';
  nameInto(texts, titles, 1, b);
  texts[2] = bid && s === 0 ? fixed(bid.price, 4) : '';
  texts[3] = SEPARATOR;
  texts[4] = ask && s === 0 ? fixed(ask.price, 4) : '';
  nameInto(texts, titles, 5, a);
  texts[6] = a ? String(a[1]) : '';
}

// Draws the ladder and gives, for each column, the cell with the longest text (for a monospaced
// font, the widest), or null for a column without rows.
function renderBook(bids, asks) {
  const levels = Math.max(bids.length, asks.length);
  const subRows = (i) => Math.max(bids[i] ? bids[i].exchanges.length : 0,
                                  asks[i] ? asks[i].exchanges.length : 0, 1);
  let count = 0;
  for (let i = 0; i < levels; i++) count += subRows(i);
  const rebuild = count !== ladderRows.length;
  const rows = rebuild ? [] : ladderRows;
  const longest = LADDER_CLASSES.map(() => null);
  const longestLength = LADDER_CLASSES.map(() => -1);
  const texts = LADDER_CLASSES.map(() => '');
  const titles = LADDER_CLASSES.map(() => '');
  let r = 0;
  for (let i = 0; i < levels; i++) {
    const band = i % 2 === 0 ? 'level-even' : 'level-odd';
    const spans = subRows(i);
    for (let s = 0; s < spans; s++, r++) {
      ladderTexts(texts, titles, bids[i], asks[i], s);
      if (rebuild) rows.push(new LadderRow(band, texts, titles));
      else rows[r].update(band, texts, titles);
      for (let c = 0; c < texts.length; c++) {
        if (texts[c].length > longestLength[c]) {
          longestLength[c] = texts[c].length;
          longest[c] = rows[r].cells[c];
        }
      }
    }
  }
  if (rebuild) {
    const fragment = document.createDocumentFragment();
    for (const row of rows) fragment.appendChild(row.element);
    bookBody.replaceChildren(fragment);
    ladderRows = rows;
  }
  return longest;
}

// The longest texts drawn are all the ladder holds: a column narrows once they have shortened.
function fitLadder(longest) {
  ladderHeld = longest.map((cell, i) => (cell ? [cell, ...TOP_OF_BOOK_CELLS[i]] : TOP_OF_BOOK_CELLS[i]));
  ladderFit.fit(ladderHeld, true);
}

function setStat(element, text, bull, bear) {
  setText(element, text);
  const className = bull ? 'stat-value stat-bull' : bear ? 'stat-value stat-bear' : 'stat-value';
  if (element.className !== className) element.className = className;
}

function updateStats(update) {
  const pressure = update.pressure;
  if (isNumber(pressure)) setStat(statPressure, pressure.toFixed(2), pressure > 1.05, pressure < 0.95);
  else setStat(statPressure, '--', false, false);

  const z = update.pressure_z;
  if (isNumber(z)) setStat(statZscore, signed(z, 2), z > 1, z < -1);
  else setStat(statZscore, '--', false, false);

  const delta = update.cumulative_delta;
  if (isNumber(delta)) setStat(statDelta, signed(delta, 1), delta > 0.5, delta < -0.5);
  else setStat(statDelta, '--', false, false);

  const up = update.upticks;
  const down = update.downticks;
  setStat(statTicks, '\u2191' + up + ' \u2193' + down, up > down + 2, down > up + 2);
}

function resetStats() {
  for (const element of [statPressure, statZscore, statDelta, statTicks]) {
    setStat(element, '--', false, false);
  }
}

function onDepthUpdate(update) {
  const longest = renderBook(update.bids || [], update.asks || []);
  setText(tobBid, fixed(update.best_bid, 4));
  setText(tobAsk, fixed(update.best_ask, 4));
  setText(tobSpread, fixed(update.spread, 4));
  setText(updateCount, 'Updates: ' + update.update_count);
  setText(spreadDisplay, isNumber(update.spread) ? 'Spread: $' + update.spread.toFixed(4) : 'Spread: --');
  updateStats(update);
  fitLadder(longest);
}

// ---- tape ----

function renderTrade(trade) {
  const price = trade.price;
  let direction = 'tas-flat';
  if (lastTradePrice !== null && price !== lastTradePrice) {
    direction = price > lastTradePrice ? 'tas-up' : 'tas-down';
  }
  lastTradePrice = price;
  bigPrints.add(trade.size);
  const big = trade.size >= bigPrints.threshold();
  const row = document.createElement('tr');
  td(row, String(trade.time));
  td(row, fixed(price, 4), direction);
  td(row, String(trade.size), direction);
  td(row, trade.exchange || '');
  if (big) markBig(row, true);
  heatmap.onTrade(trade, big);
  tasBody.prepend(row);
  let removed = false;
  while (tasBody.rows.length > MAX_TAS_ROWS) {
    tasBody.deleteRow(-1);
    removed = true;
  }
  // The new print can only widen a column; the one that left may have held its longest text.
  tapeFit.fit(Array.from(row.cells, (cell) => [cell]), false);
  if (removed) tapeFit.narrowLater();
}

// Where the connection was lost and made again: the prints on either side are not continuous.
function showGap(gap) {
  const row = document.createElement('tr');
  row.className = 'tas-gap';
  td(row, 'no data ' + gap.from + ' to ' + gap.to).colSpan = 4;
  tasBody.prepend(row);
  if (tasBody.rows.length > MAX_TAS_ROWS) {
    while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.deleteRow(-1);
    tapeFit.narrowLater();
  }
  lastTradePrice = null;
}

// ---- big prints ----
// A print is big at or above the size the user typed into "Big ≥", or, with the field empty, at or
// above the size that the top 1 % of this session's prints reach, once there are enough prints for
// that to mean something. The session's sizes are kept in two heaps, the top 1 % and the rest, so
// each print costs a logarithm however long the session runs.

const BIG_PRINTS_MIN = 200;

class Heap {
  // `above(a, b)`: a belongs nearer the root than b.
  constructor(above) {
    this.items = [];
    this.above = above;
  }

  get size() { return this.items.length; }
  peek() { return this.items[0]; }

  push(value) {
    const items = this.items;
    let i = items.push(value) - 1;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (!this.above(value, items[parent])) break;
      items[i] = items[parent];
      i = parent;
    }
    items[i] = value;
  }

  pop() {
    const items = this.items;
    const top = items[0];
    const last = items.pop();
    if (items.length > 0) {
      let i = 0;
      for (;;) {
        const left = 2 * i + 1;
        if (left >= items.length) break;
        const right = left + 1;
        const child = right < items.length && this.above(items[right], items[left]) ? right : left;
        if (!this.above(items[child], last)) break;
        items[i] = items[child];
        i = child;
      }
      items[i] = last;
    }
    return top;
  }
}

const bigPrints = {
  top: new Heap((a, b) => a < b),    // the largest 1 %, smallest at the root
  rest: new Heap((a, b) => a > b),   // every other print, largest at the root
  fixed: null,                       // the size typed into "Big ≥", or null for automatic

  reset() {
    this.top = new Heap((a, b) => a < b);
    this.rest = new Heap((a, b) => a > b);
  },

  add(size) {
    if (!(size >= 0)) return;
    if (this.top.size > 0 && size > this.top.peek()) this.top.push(size);
    else this.rest.push(size);
    const want = Math.max(1, Math.floor((this.top.size + this.rest.size) / 100));
    while (this.top.size > want) this.rest.push(this.top.pop());
    while (this.top.size < want && this.rest.size > 0) this.top.push(this.rest.pop());
  },

  // The size from which a print is big, or Infinity while there is none.
  threshold() {
    if (this.fixed !== null) return this.fixed;
    if (this.top.size + this.rest.size < BIG_PRINTS_MIN) return Infinity;
    return this.top.peek();
  },
};

const bigInput = document.getElementById('big-input');

// Marks a tape row as a big print or not.
function markBig(row, big) {
  row.classList.toggle('tas-big', big);
  for (const cell of row.cells) cell.classList.toggle('big', big);
}

// The threshold changed by hand: every print on screen is judged again by it.
function applyBigThreshold() {
  const text = bigInput.value.trim();
  const value = Number(text);
  bigPrints.fixed = text !== '' && Number.isFinite(value) && value > 0 ? value : null;
  const threshold = bigPrints.threshold();
  for (const row of tasBody.rows) {
    if (row.cells.length !== 4) continue;  // a gap line
    markBig(row, Number(row.cells[2].textContent) >= threshold);
  }
  // Bold texts may need more room than the ones they replace.
  tapeFit.fit(longestCells(tasBody.rows, 4), true);
  heatmap.rejudgeTrades(threshold);
}

// ---- heatmap ----
// Resting size by price and time, newest column at the right edge. The history is kept as one
// ring of records in typed arrays: every KEYFRAME_EVERY records the whole book, in between only
// the levels whose size changed, so ten minutes of a thousand-level book take a few megabytes.
// Drawing moves the bitmap one column to the left per column of time and paints only the new
// column; the whole picture is drawn from the history only on a re-centre, zoom, resize, new price
// step, colour scale or history load.

const TICK_MS = 100;
const HISTORY_RECORDS = 6000;         // ten minutes of ticks
const GAP_MS = 350;                   // records further apart than this leave the time between black
const KEYFRAME_EVERY = 50;
const POOL_START = 1 << 16;           // level entries, grown by doubling
const POOL_MAX = 1 << 21;             // 2M entries of 12 bytes: older records give way beyond this
const BAND_PX = 4;
const TIME_STRIP = 16;
const PRICE_STRIP = 64;
const PANE_WIDTH = 665;               // #heatmap-pane's flex basis: 600 px of plot, labels, border
const TRADES_MAX = 1 << 15;
const MAX_RADIUS = 24;
const LABEL_EVERY_MS = { 1: 10000, 5: 60000, 10: 120000, 60: 600000 };
const SCALE_REDRAW_MS = 2000;         // the colour scale is brought up to date at most this often
const HIST_BUCKETS = 128;             // quarter octaves of size
const SCALE_RANGE = 200;              // sizes this far below the robust maximum are nearly black
const BLACK = 0xff000000;             // ImageData pixels are little-endian RGBA
const BID_LINE = 0xff50c800;          // #00c850
const ASK_LINE = 0xff3232dc;          // #dc3232
const START_PIXEL = 0xffc08f6f;
// Prints are opaque, so that a disc painted again over itself looks the same: grey between the
// best prices, green at or above the ask, red at or below the bid; big ones get a white ring.
const TRADE_PIXELS = [0xff969696, 0xff50c800, 0xff3232dc];
const RING_PIXEL = 0xffffffff;
const RING_GAP = 2.5;
const RING_HALF_WIDTH = 0.75;

// A perceptual dark-to-bright scale (a polynomial fit of inferno), as packed pixels.
const HEAT_LUT = (() => {
  const c = [
    [0.0002189403691192265, 0.001651004631001012, -0.01948089843709184],
    [0.1065134194856116, 0.5639564367884091, 3.932712388889277],
    [11.60249308247187, -3.972853965665698, -15.9423941062914],
    [-41.70399613139459, 17.43639888205313, 44.35414519872813],
    [77.162935699427, -33.40235894210092, -81.80730925738993],
    [-71.31942824499214, 32.62606426397723, 73.20951985803202],
    [25.13112622477341, -12.24266895238567, -23.07032500287172],
  ];
  const lut = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    const t = i / 255;
    const rgb = [0, 1, 2].map((k) => {
      let v = c[6][k];
      for (let j = 5; j >= 0; j--) v = v * t + c[j][k];
      return Math.round(255 * Math.min(1, Math.max(0, v)));
    });
    lut[i] = (0xff000000 | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0]) >>> 0;
  }
  return lut;
})();

function twoDigits(n) {
  return n < 10 ? '0' + n : String(n);
}

function clockText(ms, tenths) {
  const d = new Date(ms);
  const text = twoDigits(d.getHours()) + ':' + twoDigits(d.getMinutes()) + ':' + twoDigits(d.getSeconds());
  return tenths ? text + '.' + Math.floor(d.getMilliseconds() / 100) : text;
}

function sizeBucket(size) {
  return size < 1 ? 0 : Math.min(HIST_BUCKETS - 1, Math.floor(Math.log2(size) * 4));
}

class BookHistory {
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

  // Reads the record's levels into this.next in rising price order, levels of one price summed;
  // gives the smallest difference between neighbouring prices. Bids come best (highest) first
  // and asks best (lowest) first, so the bids backwards and then the asks are usually in order
  // already; a crossed book is sorted.
  read(record) {
    const bids = Array.isArray(record.bids) ? record.bids : [];
    const asks = Array.isArray(record.asks) ? record.asks : [];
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

  // Stores one "book-history" record; true when it brought a smaller price step.
  add(record) {
    const smallest = this.read(record);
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

class Heatmap {
  constructor() {
    this.pane = document.getElementById('heatmap-pane');
    this.body = document.getElementById('heatmap-body');
    this.canvas = document.getElementById('heatmap-canvas');
    this.prices = document.getElementById('heatmap-prices');
    this.tip = document.getElementById('heatmap-tip');
    this.zoomSelect = document.getElementById('heatmap-zoom');
    this.ctx = this.canvas.getContext('2d', { alpha: false });
    this.priceCtx = this.prices.getContext('2d');
    this.store = new BookHistory();
    this.shown = false;
    this.zoom = 1;
    this.width = 0;         // plot columns
    this.plotHeight = 0;    // rows above the time strip
    this.bands = 0;
    this.basePrice = NaN;   // price of band 0, the bottom one
    this.centredBands = 0;
    this.colImage = null;
    this.colPixels = null;
    this.liveBand = null;
    this.hist = new Uint32Array(HIST_BUCKETS);
    this.colHist = null;    // per column slot
    this.scaleBucket = -1;
    this.scaleMax = 1;
    this.logScale = 0;
    this.logFloor = 0;
    this.lastScaleRedraw = 0;
    this.needFull = true;
    this.frame = 0;
    this.painted = 0;       // next record to paint
    this.lastCol = -Infinity;
    this.lastTime = -Infinity;
    this.colStart = 0;
    this.prevBidY = NaN;    // the line points of the column left of the newest one
    this.prevAskY = NaN;
    this.curBidY = NaN;
    this.curAskY = NaN;
    this.bestBid = null;    // best prices of the moment, for the colour of a print
    this.bestAsk = null;
    this.redraws = 0;
    this.sprites = new Map();
    this.trades = {
      time: new Float64Array(TRADES_MAX), price: new Float64Array(TRADES_MAX),
      size: new Float32Array(TRADES_MAX), side: new Uint8Array(TRADES_MAX),
      big: new Uint8Array(TRADES_MAX), head: 0, tail: 0, painted: 0,
    };
    this.font = '11px ' + getComputedStyle(document.body).fontFamily;
    this.bodyWidth = -1;
    this.bodyHeight = -1;
    // A new window size redraws at once; other changes of the pane's size (a status line coming or
    // going) are found by the next paint.
    this.sizeUnsure = true;
    window.addEventListener('resize', () => {
      if (this.shown) this.invalidate();
    });
    this.canvas.addEventListener('mousemove', (e) => this.hover(e));
    this.canvas.addEventListener('mouseleave', () => { this.tip.hidden = true; });
    this.body.addEventListener('wheel', (e) => {
      e.preventDefault();
      if (e.deltaY === 0) return;
      const i = ZOOMS.indexOf(this.zoom) + (e.deltaY > 0 ? 1 : -1);
      if (i >= 0 && i < ZOOMS.length) this.setZoom(ZOOMS[i]);
    }, { passive: false });
    this.zoomSelect.addEventListener('change', () => this.setZoom(parseInt(this.zoomSelect.value, 10)));
  }

  get colMs() { return TICK_MS * this.zoom; }
  colOf(time) { return Math.floor(time / this.colMs); }

  setShown(shown) {
    if (shown === this.shown) return;
    this.shown = shown;
    this.pane.hidden = !shown;
    document.body.classList.toggle('heatmap-on', shown);
    heatmapCheckbox.checked = shown;
    send('set_book_history', { enabled: shown });
    send('set_extra_width', { width: shown ? PANE_WIDTH : 0 });
    if (shown) {
      this.invalidate();
    } else {
      this.tip.hidden = true;
      if (this.frame) cancelAnimationFrame(this.frame);
      this.frame = 0;
    }
    // The ladder and the tape share what is left: their columns fit again now, not at the next
    // window resize, which does not come when the window could not widen.
    ladderFit.apply();
    tapeFit.apply();
  }

  setZoom(zoom) {
    if (!ZOOMS.includes(zoom)) return;
    this.zoomSelect.value = String(zoom);
    if (zoom === this.zoom) return;
    this.zoom = zoom;
    this.invalidate();
  }

  // Everything of the old symbol goes.
  clear() {
    this.store.clear();
    this.trades.head = this.trades.tail = this.trades.painted = 0;
    this.basePrice = NaN;
    this.bestBid = this.bestAsk = null;
    this.tip.hidden = true;
    if (this.shown) this.invalidate();
  }

  invalidate() {
    this.needFull = true;
    this.sizeUnsure = true;
    this.schedule();
  }

  // Something that may have changed the pane's size without a window resize.
  checkSize() {
    this.sizeUnsure = true;
    this.schedule();
  }

  schedule() {
    if (!this.frame && this.shown) this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint();
    });
  }

  noteBest(bid, ask) {
    this.bestBid = isNumber(bid) ? bid : null;
    this.bestAsk = isNumber(ask) ? ask : null;
  }

  onRecord(record) {
    if (!this.shown || !record) return;
    this.noteBest(record.best_bid, record.best_ask);
    if (this.store.add(record)) this.needFull = true;
    this.schedule();
  }

  // Every print counts for the big-print threshold; drawn only while shown and a book is in.
  onTrade(trade, big) {
    if (!this.shown || this.store.count === 0 || !isNumber(trade.price) || !isNumber(trade.size)) return;
    const t = this.trades;
    if (t.head - t.tail >= TRADES_MAX) t.tail += 1;
    const i = t.head % TRADES_MAX;
    t.time[i] = this.store.timeOf(this.store.head - 1);
    t.price[i] = trade.price;
    t.size[i] = trade.size;
    t.side[i] = this.bestAsk !== null && trade.price >= this.bestAsk ? 1
      : this.bestBid !== null && trade.price <= this.bestBid ? 2 : 0;
    t.big[i] = big ? 1 : 0;
    t.head += 1;
    this.schedule();
  }

  rejudgeTrades(threshold) {
    const t = this.trades;
    for (let k = t.tail; k < t.head; k++) {
      const i = k % TRADES_MAX;
      t.big[i] = t.size[i] >= threshold ? 1 : 0;
    }
    if (this.shown) this.invalidate();
  }

  // ---- geometry ----

  bandOf(price) { return Math.round((price - this.basePrice) / this.store.step); }
  // Top row of band b.
  bandTop(b) { return this.plotHeight - (b + 1) * BAND_PX; }
  yOfPrice(price) { return this.bandTop(this.bandOf(price)) + BAND_PX / 2; }
  xOfCol(col) { return this.width - 1 - (this.lastCol - col); }

  // Puts the best prices of record i in the middle, on a whole band.
  centreOn(i) {
    const s = this.store.slot(i);
    const bid = this.store.bid[s];
    const ask = this.store.ask[s];
    const mid = isNaN(bid) ? ask : isNaN(ask) ? bid : (bid + ask) / 2;
    if (isNaN(mid) || !(this.store.step > 0)) return;
    const step = this.store.step;
    this.basePrice = (Math.round(mid / step) - Math.floor(this.bands / 2)) * step;
  }

  // True when a best price of record i lies outside the middle 60 % of the plot.
  offCentre(i) {
    if (isNaN(this.basePrice)) return true;
    const s = this.store.slot(i);
    for (const price of [this.store.bid[s], this.store.ask[s]]) {
      if (isNaN(price)) continue;
      const y = this.yOfPrice(price);
      if (y < 0.2 * this.plotHeight || y > 0.8 * this.plotHeight) return true;
    }
    return false;
  }

  // Sizes the bitmaps to the pane; false when there is no room to draw.
  layout() {
    const width = Math.max(0, Math.floor(this.body.clientWidth) - PRICE_STRIP);
    const height = Math.max(0, Math.floor(this.body.clientHeight));
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    if (this.prices.width !== PRICE_STRIP || this.prices.height !== height) {
      this.prices.width = PRICE_STRIP;
      this.prices.height = height;
    }
    const plotHeight = Math.max(0, height - TIME_STRIP);
    if (width !== this.width || plotHeight !== this.plotHeight || !this.colImage) {
      this.width = width;
      this.plotHeight = plotHeight;
      this.bands = Math.ceil(plotHeight / BAND_PX);
      if (plotHeight > 0) {
        this.colImage = this.ctx.createImageData(1, height);
        this.colPixels = new Uint32Array(this.colImage.data.buffer);
        this.colPixels.fill(BLACK);
        this.sliceImage = this.ctx.createImageData(1, plotHeight);
        this.slicePixels = new Uint32Array(this.sliceImage.data.buffer);
      }
      this.colHist = new Uint16Array(Math.max(1, width) * HIST_BUCKETS);
    }
    return width > 0 && plotHeight > 0;
  }

  // ---- drawing ----

  paint() {
    if (!this.shown) return;
    const store = this.store;
    if (this.sizeUnsure) {
      // Read only when something may have changed it: reading the layout while the picture is
      // being moved makes the engine hand the canvas over for display, and the next move copy it.
      this.sizeUnsure = false;
      if (this.body.clientWidth !== this.bodyWidth || this.body.clientHeight !== this.bodyHeight) {
        this.bodyWidth = this.body.clientWidth;
        this.bodyHeight = this.body.clientHeight;
        this.needFull = true;
      }
    }
    if (!this.needFull && (this.painted < store.tail || store.head - this.painted > this.width)) this.needFull = true;
    if (!this.needFull) {
      for (; this.painted < store.head; this.painted++) {
        if (this.offCentre(this.painted)) {
          this.needFull = true;
          break;
        }
        this.paintRecord(this.painted);
      }
    }
    if (!this.needFull) {
      this.paintNewTrades();
      if (this.scaleStale()) this.needFull = true;
    }
    if (this.needFull) this.redraw();
  }

  // The colour scale no longer fits what is on screen (by more than a bucket), and has not been
  // brought up to date in the last SCALE_REDRAW_MS.
  scaleStale() {
    const bucket = this.robustBucket();
    if (Math.abs(bucket - this.scaleBucket) < 2) return false;
    const now = performance.now();
    if (now - this.lastScaleRedraw < SCALE_REDRAW_MS) return false;
    return true;
  }

  // The size bucket that the top 1 % of the visible cells reach.
  robustBucket() {
    let total = 0;
    for (let b = 0; b < HIST_BUCKETS; b++) total += this.hist[b];
    if (total === 0) return 0;
    let seen = 0;
    for (let b = HIST_BUCKETS - 1; b > 0; b--) {
      seen += this.hist[b];
      if (seen > total * 0.01) return b;
    }
    return 0;
  }

  // The scale spans SCALE_RANGE below the robust maximum, logarithmically, so sizes a few times
  // apart stay apart. Its top is an octave above what the largest 1 % reach: the busiest ordinary
  // levels stay just short of the brightest colour, which is left to walls.
  setScale(bucket) {
    this.scaleBucket = bucket;
    this.scaleMax = 2 * Math.pow(2, (bucket + 1) / 4);
    this.logFloor = Math.log(this.scaleMax / SCALE_RANGE);
    this.logScale = 255 / Math.log(SCALE_RANGE);
  }

  colour(size) {
    if (!(size > 0)) return BLACK;
    const i = Math.round(this.logScale * (Math.log(size) - this.logFloor));
    return HEAT_LUT[i < 1 ? 1 : i > 255 ? 255 : i];
  }

  // Brings `band` (sizes by band) from the state before record i to the state after it.
  apply(i, band) {
    const store = this.store;
    if (store.key[store.slot(i)]) band.fill(0);
    const step = store.step;
    const base = this.basePrice;
    const n = band.length;
    const s = store.slot(i);
    const prices = store.poolPrice;
    const sizes = store.poolSize;
    const cap = prices.length;
    let p = store.off[s] % cap;
    for (let k = store.len[s]; k > 0; k--) {
      const b = Math.round((prices[p] - base) / step);
      if (b >= 0 && b < n) band[b] = sizes[p];
      if (++p === cap) p = 0;
    }
  }

  // Replaces a column slot's share of the size histogram by the sizes in `band` (or by nothing).
  countColumn(col, band) {
    const slot = (((col % this.width) + this.width) % this.width) * HIST_BUCKETS;
    const hist = this.hist;
    for (let b = 0; b < HIST_BUCKETS; b++) {
      hist[b] -= this.colHist[slot + b];
      this.colHist[slot + b] = 0;
    }
    if (!band) return;
    for (let b = 0; b < band.length; b++) {
      if (band[b] > 0) this.colHist[slot + sizeBucket(band[b])] += 1;
    }
    for (let b = 0; b < HIST_BUCKETS; b++) hist[b] += this.colHist[slot + b];
  }

  // Writes one column of bands, with the best bid and ask as lines from the column before, into
  // `pixels` at rows [0, plotHeight) with `stride` between rows.
  fillColumn(pixels, at, stride, band, bidY, askY, prevBidY, prevAskY) {
    const height = this.plotHeight;
    let y = 0;
    const topBand = Math.min(this.bands, band.length) - 1;
    // Rows above the top band's start are part of a band cut by the edge.
    for (let b = topBand; b >= 0; b--) {
      const colour = this.colour(band[b]);
      const top = this.bandTop(b);
      const end = Math.min(height, top + BAND_PX);
      for (y = Math.max(0, top); y < end; y++) pixels[at + y * stride] = colour;
    }
    this.line(pixels, at, stride, bidY, prevBidY, BID_LINE);
    this.line(pixels, at, stride, askY, prevAskY, ASK_LINE);
  }

  // A line point at y, joined to the previous column's point by a vertical run.
  line(pixels, at, stride, y, prevY, colour) {
    if (isNaN(y)) return;
    let from = Math.round(y);
    let to = from;
    if (!isNaN(prevY)) {
      const p = Math.round(prevY);
      // The run reaches halfway, the previous column drew the other half.
      const mid = Math.round((p + from) / 2);
      from = Math.min(from, mid);
      to = Math.max(to, mid);
    }
    from = Math.max(0, from);
    to = Math.min(this.plotHeight - 1, to);
    for (let r = from; r <= to; r++) pixels[at + r * stride] = colour;
  }

  priceY(price) {
    if (isNaN(price)) return NaN;
    const y = this.yOfPrice(price);
    return y >= 0 && y < this.plotHeight ? y : NaN;
  }

  // Paints record i into the newest column, moving the picture left when its time is a new column.
  paintRecord(i) {
    const store = this.store;
    const s = store.slot(i);
    const time = store.time[s];
    const col = this.colOf(time);
    const ctx = this.ctx;
    const width = this.width;
    const full = this.canvas.height;
    if (col > this.lastCol) {
      const k = Math.min(col - this.lastCol, width);
      const filled = time - this.lastTime <= GAP_MS;
      if (k < width) ctx.drawImage(this.canvas, k, 0, width - k, full, 0, 0, width - k, full);
      if (k > 1) {
        // Columns skipped; the newest one is written whole below, as after a one-column move.
        ctx.fillStyle = '#000';
        ctx.fillRect(width - k, 0, k - 1, full);
      }
      for (let c = col - k + 1; c < col; c++) {
        // Between records a tick or two apart the book was as before; across a longer gap there
        // was no data, and the time stays black.
        if (filled && k < width) {
          ctx.drawImage(this.canvas, width - 1 - k, 0, 1, this.plotHeight, width - 1 - (col - c), 0, 1, this.plotHeight);
          this.countColumn(c, this.liveBand);
        } else {
          this.countColumn(c, null);
        }
        this.timeLabel(c, width - 1 - (col - c));
      }
      this.prevBidY = filled ? this.curBidY : NaN;
      this.prevAskY = filled ? this.curAskY : NaN;
      this.colStart = 0;
    }
    this.apply(i, this.liveBand);
    this.colStart |= store.start[s];
    this.curBidY = this.priceY(store.bid[s]);
    this.curAskY = this.priceY(store.ask[s]);
    this.fillColumn(this.colPixels, 0, 1, this.liveBand, this.curBidY, this.curAskY, this.prevBidY, this.prevAskY);
    const x = width - 1;
    if (this.colStart) this.colPixels.fill(START_PIXEL, 0, this.plotHeight);
    this.discSlices(this.colPixels, x);
    // The column's image holds the time strip's rows too, black: one write paints all of it.
    ctx.putImageData(this.colImage, x, 0);
    this.countColumn(col, this.liveBand);
    this.lastCol = col;
    this.lastTime = time;
    this.timeLabel(col, x);
  }

  // The time label of a column that starts a label interval: a tick, and the time to its left,
  // where the picture already is.
  timeLabel(col, x) {
    const at = col * this.colMs;
    if (at % LABEL_EVERY_MS[this.zoom] !== 0) return;  // a label interval is whole columns
    const ctx = this.ctx;
    ctx.fillStyle = '#000';
    ctx.fillRect(x, this.plotHeight, 1, TIME_STRIP);
    ctx.fillStyle = '#444';
    ctx.fillRect(x, this.plotHeight, 1, 4);
    ctx.font = this.font;
    ctx.fillStyle = '#888';
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    ctx.fillText(clockText(at, false), x - 3, this.plotHeight + TIME_STRIP / 2 + 1);
  }

  // A disc's area goes with the print's size; quarter pixels, so that discs of one radius share
  // a sprite.
  radius(size) {
    return Math.round(4 * Math.min(MAX_RADIUS, Math.max(1.5, 0.08 * Math.sqrt(size)))) / 4;
  }

  // The disc (and ring) of print i as a small picture, transparent around it, drawn from the same
  // slices as the columns; one per look, kept.
  sprite(i, reach) {
    const t = this.trades;
    const key = t.side[i] + ':' + t.big[i] + ':' + this.radius(t.size[i]);
    let sprite = this.sprites.get(key);
    if (sprite) return sprite;
    const size = 2 * reach + 1;
    sprite = document.createElement('canvas');
    sprite.width = size;
    sprite.height = size;
    const ctx = sprite.getContext('2d');
    const image = ctx.createImageData(size, size);
    const pixels = new Uint32Array(image.data.buffer);
    for (let c = 0; c < size; c++) {
      this.slices(i, Math.abs(c - reach), reach, (from, to, pixel) => {
        for (let y = Math.max(0, Math.round(from)); y <= Math.min(size - 1, Math.round(to)); y++) {
          pixels[c + y * size] = pixel;
        }
      });
    }
    ctx.putImageData(image, 0, 0);
    this.sprites.set(key, sprite);
    return sprite;
  }

  // Calls paint(from, to, pixel) for the rows that print i's disc and ring cover in the
  // column dx columns from the print's own. Discs are drawn as such one-pixel slices, whole when
  // a print comes in and slice by slice as new columns reach them, so both look the same.
  slices(i, dx, cy, paint) {
    const t = this.trades;
    const r = this.radius(t.size[i]);
    if (dx <= r) {
      const half = Math.sqrt(r * r - dx * dx);
      paint(cy - half, cy + half, TRADE_PIXELS[t.side[i]]);
    }
    if (!t.big[i]) return;
    const outer = r + RING_GAP + RING_HALF_WIDTH;
    const inner = r + RING_GAP - RING_HALF_WIDTH;
    if (dx > outer) return;
    const o = Math.sqrt(outer * outer - dx * dx);
    const n = dx < inner ? Math.sqrt(inner * inner - dx * dx) : 0;
    paint(cy - o, cy - n, RING_PIXEL);
    paint(cy + n, cy + o, RING_PIXEL);
  }

  // Print i's disc into a whole picture's pixels, `stride` a row.
  discInto(pixels, stride, i) {
    const t = this.trades;
    const cy = this.priceY(t.price[i]);
    if (isNaN(cy)) return;
    const x = this.xOfCol(this.colOf(t.time[i]));
    const reach = Math.ceil(this.radius(t.size[i]) + (t.big[i] ? RING_GAP + RING_HALF_WIDTH : 0));
    for (let c = Math.max(0, x - reach); c <= Math.min(this.width - 1, x + reach); c++) {
      this.slices(i, Math.abs(c - x), cy, (from, to, pixel) => {
        const a = Math.max(0, Math.round(from));
        const b = Math.min(this.plotHeight - 1, Math.round(to));
        for (let y = a; y <= b; y++) pixels[c + y * stride] = pixel;
      });
    }
  }

  // Print i's disc over the columns already drawn.
  drawTrade(i) {
    const t = this.trades;
    const cy = this.priceY(t.price[i]);
    if (isNaN(cy)) return;
    const x = this.xOfCol(this.colOf(t.time[i]));
    const reach = Math.ceil(this.radius(t.size[i]) + (t.big[i] ? RING_GAP + RING_HALF_WIDTH : 0));
    if (cy - reach >= 0 && cy + reach < this.plotHeight) {
      // One copy of the disc's picture (cy is a whole row, so it matches the slices).
      this.ctx.drawImage(this.sprite(i, reach), x - reach, cy - reach);
      return;
    }
    // Near the plot's edge, slice by slice, kept off the time strip.
    const image = this.sliceImage;
    const pixels = this.slicePixels;
    for (let c = Math.max(0, x - reach); c <= Math.min(this.width - 1, x + reach); c++) {
      this.slices(i, Math.abs(c - x), cy, (from, to, pixel) => {
        const a = Math.max(0, Math.round(from));
        const b = Math.min(this.plotHeight - 1, Math.round(to));
        if (b < a) return;
        for (let y = a; y <= b; y++) pixels[y] = pixel;
        this.ctx.putImageData(image, c, 0, 0, a, 1, b - a + 1);
      });
    }
  }

  // The slices of the discs (and rings) of recent prints that reach into column x, painted into
  // that column's pixels, oldest first so that a newer disc stays on top: the new column carries
  // on the discs drawn whole when their prints came in.
  discSlices(pixels, x) {
    const t = this.trades;
    // Prints not yet painted are drawn whole after this column.
    const end = Math.min(t.painted, t.head);
    let first = end;
    while (first > t.tail) {
      const i = (first - 1) % TRADES_MAX;
      if (x - this.xOfCol(this.colOf(t.time[i])) > MAX_RADIUS + RING_GAP + 1) break;
      first -= 1;
    }
    for (let k = first; k < end; k++) {
      const i = k % TRADES_MAX;
      const cy = this.priceY(t.price[i]);
      if (isNaN(cy)) continue;
      this.slices(i, Math.abs(x - this.xOfCol(this.colOf(t.time[i]))), cy,
                  (from, to, pixel) => this.run(pixels, from, to, pixel));
    }
  }

  // Rows [from, to] of a one-pixel column, rounded, clipped to the plot.
  run(pixels, from, to, colour) {
    const a = Math.max(0, Math.round(from));
    const b = Math.min(this.plotHeight - 1, Math.round(to));
    for (let y = a; y <= b; y++) pixels[y] = colour;
  }

  paintNewTrades() {
    const t = this.trades;
    if (t.painted < t.tail) t.painted = t.tail;
    for (; t.painted < t.head; t.painted++) this.drawTrade(t.painted % TRADES_MAX);
  }

  // The whole picture from the stored history.
  redraw() {
    this.needFull = false;
    this.redraws += 1;
    this.lastScaleRedraw = performance.now();
    const store = this.store;
    const ctx = this.ctx;
    this.painted = store.head;
    this.trades.painted = this.trades.head;
    if (!this.layout()) {
      // No room to draw (the window left the pane no width): tried again with the next paint.
      this.needFull = true;
      return;
    }
    const width = this.width;
    const height = this.plotHeight;
    this.hist.fill(0);
    this.colHist.fill(0);
    this.liveBand = new Float32Array(this.bands);
    if (store.count === 0 || !(store.step > 0)) {
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, width, this.canvas.height);
      this.lastCol = -Infinity;
      this.lastTime = -Infinity;
      this.curBidY = this.curAskY = this.prevBidY = this.prevAskY = NaN;
      this.drawPrices();
      return;
    }
    const last = store.head - 1;
    if (this.offCentre(last) || this.bands !== this.centredBands) {
      this.centreOn(last);
      this.centredBands = this.bands;
    }
    this.lastCol = this.colOf(store.timeOf(last));
    const firstCol = this.lastCol - width + 1;

    // Sizes by column and band, what each column shows.
    const grid = new Float32Array(width * this.bands);
    const has = new Uint8Array(width);
    const starts = new Uint8Array(width);
    const bids = new Float64Array(width).fill(NaN);
    const asks = new Float64Array(width).fill(NaN);
    const band = this.liveBand;
    const first = store.firstFrom(firstCol * this.colMs);
    let prev = Math.max(store.tail, first - 1);
    for (let j = store.keyframeOf(prev); j < first; j++) this.apply(j, band);
    if (prev >= first) prev = -1;  // nothing before the window
    let prevCol = prev >= 0 ? this.colOf(store.timeOf(prev)) : -Infinity;
    const put = (x, src) => {
      grid.set(band, x * this.bands);
      has[x] = 1;
      bids[x] = store.bid[src];
      asks[x] = store.ask[src];
    };
    for (let j = first; j < store.head; j++) {
      const s = store.slot(j);
      const col = this.colOf(store.time[s]);
      if (col !== prevCol && prev >= 0 && store.time[s] - store.timeOf(prev) <= GAP_MS) {
        for (let c = Math.max(prevCol + 1, firstCol); c < col; c++) put(c - firstCol, prev);
      }
      this.apply(j, band);
      put(col - firstCol, j);
      starts[col - firstCol] |= store.start[s];
      prev = j;
      prevCol = col;
    }

    for (let x = 0; x < width; x++) {
      if (has[x]) this.countColumn(firstCol + x, grid.subarray(x * this.bands, (x + 1) * this.bands));
    }
    this.setScale(this.robustBucket());

    const image = ctx.createImageData(width, this.canvas.height);
    const pixels = new Uint32Array(image.data.buffer);
    pixels.fill(BLACK);
    let prevBidY = NaN;
    let prevAskY = NaN;
    for (let x = 0; x < width; x++) {
      if (!has[x]) {
        prevBidY = prevAskY = NaN;
        continue;
      }
      const bidY = this.priceY(bids[x]);
      const askY = this.priceY(asks[x]);
      this.fillColumn(pixels, x, width, grid.subarray(x * this.bands, (x + 1) * this.bands), bidY, askY,
                      prevBidY, prevAskY);
      if (x < width - 1) {
        prevBidY = bidY;
        prevAskY = askY;
      } else {
        this.curBidY = bidY;
        this.curAskY = askY;
      }
    }
    this.prevBidY = prevBidY;
    this.prevAskY = prevAskY;
    this.colStart = starts[width - 1];
    for (let x = 0; x < width; x++) {
      if (starts[x]) for (let y = 0; y < height; y++) pixels[x + y * width] = START_PIXEL;
    }
    const t = this.trades;
    for (let k = t.tail; k < t.head; k++) {
      const i = k % TRADES_MAX;
      if (this.colOf(t.time[i]) >= firstCol - MAX_RADIUS) this.discInto(pixels, width, i);
    }
    ctx.putImageData(image, 0, 0);
    this.lastTime = store.timeOf(last);
    for (let c = firstCol; c <= this.lastCol; c++) this.timeLabel(c, c - firstCol);
    this.drawPrices();
  }

  // Price labels on their own strip, at round multiples of the step, one every 18 px or more.
  drawPrices() {
    const ctx = this.priceCtx;
    const height = this.prices.height;
    ctx.fillStyle = '#0e0e0e';
    ctx.fillRect(0, 0, PRICE_STRIP, height);
    const step = this.store.step;
    if (!(step > 0) || isNaN(this.basePrice)) return;
    let every = 1;
    for (const n of [1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000]) {
      every = n;
      if (n * BAND_PX >= 18) break;
    }
    const decimals = Math.max(2, Math.min(6, Math.ceil(-Math.log10(step) - 1e-9)));
    ctx.font = this.font;
    ctx.fillStyle = '#888';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    const first = Math.round(this.basePrice / step);
    for (let b = 0; b < this.bands; b++) {
      if ((first + b) % every !== 0) continue;
      const y = this.bandTop(b) + BAND_PX / 2;
      if (y < 6 || y > this.plotHeight - 4) continue;
      ctx.fillStyle = '#444';
      ctx.fillRect(0, Math.round(y), 4, 1);
      ctx.fillStyle = '#888';
      ctx.fillText((this.basePrice + b * step).toFixed(decimals), 7, y);
    }
  }

  // ---- hover ----

  // What the pointer is over: price, time and resting size, or null off the plot.
  cellAt(x, y) {
    const store = this.store;
    if (store.count === 0 || isNaN(this.basePrice) || x < 0 || x >= this.width || y < 0 || y >= this.plotHeight) {
      return null;
    }
    const b = Math.floor((this.plotHeight - y) / BAND_PX);
    const price = this.basePrice + b * store.step;
    const col = this.lastCol - (this.width - 1 - Math.floor(x));
    const time = col * this.colMs;
    // The last record of that column, or the one before it when the gap to the next is short.
    const next = store.firstFrom((col + 1) * this.colMs);
    const i = next - 1;
    let size = null;
    if (i >= store.tail) {
      const t = store.timeOf(i);
      const within = this.colOf(t) === col ||
        (next < store.head && store.timeOf(next) - t <= GAP_MS && this.colOf(store.timeOf(next)) > col);
      if (within) size = store.sizeAt(i, price);
    }
    return { price, time, size };
  }

  hover(event) {
    const rect = this.canvas.getBoundingClientRect();
    const x = event.clientX - rect.left;
    const y = event.clientY - rect.top;
    const cell = this.cellAt(x, y);
    if (!cell) {
      this.tip.hidden = true;
      return;
    }
    const decimals = Math.max(2, Math.min(6, Math.ceil(-Math.log10(this.store.step) - 1e-9)));
    this.tip.textContent = cell.price.toFixed(decimals) + '  ' + clockText(cell.time, this.zoom < 10) + '\n' +
      (cell.size === null ? 'no data' : 'size ' + cell.size);
    this.tip.hidden = false;
    const bodyRect = this.body.getBoundingClientRect();
    const left = Math.min(x + 12, Math.max(0, this.width - this.tip.offsetWidth));
    const top = y + 14 + this.tip.offsetHeight > bodyRect.height ? y - 8 - this.tip.offsetHeight : y + 14;
    this.tip.style.left = left + 'px';
    this.tip.style.top = Math.max(0, top) + 'px';
  }
}

const ZOOMS = [1, 5, 10, 60];
const heatmapCheckbox = document.getElementById('heatmap-checkbox');
const heatmap = new Heatmap();

// For the benchmarks and tests: paints what is pending at once instead of at the next frame, and
// tells the geometry and the store's size.
Object.defineProperty(window, '__CORVANE_HEATMAP__', {
  value: Object.freeze({
    paintNow() {
      if (heatmap.frame) cancelAnimationFrame(heatmap.frame);
      heatmap.frame = 0;
      heatmap.paint();
    },
    redraw() {
      heatmap.needFull = true;
      heatmap.paint();
    },
    // A print for the heatmap alone, without the tape: the benchmark times the pane's own work.
    trade: (trade) => heatmap.onTrade(trade, trade.size >= bigPrints.threshold()),
    yOfPrice: (price) => heatmap.yOfPrice(price),
    xOfTime: (time) => heatmap.xOfCol(heatmap.colOf(time)),
    stats: () => ({
      records: heatmap.store.count, storeBytes: heatmap.store.bytes(), redraws: heatmap.redraws,
      width: heatmap.width, plotHeight: heatmap.plotHeight, step: heatmap.store.step,
      basePrice: heatmap.basePrice, zoom: heatmap.zoom, scaleMax: heatmap.scaleMax,
      lastCol: heatmap.lastCol, shown: heatmap.shown,
      // everything received is drawn
      settled: !heatmap.frame && !heatmap.needFull && heatmap.painted === heatmap.store.head &&
               heatmap.trades.painted === heatmap.trades.head,
    }),
  }),
});

// ---- input ----

symbolInput.addEventListener('input', () => {
  symbolHint.hidden = true;
});

symbolInput.addEventListener('keydown', (event) => {
  if (event.isComposing) return;
  if (event.key === 'Enter') handleConnect();
  else if (event.key === 'Escape') symbolInput.blur();
});

connectBtn.addEventListener('click', () => {
  if (connected) handleDisconnect();
  else handleConnect();
});

depthSlider.addEventListener('input', () => {
  const depth = parseInt(depthSlider.value, 10);
  depthValue.textContent = String(depth);
  send('set_depth', { depth });
});

aotCheckbox.addEventListener('change', () => {
  send('set_always_on_top', { enabled: aotCheckbox.checked });
});

bigInput.addEventListener('input', applyBigThreshold);
bigInput.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === 'Escape') bigInput.blur();
});

heatmapCheckbox.addEventListener('change', () => heatmap.setShown(heatmapCheckbox.checked));

// A field the user types into: the page's keys leave it alone.
function typingInto(element) {
  if (!element) return false;
  if (element.tagName === 'TEXTAREA') return true;
  return element.tagName === 'INPUT' && ['text', 'number', 'search'].includes(element.type);
}

// Matched on the produced character, so the keypad's + and - work and Ctrl+Shift+W ("W") does not
// close the window. Keys typed into the symbol box or the big-print field belong to the field.
document.addEventListener('keydown', (event) => {
  if (typingInto(document.activeElement)) return;
  switch (event.key) {
    case 'h':
    case 'H':
      if (!event.ctrlKey && !event.altKey && !event.metaKey) heatmap.setShown(!heatmap.shown);
      break;
    case '+':
    case '=':
      adjustDepth(1);
      break;
    case '-':
      adjustDepth(-1);
      break;
    case 'w':
      if (event.ctrlKey) {
        event.preventDefault();
        send('close_window');
      }
      break;
  }
});

// ---- start-up ----

bridge.listen('depth-update', (event) => onDepthUpdate(event.payload));
bridge.listen('trade-update', (event) => renderTrade(event.payload));
bridge.listen('company-info', (event) => showCompany(event.payload));
bridge.listen('book-history', (event) => heatmap.onRecord(event.payload));
// Set once a status event is drawn: the start-up snapshot may be older than that event.
let statusShown = false;
bridge.listen('connection-status', (event) => {
  statusShown = true;
  if (!healthSeen) showConnection(event.payload.connected === true, event.payload.symbol);
  connectBtn.disabled = false;
});
bridge.listen('session-health', (event) => applyHealth(event.payload));

async function init() {
  try {
    const state = await bridge.invoke('get_state');
    depthSlider.value = String(state.depth);
    depthValue.textContent = String(state.depth);
    if (state.symbol && !symbolInput.value) symbolInput.value = state.symbol;
    if (!statusShown && !healthSeen) {
      dataSymbol = state.symbol || null;
      if (state.connected === true) showConnection(true, state.symbol);
    }
    if (state.company_info) showCompany(state.company_info);
    if (state.heatmap === true) heatmap.setShown(true);
  } catch (err) {
    console.error('init failed:', err);
  }
  if (!connected) symbolInput.focus();
}

init();
