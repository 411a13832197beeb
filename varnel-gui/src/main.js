// Corvane viewer: reads the back end's state at load, sends the user's commands and redraws the
// page from the back end's events. Every text from the back end is written as plain text.
//
// What the page adds beside the ladder and the tape lives in ES modules of its own, loaded before the
// page starts: the session's status (status.js), the Time & Sales tape (tape.js), the columns'
// fitting (column_fit.js), big prints (big_prints.js), the history pane (history_pane.js) with its
// two modes, the liquidity heatmap (heatmap/) and the footprint (footprint/), the order flow
// (order_flow/: Delta, CVD, VWAP and the volume profile), the symbol box's order of a fast typist's
// clicks and keys (typing_order.js) and the prints from before the live ones (past_prints.js).
// Events that arrive while they load wait for them, in the order they came.
'use strict';

const bridge = window.__CORVANE__;

const MIN_DEPTH = 1;
// Market makers and exchanges are shown at most this many code points wide, whole in the tooltip.
const MAX_NAME_POINTS = 12;
const TAPE_CELLS = 4;

const symbolInput = document.getElementById('symbol-input');
const symbolHint = document.getElementById('symbol-hint');
const connectBtn = document.getElementById('connect-btn');
const statusDot = document.getElementById('status-dot');
const statusText = document.getElementById('status-text');
const depthSlider = document.getElementById('depth-slider');
const depthValue = document.getElementById('depth-value');
const aotCheckbox = document.getElementById('aot-checkbox');
const heatmapCheckbox = document.getElementById('heatmap-checkbox');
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
const bigInput = document.getElementById('big-input');

// The additions, once their modules have loaded (start-up, below).
let status = null;
let tape = null;
let ladderFit = null;
let tapeFit = null;
let bigPrints = null;
let heatmap = null;
let typingOrder = null;
let pastPrints = null;
let orderFlow = null;
let footprint = null;
let historyPane = null;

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

// `time` is when the key or click that asked for it was made.
async function handleConnect(time) {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (!symbol) {
    // Nothing to connect to: say what is missing, with the focus where it goes.
    symbolHint.hidden = false;
    symbolInput.focus();
    return;
  }
  symbolHint.hidden = true;
  symbolInput.value = symbol;
  // The symbol is taken: the depth keys act at once instead of typing into the box, unless the user
  // has already clicked back into it.
  if (!typingOrder.clickedSince(time)) symbolInput.blur();
  // The tape and statistics start over when this connect's session starts, not before, so a
  // connect the back end refuses leaves them as they were.
  status.connecting();
  try {
    await bridge.invoke('connect', { symbol, depth: parseInt(depthSlider.value, 10) });
  } catch (err) {
    status.connectFailed(err);
  }
}

async function handleDisconnect() {
  status.disconnecting();
  try {
    await bridge.invoke('disconnect');
    status.disconnectAnswered();
  } catch (err) {
    status.disconnectAnswered(err);
  }
}

// The data shown is now another symbol's, or none: nothing of the previous one stays (ladder, top
// of book, footer, statistics, tape, company line, heatmap).
function showSymbol(symbol) {
  clearSymbolData();
  // A session started from the command line names its symbol here first.
  if (symbol && document.activeElement !== symbolInput) symbolInput.value = symbol;
}

function clearSymbolData() {
  onDepthUpdate({
    bids: [], asks: [], best_bid: null, best_ask: null, spread: null, update_count: 0,
    pressure: null, pressure_z: null, cumulative_delta: null, upticks: 0, downticks: 0,
  });
  ladderFit.startOver();
  companyInfo.textContent = '';
  startTapeAndStatsOver();
  heatmap.clear();
  orderFlow.clear();
}

function startTapeAndStatsOver() {
  bigPrints.reset();
  tape.clear();
  resetStats();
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
// restyles, lays out and repaints those cells instead of the whole table. A cell's text node, once
// it has one, keeps it and has its data rewritten. When the number of rows changes, only the
// difference is added or taken at the end (rows added are built off the document and go in with
// one operation); nothing reads the layout in between, so the table is laid out once per update.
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

const ladderRows = [];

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
  const rows = ladderRows;
  const kept = Math.min(count, rows.length);  // rows rewritten in place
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
      if (r < kept) rows[r].update(band, texts, titles);
      else rows.push(new LadderRow(band, texts, titles));
      for (let c = 0; c < texts.length; c++) {
        if (texts[c].length > longestLength[c]) {
          longestLength[c] = texts[c].length;
          longest[c] = rows[r].cells[c];
        }
      }
    }
  }
  if (count > kept) {
    const fragment = document.createDocumentFragment();
    for (let k = kept; k < count; k++) fragment.appendChild(rows[k].element);
    bookBody.appendChild(fragment);
  }
  for (const row of rows.splice(count)) row.element.remove();
  return longest;
}

// The longest texts drawn are all the ladder holds: a column narrows once they have shortened.
// The top-of-book row shares the price columns and the middle one with the ladder.
const TOP_OF_BOOK_CELLS = [[], [], [tobBid], [tobSpread], [tobAsk], [], []];
// The cells with the longest texts of the ladder as last drawn, top-of-book row included.
let ladderHeld = TOP_OF_BOOK_CELLS;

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
  orderFlow.onBook(update.bids || [], update.asks || []);
  setText(tobBid, fixed(update.best_bid, 4));
  setText(tobAsk, fixed(update.best_ask, 4));
  setText(tobSpread, fixed(update.spread, 4));
  setText(updateCount, 'Updates: ' + update.update_count);
  setText(spreadDisplay, isNumber(update.spread) ? 'Spread: $' + update.spread.toFixed(4) : 'Spread: --');
  updateStats(update);
  fitLadder(longest);
}

// ---- input ----

function listenToInput() {
  symbolInput.addEventListener('input', () => {
    symbolHint.hidden = true;
  });

  symbolInput.addEventListener('keydown', (event) => {
    if (event.isComposing) return;
    if (event.key === 'Enter') handleConnect(event.timeStamp);
    else if (event.key === 'Escape') symbolInput.blur();
  });

  connectBtn.addEventListener('click', (event) => {
    if (status.connected) handleDisconnect();
    else handleConnect(event.timeStamp);
  });

  depthSlider.addEventListener('input', () => {
    const depth = parseInt(depthSlider.value, 10);
    depthValue.textContent = String(depth);
    send('set_depth', { depth });
  });

  aotCheckbox.addEventListener('change', () => {
    send('set_always_on_top', { enabled: aotCheckbox.checked });
  });

  heatmapCheckbox.addEventListener('change', () => historyPane.setShown(heatmapCheckbox.checked));

  // Matched on the produced character, so the keypad's + and - work and Ctrl+Shift+W ("W") does
  // not close the window. Keys typed into the symbol box or the big-print field belong to the field.
  document.addEventListener('keydown', (event) => {
    if (typingInto(document.activeElement)) return;
    switch (event.key) {
      case 'h':
      case 'H':
        if (!event.ctrlKey && !event.altKey && !event.metaKey) historyPane.toggle();
        break;
      case 'f':
      case 'F':
        if (!event.ctrlKey && !event.altKey && !event.metaKey) historyPane.toggleFootprint();
        break;
      case 'p':
      case 'P':
        if (!event.ctrlKey && !event.altKey && !event.metaKey) orderFlow.toggleProfile();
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
}

// A field the user types into: the page's keys leave it alone.
function typingInto(element) {
  if (!element) return false;
  if (element.tagName === 'TEXTAREA') return true;
  return element.tagName === 'INPUT' && ['text', 'number', 'search'].includes(element.type);
}

// ---- start-up ----

async function init() {
  let profile = false;
  try {
    const state = await bridge.invoke('get_state');
    depthSlider.value = String(state.depth);
    depthValue.textContent = String(state.depth);
    if (state.symbol && !symbolInput.value) symbolInput.value = state.symbol;
    status.fromState(state);
    if (state.company_info) showCompany(state.company_info);
    if (state.heatmap === true) historyPane.setShown(true);
    if (state.footprint === true) historyPane.showMode('footprint');
    profile = state.profile === true;
  } catch (err) {
    console.error('init failed:', err);
  }
  orderFlow.start(profile);
  if (!status.connected) symbolInput.focus();
}

// The page's events are subscribed to at once; until the additions have loaded, they wait.
let started = false;
const waiting = [];
function onEvent(handler) {
  return (event) => {
    if (started) handler(event.payload);
    else waiting.push(() => handler(event.payload));
  };
}

// The prints and order-flow records that came since the last frame are drawn with the depth
// update, in its frame.
bridge.listen('depth-update', onEvent((update) => {
  onDepthUpdate(update);
  tape.draw();
  orderFlow.draw();
}));
bridge.listen('trade-update', onEvent((trade) => tape.renderTrade(trade)));
bridge.listen('company-info', onEvent(showCompany));
bridge.listen('connection-status', onEvent((payload) => status.fromStatus(payload)));
bridge.listen('session-health', onEvent((health) => status.fromHealth(health)));
// A book record comes in the depth update's frame: the flow's waiting records are drawn first, so
// that its column meets VWAP and CVD as they stood.
bridge.listen('book-history', onEvent((record) => {
  orderFlow.draw();
  heatmap.onRecord(record);
}));
bridge.listen('order-flow', onEvent((record) => orderFlow.onRecord(record)));

bridge.listen('past-prints', onEvent((batch) => {
  tape.draw();  // past prints are placed among the rows the tape holds: every live one is in it first
  pastPrints.onBatch(batch);
  heatmap.onPastPrints(Array.isArray(batch.prints) ? batch.prints : [], bigPrints.threshold());
}));

function start([statusModule, fitModule, bigModule, heatmapModule, typingModule, tapeModule, flowModule,
                statsBarModule, footprintModule, paneModule, pastModule]) {
  statsBarModule.hideSeparatorsAtLineEnds(document.getElementById('stats-bar'));
  typingOrder = new typingModule.TypingOrder(symbolInput);
  const { ColumnFit, longestCells } = fitModule;
  // The volume profile's columns beside the ladder take their width first.
  ladderFit = new ColumnFit(bookContainer, bookTable, [6, 5, 4, 3, 2, 1, 0], () => ladderHeld,
                            () => orderFlow.reservedWidth());
  tapeFit = new ColumnFit(tasScroll, tasTable, null, () => longestCells(tasBody.rows, TAPE_CELLS));
  window.addEventListener('resize', () => {
    ladderFit.apply();
    tapeFit.apply();
  });
  heatmap = new heatmapModule.Heatmap();
  footprint = new footprintModule.Footprint(() => orderFlow.footprintChanged());
  historyPane = new paneModule.HistoryPane(heatmapCheckbox, heatmap, footprint, () => {
    ladderFit.apply();
    tapeFit.apply();
  });
  tape = new tapeModule.Tape(tasBody, tapeFit, (row, trade) => {
    heatmap.onTrade(trade, bigPrints.judge(row, trade.size));
  }, () => heatmap.drawPrints());
  tapeModule.exposeForTests(tape);
  bigPrints = new bigModule.BigPrints(bigInput, () => tape.rows(), (threshold) => {
    // Bold texts may need more room than the ones they replace.
    tapeFit.fit(longestCells(tasBody.rows, TAPE_CELLS), true);
    heatmap.rejudgeTrades(threshold);
  });
  heatmapModule.exposeForTests(heatmap, () => bigPrints.threshold());
  footprintModule.exposeForTests(footprint);
  pastPrints = new pastModule.PastPrints(tasBody, tapeModule.MAX_TAS_ROWS, tapeModule.tradeRow, (rows) => {
    for (const row of rows) bigPrints.judge(row, parseInt(row.cells[2].textContent, 10));
    tapeFit.fit(longestCells(tasBody.rows, TAPE_CELLS), false);
  });
  orderFlow = new flowModule.OrderFlow(heatmap, footprint, () => {
    ladderFit.apply();
    heatmap.checkSize();  // beside it the ladder's area may have taken the pane's width
  });
  flowModule.exposeForTests(orderFlow);
  status = new statusModule.SessionStatus({
    dot: statusDot,
    text: statusText,
    button: connectBtn,
    note: document.getElementById('health-note'),
    ladder: { message: document.getElementById('book-message'), pane: bookContainer },
    tape: { message: document.getElementById('tas-message'), pane: tasScroll },
  }, {
    symbolChanged: showSymbol,
    startedOver() {
      ladderFit.startOver();
      startTapeAndStatsOver();
    },
    gap: (gap) => {
      tape.showGap(gap);
      footprint.markGap();  // the footprint marks the bar in which data came back
    },
    resized: () => heatmap.checkSize(),
  });
  listenToInput();
  started = true;
  for (const handle of waiting.splice(0)) handle();
  document.documentElement.dataset.started = '';
  init();
}

Promise.all([
  import('./status.js'),
  import('./column_fit.js'),
  import('./big_prints.js'),
  import('./heatmap/heatmap.js'),
  import('./typing_order.js'),
  import('./tape.js'),
  import('./order_flow/order_flow.js'),
  import('./stats_bar.js'),
  import('./footprint/footprint.js'),
  import('./history_pane.js'),
  import('./past_prints.js'),
]).then(start).catch((err) => console.error('the page could not start:', err));
