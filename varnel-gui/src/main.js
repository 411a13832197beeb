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
  statusText.textContent = 'Connecting\u2026';
  connectBtn.disabled = true;
  lastTradePrice = null;
  tasBody.replaceChildren();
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

function renderBook(bids, asks) {
  const fragment = document.createDocumentFragment();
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
      td(row, b ? String(b[1]) : '', 'bid-size');
      td(row, b ? exchangeName(b) : '');
      td(row, bid && s === 0 ? fixed(bid.price, 4) : '', 'bid-price');
      td(row, '\u2502');
      td(row, ask && s === 0 ? fixed(ask.price, 4) : '', 'ask-price');
      td(row, a ? exchangeName(a) : '');
      td(row, a ? String(a[1]) : '', 'ask-size');
      fragment.appendChild(row);
    }
  }
  bookBody.replaceChildren(fragment);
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
  renderBook(update.bids || [], update.asks || []);
  tobBid.textContent = fixed(update.best_bid, 4);
  tobAsk.textContent = fixed(update.best_ask, 4);
  tobSpread.textContent = fixed(update.spread, 4);
  updateCount.textContent = 'Updates: ' + update.update_count;
  spreadDisplay.textContent = isNumber(update.spread) ? 'Spread: $' + update.spread.toFixed(4) : 'Spread: --';
  updateStats(update);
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
}

// ---- input ----

symbolInput.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !event.isComposing) handleConnect();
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
