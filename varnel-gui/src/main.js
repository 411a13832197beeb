// Corvane viewer: reads the back end's state at load, sends the user's commands and redraws the
// page from the back end's events. Every text from the back end is written as plain text.
'use strict';

const bridge = window.__CORVANE__;

const MAX_TAS_ROWS = 200;
const MIN_DEPTH = 1;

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

// Draws the ladder and gives, for each column, the cell with the longest text (for a monospaced
// font, the widest), or null for a column without rows.
function renderBook(bids, asks) {
  const fragment = document.createDocumentFragment();
  const longest = LADDER_CLASSES.map(() => null);
  const longestLength = LADDER_CLASSES.map(() => -1);
  const levels = Math.max(bids.length, asks.length);
  for (let i = 0; i < levels; i++) {
    const bid = bids[i];
    const ask = asks[i];
    const bidEntries = bid ? bid.exchanges : [];
    const askEntries = ask ? ask.exchanges : [];
    const rows = Math.max(bidEntries.length, askEntries.length, 1);
    const band = i % 2 === 0 ? 'level-even' : 'level-odd';
    for (let s = 0; s < rows; s++) {
      const b = bidEntries[s];
      const a = askEntries[s];
      const row = document.createElement('tr');
      row.className = band;
      const texts = [
        b ? String(b[1]) : '',
        b ? exchangeName(b) : '',
        bid && s === 0 ? fixed(bid.price, 4) : '',
        '\u2502',
        ask && s === 0 ? fixed(ask.price, 4) : '',
        a ? exchangeName(a) : '',
        a ? String(a[1]) : '',
      ];
      texts.forEach((text, c) => {
        const cell = td(row, text, LADDER_CLASSES[c]);
        if (text.length > longestLength[c]) {
          longestLength[c] = text.length;
          longest[c] = cell;
        }
      });
      fragment.appendChild(row);
    }
  }
  bookBody.replaceChildren(fragment);
  return longest;
}

// The top-of-book row shares the price columns and the middle one with the ladder.
const TOP_OF_BOOK_CELLS = [[], [], [tobBid], [tobSpread], [tobAsk], [], []];

function fitLadder(longest) {
  ladderFit.fit(longest.map((cell, i) => (cell ? [cell, ...TOP_OF_BOOK_CELLS[i]] : TOP_OF_BOOK_CELLS[i])));
}

function setStat(element, text, bull, bear) {
  element.textContent = text;
  element.className = bull ? 'stat-value stat-bull' : bear ? 'stat-value stat-bear' : 'stat-value';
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
  tobBid.textContent = fixed(update.best_bid, 4);
  tobAsk.textContent = fixed(update.best_ask, 4);
  tobSpread.textContent = fixed(update.spread, 4);
  updateCount.textContent = 'Updates: ' + update.update_count;
  spreadDisplay.textContent = isNumber(update.spread) ? 'Spread: $' + update.spread.toFixed(4) : 'Spread: --';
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

// Where the connection was lost and made again: the prints on either side are not continuous.
function showGap(gap) {
  const row = document.createElement('tr');
  row.className = 'tas-gap';
  td(row, 'no data ' + gap.from + ' to ' + gap.to).colSpan = 4;
  tasBody.prepend(row);
  while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.deleteRow(-1);
  lastTradePrice = null;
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
