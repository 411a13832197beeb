// Corvane viewer: reads the back end's state at load, sends the user's commands and redraws the
// page from the back end's events. Every text from the back end is written as plain text.
'use strict';

const bridge = window.__CORVANE__;

const MAX_TAS_ROWS = 200;
const MIN_DEPTH = 1;

let connected = false;
let lastTradePrice = null;

const symbolInput = document.getElementById('symbol-input');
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
  if (!symbol) return;
  symbolInput.value = symbol;
  // The symbol is taken: the depth keys act at once instead of typing into the box.
  symbolInput.blur();
  statusText.textContent = 'Connecting\u2026';
  connectBtn.disabled = true;
  lastTradePrice = null;
  tasBody.replaceChildren();
  tapeFit.startOver();
  ladderFit.startOver();
  resetStats();
  try {
    await bridge.invoke('connect', { symbol, depth: parseInt(depthSlider.value, 10) });
  } catch (err) {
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
// sideways. Needs only grow until the next connect, so the columns hold still while texts lengthen
// and shorten.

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

class ColumnFit {
  // `mirrors[i]` is the column that shows the same kind of number on the other side; both get the
  // larger need, so the ladder stays symmetric.
  constructor(area, table, mirrors) {
    this.area = area;
    this.cols = Array.from(table.querySelectorAll('col'));
    this.headers = Array.from(table.tHead.rows[0].cells);
    this.mirrors = mirrors || this.cols.map((col, i) => i);
    this.shares = null;
    this.needs = this.cols.map(() => 0);
    // Longest text measured, by column and cell class: in a monospaced font a text no longer than
    // one measured is no wider, so most updates measure nothing.
    this.measured = new Map();
    this.applied = '';
    this.fresh = false;
  }

  // The next fit starts from nothing: a connect empties the tape, and the new session's first
  // book replaces the whole ladder.
  startOver() {
    this.fresh = true;
  }

  // `cells[i]` lists the cells of column i whose texts are the longest shown.
  fit(cells) {
    const before = this.needs.join();
    if (this.fresh) {
      this.needs.fill(0);
      this.measured.clear();
      this.fresh = false;
    }
    cells.forEach((list, i) => {
      for (const cell of list) {
        const key = i + ' ' + cell.className;
        const length = cell.textContent.length;
        if (length <= (this.measured.get(key) || 0)) continue;
        this.measured.set(key, length);
        const need = textNeed(cell);
        for (const j of [i, this.mirrors[i]]) this.needs[j] = Math.max(this.needs[j], need);
      }
    });
    if (this.needs.join() !== before) this.apply();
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

const ladderFit = new ColumnFit(bookContainer, bookTable, [6, 5, 4, 3, 2, 1, 0]);
const tapeFit = new ColumnFit(tasScroll, tasTable);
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

function exchangeName(entry) {
  return entry[0] || 'L1';
}

const LADDER_CLASSES = ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];
const SEPARATOR = '\u2502';

// The ladder keeps its rows and cells from one update to the next and writes only the texts and
// bands that changed: a usual update changes a size or two, and the engine then restyles and lays
// out those cells instead of the whole table. Each cell keeps one text node whose data is
// rewritten. When the number of rows changes, the rows are built afresh off the document and
// swapped in with one operation, so the table is still laid out once per update.
class LadderRow {
  constructor(band, texts) {
    this.element = document.createElement('tr');
    this.element.className = band;
    this.band = band;
    this.texts = texts.slice();
    this.cells = [];
    this.nodes = texts.map((text, c) => {
      const node = document.createTextNode(text);
      const cell = td(this.element, '', LADDER_CLASSES[c]);
      cell.appendChild(node);
      this.cells.push(cell);
      return node;
    });
  }

  update(band, texts) {
    if (band !== this.band) {
      this.band = band;
      this.element.className = band;
    }
    for (let c = 0; c < texts.length; c++) {
      if (texts[c] !== this.texts[c]) {
        this.texts[c] = texts[c];
        this.nodes[c].data = texts[c];
      }
    }
  }
}

let ladderRows = [];

// The seven texts of sub-row `s` of a level, into `texts`.
function ladderTexts(texts, bid, ask, s) {
  const b = bid ? bid.exchanges[s] : undefined;
  const a = ask ? ask.exchanges[s] : undefined;
  texts[0] = b ? String(b[1]) : '';
  texts[1] = b ? exchangeName(b) : '';
  texts[2] = bid && s === 0 ? fixed(bid.price, 4) : '';
  texts[3] = SEPARATOR;
  texts[4] = ask && s === 0 ? fixed(ask.price, 4) : '';
  texts[5] = a ? exchangeName(a) : '';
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
  let r = 0;
  for (let i = 0; i < levels; i++) {
    const band = i % 2 === 0 ? 'level-even' : 'level-odd';
    const spans = subRows(i);
    for (let s = 0; s < spans; s++, r++) {
      ladderTexts(texts, bids[i], asks[i], s);
      if (rebuild) rows.push(new LadderRow(band, texts));
      else rows[r].update(band, texts);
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

// The top-of-book row shares the price columns and the middle one with the ladder.
const TOP_OF_BOOK_CELLS = [[], [], [tobBid], [tobSpread], [tobAsk], [], []];

function fitLadder(longest) {
  ladderFit.fit(longest.map((cell, i) => (cell ? [cell, ...TOP_OF_BOOK_CELLS[i]] : TOP_OF_BOOK_CELLS[i])));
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
  while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.deleteRow(-1);
  tapeFit.fit(Array.from(row.cells, (cell) => [cell]));
}

// ---- input ----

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
  showConnection(event.payload.connected === true, event.payload.symbol);
  connectBtn.disabled = false;
});

async function init() {
  try {
    const state = await bridge.invoke('get_state');
    depthSlider.value = String(state.depth);
    depthValue.textContent = String(state.depth);
    if (!statusShown) {
      if (state.symbol) symbolInput.value = state.symbol;
      if (state.connected === true) showConnection(true, state.symbol);
    }
    if (state.company_info) showCompany(state.company_info);
  } catch (err) {
    console.error('init failed:', err);
  }
  if (!connected) symbolInput.focus();
}

init();
