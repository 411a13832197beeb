// The liquidity heatmap: resting size by price and time, newest column at the right edge, the best
// prices as lines and the prints as discs. Drawing moves the bitmap one column to the left per column
// of time and paints only the new column; the whole picture is drawn from the history only on a
// re-centre, zoom, resize, new price step, colour scale or history load. Fed by "book-history"
// records, which the back end sends only while it is shown. The order flow adds VWAP and CVD
// to the columns (flow_lines.js) and the volume profile over the plot's right edge (flow_profile.js).

import { send } from '../bridge.js';
import { clockText, isNumber } from '../util.js';
import { AT_ASK, AT_BID, BETWEEN, MAX_REACH, Prints } from './discs.js';
import { CVD_STRIP, FlowLines } from './flow_lines.js';
import { ProfileStrip } from './flow_profile.js';
import { BLACK, ColourScale } from './scale.js';
import { BookHistory } from './store.js';

const TICK_MS = 100;
const GAP_MS = 350;                   // records further apart than this leave the time between black
const BAND_PX = 4;
const TIME_STRIP = 16;
const PRICE_STRIP = 64;
const LABEL_EVERY_MS = { 1: 10000, 5: 60000, 10: 120000, 60: 600000 };
const ZOOMS = [1, 5, 10, 60];         // records per column
const BID_LINE = 0xff50c800;          // #00c850
const ASK_LINE = 0xff3232dc;          // #dc3232
const START_PIXEL = 0xffc08f6f;

export class Heatmap {
  // Shown and hidden by the history pane (history_pane.js), which holds it.
  constructor() {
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
    this.scale = new ColourScale();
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
    this.prints = new Prints();
    // Prints from before the live ones, drawn where no book was known (whole redraws only: they
    // are older than any new column).
    this.past = new Prints();
    this.flowLines = new FlowLines(this);
    this.profileStrip = new ProfileStrip(document.getElementById('heatmap-profile'), this);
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
    send('set_book_history', { enabled: shown });
    if (shown) {
      this.invalidate();
    } else {
      this.tip.hidden = true;
      if (this.frame) cancelAnimationFrame(this.frame);
      this.frame = 0;
      // Records that come while hidden are not read, so the next change record would apply to an
      // old book: the pane waits for a whole one.
      this.store.forgetBook();
    }
  }

  setZoom(zoom) {
    if (!ZOOMS.includes(zoom)) return;
    this.zoomSelect.value = String(zoom);
    if (zoom === this.zoom) return;
    this.zoom = zoom;
    this.invalidate();
  }

  // The session's order flow (order_flow/feed.js): its VWAP and CVD by time, and its levels.
  setFlow(feed) {
    this.flowLines.setHistory(feed.history);
    this.profileStrip.setFeed(feed);
  }

  // A record of the order flow came: the profile over the plot may have changed.
  onFlow() {
    if (this.shown && !this.profileStrip.current) this.schedule();
  }

  // The volume profile is shown beside the ladder, and so over the plot.
  setProfileShown(shown) {
    this.profileStrip.setShown(shown);
    this.schedule();
  }

  // Everything of the old symbol goes.
  clear() {
    this.store.clear();
    this.prints.clear();
    this.past.clear();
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

  // Every print counts for the big-print threshold; drawn only while shown and a book is in. Its
  // disc is drawn with the next record or when the tape shows the print (drawPrints), not in a
  // frame of its own: each frame repaints the whole pane.
  onTrade(trade, big) {
    if (!this.shown || this.store.count === 0 || !isNumber(trade.price) || !isNumber(trade.size)) return;
    const price = trade.price;
    const side = this.bestAsk !== null && price >= this.bestAsk ? AT_ASK
      : this.bestBid !== null && price <= this.bestBid ? AT_BID : BETWEEN;
    this.prints.add(this.store.timeOf(this.store.head - 1), price, trade.size, side, big);
  }

  drawPrints() {
    if (this.prints.painted < this.prints.head) this.schedule();
  }

  // Past prints, oldest first, with their inferred sides and times in ms.
  onPastPrints(prints, threshold) {
    for (const p of prints) {
      if (!isNumber(p.time_ms) || !isNumber(p.price) || !isNumber(p.size)) continue;
      const side = p.side === 'buy' ? AT_ASK : p.side === 'sell' ? AT_BID : BETWEEN;
      this.past.add(p.time_ms, p.price, p.size, side, p.size >= threshold);
    }
    if (this.shown && prints.length > 0) this.invalidate();
  }

  rejudgeTrades(threshold) {
    this.prints.rejudge(threshold);
    this.past.rejudge(threshold);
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
    const plotHeight = Math.max(0, height - TIME_STRIP - CVD_STRIP);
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
      this.scale.resize(width);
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
        if (this.offCentre(this.painted) || this.flowLines.outOfScale(store.timeOf(this.painted))) {
          this.needFull = true;
          break;
        }
        this.paintRecord(this.painted);
      }
    }
    if (!this.needFull) {
      this.paintNewTrades();
      if (this.scale.stale()) this.needFull = true;
    }
    if (this.needFull) this.redraw();
    this.profileStrip.update();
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

  // Writes one column of bands, with the best bid and ask as lines from the column before, into
  // `pixels` at rows [0, plotHeight) with `stride` between rows.
  fillColumn(pixels, at, stride, band, bidY, askY, prevBidY, prevAskY) {
    const height = this.plotHeight;
    let y = 0;
    const topBand = Math.min(this.bands, band.length) - 1;
    // Rows above the top band's start are part of a band cut by the edge.
    for (let b = topBand; b >= 0; b--) {
      const colour = this.scale.colour(band[b]);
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
          const rows = this.plotHeight + CVD_STRIP;
          ctx.drawImage(this.canvas, width - 1 - k, 0, 1, rows, width - 1 - (col - c), 0, 1, rows);
          this.scale.countColumn(c, this.liveBand);
        } else {
          this.scale.countColumn(c, null);
        }
        this.timeLabel(c, width - 1 - (col - c));
      }
      this.prevBidY = filled ? this.curBidY : NaN;
      this.prevAskY = filled ? this.curAskY : NaN;
      this.flowLines.newColumn(filled);
      this.colStart = 0;
    }
    this.apply(i, this.liveBand);
    this.colStart |= store.start[s];
    this.curBidY = this.priceY(store.bid[s]);
    this.curAskY = this.priceY(store.ask[s]);
    this.fillColumn(this.colPixels, 0, 1, this.liveBand, this.curBidY, this.curAskY, this.prevBidY, this.prevAskY);
    this.flowLines.paint(this.colPixels, 0, 1, time);
    const x = width - 1;
    if (this.colStart) this.colPixels.fill(START_PIXEL, 0, this.plotHeight);
    this.discSlices(this.colPixels, x);
    // The column's image holds the time strip's rows too, black: one write paints all of it.
    ctx.putImageData(this.colImage, x, 0);
    this.scale.countColumn(col, this.liveBand);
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
    const top = this.plotHeight + CVD_STRIP;
    ctx.fillStyle = '#000';
    ctx.fillRect(x, top, 1, TIME_STRIP);
    ctx.fillStyle = '#444';
    ctx.fillRect(x, top, 1, 4);
    ctx.font = this.font;
    ctx.fillStyle = '#888';
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    ctx.fillText(clockText(at, false), x - 3, top + TIME_STRIP / 2 + 1);
  }

  // Print i's disc (of the live prints, or of `t`) into a whole picture's pixels, `stride` a row.
  discInto(pixels, stride, i, t = this.prints) {
    const cy = this.priceY(t.price[i]);
    if (isNaN(cy)) return;
    const x = this.xOfCol(this.colOf(t.time[i]));
    const reach = t.reach(i);
    for (let c = Math.max(0, x - reach); c <= Math.min(this.width - 1, x + reach); c++) {
      t.slices(i, Math.abs(c - x), cy, (from, to, pixel) => {
        const a = Math.max(0, Math.round(from));
        const b = Math.min(this.plotHeight - 1, Math.round(to));
        for (let y = a; y <= b; y++) pixels[c + y * stride] = pixel;
      });
    }
  }

  // Print i's disc over the columns already drawn.
  drawTrade(i) {
    const t = this.prints;
    const cy = this.priceY(t.price[i]);
    if (isNaN(cy)) return;
    const x = this.xOfCol(this.colOf(t.time[i]));
    const reach = t.reach(i);
    if (cy - reach >= 0 && cy + reach < this.plotHeight) {
      // One copy of the disc's picture (cy is a whole row, so it matches the slices).
      this.ctx.drawImage(t.sprite(i), x - reach, cy - reach);
      return;
    }
    // Near the plot's edge, slice by slice, kept off the time strip.
    const image = this.sliceImage;
    const pixels = this.slicePixels;
    for (let c = Math.max(0, x - reach); c <= Math.min(this.width - 1, x + reach); c++) {
      t.slices(i, Math.abs(c - x), cy, (from, to, pixel) => {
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
    const t = this.prints;
    // Prints not yet painted are drawn whole after this column.
    const end = Math.min(t.painted, t.head);
    let first = end;
    while (first > t.tail) {
      const i = t.slot(first - 1);
      if (x - this.xOfCol(this.colOf(t.time[i])) > MAX_REACH) break;
      first -= 1;
    }
    for (let k = first; k < end; k++) {
      const i = t.slot(k);
      const cy = this.priceY(t.price[i]);
      if (isNaN(cy)) continue;
      t.slices(i, Math.abs(x - this.xOfCol(this.colOf(t.time[i]))), cy,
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
    const t = this.prints;
    if (t.painted < t.tail) t.painted = t.tail;
    for (; t.painted < t.head; t.painted++) this.drawTrade(t.slot(t.painted));
  }

  // The whole picture from the stored history.
  redraw() {
    this.needFull = false;
    this.redraws += 1;
    const store = this.store;
    const ctx = this.ctx;
    this.painted = store.head;
    this.prints.painted = this.prints.head;
    if (!this.layout()) {
      // No room to draw (the window left the pane no width): tried again with the next paint.
      this.needFull = true;
      return;
    }
    const width = this.width;
    const height = this.plotHeight;
    this.scale.clear();
    this.liveBand = new Float32Array(this.bands);
    if (store.count === 0 || !(store.step > 0)) {
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, width, this.canvas.height);
      this.lastCol = -Infinity;
      this.lastTime = -Infinity;
      this.curBidY = this.curAskY = this.prevBidY = this.prevAskY = NaN;
      this.flowLines.reset();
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
    const times = new Float64Array(width).fill(NaN);  // of the record each column shows
    const band = this.liveBand;
    const first = store.firstFrom(firstCol * this.colMs);
    let prev = Math.max(store.tail, first - 1);
    for (let j = store.keyframeOf(prev); j < first; j++) this.apply(j, band);
    if (prev >= first) prev = -1;  // nothing before the window
    let prevCol = prev >= 0 ? this.colOf(store.timeOf(prev)) : -Infinity;
    const put = (x, src) => {
      grid.set(band, x * this.bands);
      has[x] = 1;
      const s = store.slot(src);  // a logical index: the ring wraps after HISTORY_RECORDS
      bids[x] = store.bid[s];
      asks[x] = store.ask[s];
      times[x] = store.time[s];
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
      if (has[x]) this.scale.countColumn(firstCol + x, grid.subarray(x * this.bands, (x + 1) * this.bands));
    }
    this.scale.update();

    const image = ctx.createImageData(width, this.canvas.height);
    const pixels = new Uint32Array(image.data.buffer);
    pixels.fill(BLACK);
    let prevBidY = NaN;
    let prevAskY = NaN;
    this.flowLines.fitScale(times);
    this.flowLines.reset();
    for (let x = 0; x < width; x++) {
      if (!has[x]) {
        prevBidY = prevAskY = NaN;
        this.flowLines.skipColumn();
        continue;
      }
      const bidY = this.priceY(bids[x]);
      const askY = this.priceY(asks[x]);
      this.fillColumn(pixels, x, width, grid.subarray(x * this.bands, (x + 1) * this.bands), bidY, askY,
                      prevBidY, prevAskY);
      this.flowLines.newColumn(true);
      this.flowLines.paint(pixels, x, width, times[x]);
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
    const t = this.prints;
    for (let k = t.tail; k < t.head; k++) {
      const i = t.slot(k);
      if (this.colOf(t.time[i]) >= firstCol - MAX_REACH) this.discInto(pixels, width, i);
    }
    // Past prints only where the columns have no book: the heatmap invents none.
    const past = this.past;
    for (let k = past.tail; k < past.head; k++) {
      const i = past.slot(k);
      const x = this.colOf(past.time[i]) - firstCol;
      if (x >= -MAX_REACH && x < width && !has[x]) this.discInto(pixels, width, i, past);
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
    ctx.font = this.font;
    ctx.fillStyle = '#888';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    ctx.fillText('CVD', 7, this.plotHeight + CVD_STRIP / 2);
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

// For the benchmarks and tests: paints what is pending at once instead of at the next frame, tells
// the geometry and the store's size, and lets a print reach the pane without the tape, so that a
// benchmark times the pane's own work.
export function exposeForTests(heatmap, bigThreshold) {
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
      trade: (trade) => {
        heatmap.onTrade(trade, trade.size >= bigThreshold());
        heatmap.drawPrints();
      },
      pastPrints: () => heatmap.past.head - heatmap.past.tail,
      yOfPrice: (price) => heatmap.yOfPrice(price),
      // The CVD strip's row of a value on its scale as last drawn (NaN without one).
      cvdY: (cvd) => heatmap.flowLines.cvdY(cvd),
      xOfTime: (time) => heatmap.xOfCol(heatmap.colOf(time)),
      // The book after the newest record, as [price, size] pairs in rising price order.
      book: () => Array.from({ length: heatmap.store.book.n },
                             (_, i) => [heatmap.store.book.price[i], heatmap.store.book.size[i]]),
      stats: () => ({
        records: heatmap.store.count, storeBytes: heatmap.store.bytes(), redraws: heatmap.redraws,
        width: heatmap.width, plotHeight: heatmap.plotHeight, step: heatmap.store.step,
        basePrice: heatmap.basePrice, zoom: heatmap.zoom, scaleMax: heatmap.scale.max,
        lastCol: heatmap.lastCol, shown: heatmap.shown,
        // everything received is drawn
        settled: !heatmap.frame && !heatmap.needFull && heatmap.painted === heatmap.store.head &&
                 heatmap.prints.painted === heatmap.prints.head && heatmap.profileStrip.current,
      }),
    }),
  });
}
