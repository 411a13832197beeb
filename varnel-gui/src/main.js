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
}

function startTapeAndStatsOver() {
  lastTradePrice = null;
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
  const row = document.createElement('tr');
  td(row, String(trade.time));
  td(row, fixed(price, 4), direction);
  td(row, String(trade.size), direction);
  td(row, trade.exchange || '');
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

// Matched on the produced character, so the keypad's + and - work and Ctrl+Shift+W ("W") does not
// close the window. Keys typed into the symbol box belong to the box.
document.addEventListener('keydown', (event) => {
  if (document.activeElement === symbolInput) return;
  switch (event.key) {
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
  } catch (err) {
    console.error('init failed:', err);
  }
  if (!connected) symbolInput.focus();
}

init();
