// The footprint's picture: bars side by side, newest at the right, one cell per price traded with
// "sold × bought", prices rising upward on a strip at the right as on the heatmap. A cell's colour
// tells its delta; an imbalance lights its side of the cell, a stacked run gets a strip beside the
// bar, the bar's POC is outlined; under each bar its volume, delta, unknown-side volume and time.
// What was drawn is kept (`drawn`) for the tests and the tooltip.

import { clockText } from '../util.js';
import { signedText, volumeText } from './format.js';
import { BUY_IMBALANCE, BUY_STACKED, SELL_IMBALANCE, SELL_STACKED } from './imbalance.js';

export const BAR_PX = 98;             // a bar's column
export const CELL_INSET = 5;          // room on either side of the cells for the stacked strips
export const ROW_PX = 15;
export const PRICE_STRIP = 64;
const LINE_PX = 12;
const FOOTER_PX = 4 * LINE_PX + 4;
const CROSS_ARM = 2;           // the cross between the numbers reaches this far from its centre
const CROSS_ROOM = 2 * CROSS_ARM + 5;
const BUY_RGB = '0, 200, 80';
const SELL_RGB = '220, 50, 50';
const BUY_LIT = '#2ee27a';
const SELL_LIT = '#ff5a5a';
const POC_COLOUR = '#e8c040';
const GAP_COLOUR = '#e0a020';
const TEXT = '#e6e6e6';
const LIT_TEXT = '#000';
const UNKNOWN_COLOUR = '#9a9a9a';
const MUTED = '#888';

export class FootprintView {
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d', { alpha: false });
    this.font = '11px ' + getComputedStyle(document.body).fontFamily;
    this.basePrice = NaN;     // price of row 0, the bottom one
    this.tick = 0;
    this.drawn = null;
    this.key = '';            // what the picture was drawn for: prices, size and the bars' starts
    this.shown = [];          // the bars in the picture, oldest first
    this.prices = '';         // what the price strip was drawn for
    this.bestBid = null;
    this.bestAsk = null;
    this.widths = new Map();  // text -> width in the cell's font
  }

  // The canvas sized to its box; false when there is no room to draw.
  layout() {
    const width = Math.floor(this.canvas.clientWidth);
    const height = Math.floor(this.canvas.clientHeight);
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    this.plotWidth = Math.max(0, width - PRICE_STRIP);
    this.plotHeight = Math.max(0, height - FOOTER_PX);
    this.rows = Math.floor(this.plotHeight / ROW_PX);
    return this.plotWidth > 0 && this.rows > 0;
  }

  // How many bars the plot holds.
  get capacity() {
    return Math.max(1, Math.floor(this.plotWidth / BAR_PX));
  }

  rowOf(price) { return Math.round((price - this.basePrice) / this.tick); }
  rowTop(row) { return this.plotHeight - (row + 1) * ROW_PX; }

  // Measured once per text: the font is the same throughout.
  textWidth(text) {
    let width = this.widths.get(text);
    if (width === undefined) {
      this.ctx.font = this.font;
      width = this.ctx.measureText(text).width;
      if (this.widths.size > 4096) this.widths.clear();
      this.widths.set(text, width);
    }
    return width;
  }

  // Keeps the newest bar shown in the middle rows: the prices move only when it leaves them. A bar
  // taller than the plot is centred on its POC.
  centreOn(bar, tick) {
    if (tick !== this.tick) {
      this.tick = tick;
      this.basePrice = NaN;
    }
    if (!bar || !bar.levels.length) return;
    const low = Math.round(bar.levels[0][0] / tick);
    const high = Math.round(bar.levels[bar.levels.length - 1][0] / tick);
    if (!isNaN(this.basePrice)) {
      const base = Math.round(this.basePrice / tick);
      const inside = (row) => row >= 0.15 * this.rows && row < 0.85 * this.rows;
      if (inside(low - base) && inside(high - base)) return;
      if (high - low + 1 > this.rows && inside(this.rowOf(bar.poc))) return;
    }
    const middle = high - low + 1 <= this.rows ? Math.round((low + high) / 2) : Math.round(bar.poc / tick);
    this.basePrice = (middle - Math.floor(this.rows / 2)) * tick;
  }

  // Draws `bars` up to index `last` (newest at the right). `flagsOf(bar)` gives its imbalances;
  // `gapBefore(i)` whether data was missing up to bar i. Unless `whole`, only the bars that changed
  // since the last picture are drawn again, when the same bars stand at the same prices: a record
  // usually changes the newest bar alone.
  draw(bars, last, tick, flagsOf, gapBefore, whole) {
    const shown = [];
    for (let k = Math.min(this.capacity, last + 1) - 1; k >= 0; k--) shown.push(bars[last - k]);
    this.centreOn(shown[shown.length - 1], tick);
    const key = [this.basePrice, tick, this.rows, this.canvas.width, this.canvas.height,
                 shown.map((bar) => bar.start).join()].join();
    const column = (i) => this.drawColumn(i, shown[i], flagsOf(shown[i]), gapBefore(last - shown.length + 1 + i));
    if (!whole && key === this.key) {
      for (let i = 0; i < shown.length; i++) if (shown[i] !== this.shown[i]) column(i);
      this.shown = shown;
      this.updatePrices();
      return;
    }
    this.key = key;
    this.shown = shown;
    const ctx = this.ctx;
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, this.plotWidth, this.canvas.height);
    this.drawn = { rows: this.rows, basePrice: this.basePrice, tick, bars: [] };
    if (!shown.length) {
      ctx.font = this.font;
      ctx.fillStyle = MUTED;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText('No prints yet', this.plotWidth / 2, this.plotHeight / 2);
    }
    for (let i = 0; i < shown.length; i++) column(i);
    this.updatePrices();
  }

  // The best bid and ask of the ladder, marked on the price strip.
  setBest(bid, ask) {
    this.bestBid = bid;
    this.bestAsk = ask;
  }

  updatePrices() {
    const prices = [this.basePrice, this.tick, this.rows, this.canvas.width, this.canvas.height, this.bestBid,
                    this.bestAsk].join();
    if (prices === this.prices) return;
    this.prices = prices;
    this.drawPrices();
  }

  // Bar `bar` in column i from the left of the bars shown, the newest at the plot's right edge.
  drawColumn(i, bar, flags, gap) {
    const x = this.plotWidth - (this.shown.length - i) * BAR_PX;
    this.ctx.fillStyle = '#000';
    this.ctx.fillRect(x, 0, BAR_PX, this.canvas.height);
    this.drawn.bars[i] = this.drawBar(bar, x, flags, gap);
  }

  // One bar's cells, in passes of one colour each: setting a colour or a font costs the engine far
  // more than a rectangle or a number, so they are set a few times per bar, not per cell.
  drawBar(bar, x, flags, gap) {
    const ctx = this.ctx;
    const left = x + CELL_INSET;
    const width = BAR_PX - 2 * CELL_INSET;
    const out = { start: bar.start, x: left, width, cells: [], gap };
    // Each number has half the cell less the cross between them.
    const cross = CROSS_ROOM;
    const half = (width - cross) / 2 - 1;
    const mid = left + width / 2;
    // Colours are as strong as the bar's strongest delta.
    let most = 0;
    for (const l of bar.levels) most = Math.max(most, Math.abs(l[2] - l[1]));
    const cells = out.cells;
    for (let i = 0; i < bar.levels.length; i++) {
      const [price, sold, bought, unknown] = bar.levels[i];
      const row = this.rowOf(price);
      if (row < 0 || row >= this.rows) continue;
      cells.push({ price, top: this.rowTop(row), height: ROW_PX - 1, sold, bought, unknown,
                   flags: flags[i], poc: price === bar.poc, sellRoom: half, buyRoom: half,
                   sellText: volumeText(sold, (t) => this.textWidth(t) <= half),
                   buyText: volumeText(bought, (t) => this.textWidth(t) <= half) });
    }
    const fill = (colour, keep, rect) => {
      ctx.fillStyle = colour;
      for (const c of cells) if (keep(c)) ctx.fillRect(...rect(c));
    };
    const whole = (c) => [left, c.top, width, ROW_PX - 1];
    fill('#1a1a1a', (c) => c.bought === c.sold, whole);
    for (const [rgb, side] of [[BUY_RGB, 1], [SELL_RGB, -1]]) {
      ctx.fillStyle = 'rgb(' + rgb + ')';
      for (const c of cells) {
        const delta = c.bought - c.sold;
        if (Math.sign(delta) !== side) continue;
        ctx.globalAlpha = 0.12 + (0.55 * Math.abs(delta)) / most;
        ctx.fillRect(...whole(c));
      }
      ctx.globalAlpha = 1;
    }
    const sellHalf = mid - cross / 2 + 1 - left;
    fill(SELL_LIT, (c) => c.flags & SELL_IMBALANCE, (c) => [left, c.top, sellHalf, ROW_PX - 1]);
    fill(SELL_LIT, (c) => c.flags & SELL_STACKED, (c) => [x + 1, c.top, CELL_INSET - 2, ROW_PX]);
    const buyHalf = mid + cross / 2 - 1;
    fill(BUY_LIT, (c) => c.flags & BUY_IMBALANCE, (c) => [buyHalf, c.top, left + width - buyHalf, ROW_PX - 1]);
    fill(BUY_LIT, (c) => c.flags & BUY_STACKED, (c) => [x + BAR_PX - CELL_INSET + 1, c.top, CELL_INSET - 2,
                                                         ROW_PX]);
    // Volume of unknown side at a price: a grey corner, its number in the tooltip.
    fill(UNKNOWN_COLOUR, (c) => c.unknown > 0, (c) => [left, c.top, 3, 3]);

    ctx.font = this.font;
    ctx.textBaseline = 'middle';
    const text = (colour, align, keep, at, pick) => {
      ctx.fillStyle = colour;
      ctx.textAlign = align;
      for (const c of cells) if (keep(c)) ctx.fillText(pick(c), at, c.top + ROW_PX / 2);
    };
    const lit = (side) => (c) => (c.flags & side) !== 0;
    const plain = (side) => (c) => (c.flags & side) === 0;
    text(TEXT, 'right', plain(SELL_IMBALANCE), mid - cross / 2, (c) => c.sellText);
    text(LIT_TEXT, 'right', lit(SELL_IMBALANCE), mid - cross / 2, (c) => c.sellText);
    text(TEXT, 'left', plain(BUY_IMBALANCE), mid + cross / 2, (c) => c.buyText);
    text(LIT_TEXT, 'left', lit(BUY_IMBALANCE), mid + cross / 2, (c) => c.buyText);
    // The crosses as one path: a text each would cost as much as the numbers.
    ctx.beginPath();
    for (const c of cells) {
      const y = c.top + ROW_PX / 2;
      ctx.moveTo(mid - CROSS_ARM, y - CROSS_ARM);
      ctx.lineTo(mid + CROSS_ARM, y + CROSS_ARM);
      ctx.moveTo(mid + CROSS_ARM, y - CROSS_ARM);
      ctx.lineTo(mid - CROSS_ARM, y + CROSS_ARM);
    }
    ctx.strokeStyle = MUTED;
    ctx.lineWidth = 1;
    ctx.stroke();
    const poc = cells.find((c) => c.poc);
    if (poc) {
      ctx.strokeStyle = POC_COLOUR;
      ctx.lineWidth = 2;
      ctx.strokeRect(left + 1, poc.top + 1, width - 2, ROW_PX - 3);
    }
    this.drawFooter(bar, left, width, out);
    if (gap) {
      ctx.fillStyle = GAP_COLOUR;
      for (let y = 0; y < this.plotHeight; y += 6) ctx.fillRect(x, y, 1, 3);
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.fillText('gap', x + 3, 2);
    }
    return out;
  }

  drawFooter(bar, left, width, out) {
    const ctx = this.ctx;
    const fits = (prefix) => (t) => this.textWidth(prefix + t) <= width;
    out.volumeText = 'Vol ' + volumeText(bar.volume, fits('Vol '));
    out.deltaText = '\u0394 ' + signedText(bar.delta);
    out.unknownText = bar.unknown > 0 ? 'unk ' + volumeText(bar.unknown, fits('unk ')) : '';
    out.timeText = clockText(bar.start, false);
    const deltaColour = bar.delta > 0 ? BUY_LIT : bar.delta < 0 ? SELL_LIT : TEXT;
    const lines = [[out.volumeText, TEXT], [out.deltaText, deltaColour], [out.unknownText, UNKNOWN_COLOUR],
                   [out.timeText, MUTED]];
    ctx.font = this.font;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    let y = this.plotHeight + 3;
    for (const [text, colour] of lines) {
      ctx.fillStyle = colour;
      if (text) ctx.fillText(text, left + width / 2, y);
      y += LINE_PX;
    }
  }

  // A label for every row, on the strip right of the plot; the best bid's and ask's in their colours
  // on a tinted band, as on the ladder.
  drawPrices() {
    const ctx = this.ctx;
    const x = this.plotWidth;
    ctx.fillStyle = '#0e0e0e';
    ctx.fillRect(x, 0, PRICE_STRIP, this.canvas.height);
    if (isNaN(this.basePrice) || !(this.tick > 0)) return;
    const decimals = Math.max(2, Math.min(6, Math.ceil(-Math.log10(this.tick) - 1e-9)));
    const best = [[this.bestBid, BUY_RGB, BUY_LIT], [this.bestAsk, SELL_RGB, SELL_LIT]]
      .filter(([price]) => price !== null && this.rowOf(price) >= 0 && this.rowOf(price) < this.rows);
    for (const [price, rgb] of best) {
      ctx.fillStyle = 'rgba(' + rgb + ', 0.25)';
      ctx.fillRect(x, this.rowTop(this.rowOf(price)), PRICE_STRIP, ROW_PX - 1);
    }
    ctx.font = this.font;
    ctx.fillStyle = MUTED;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    const label = (row) => (this.basePrice + row * this.tick).toFixed(decimals);
    for (let row = 0; row < this.rows; row++) ctx.fillText(label(row), x + 7, this.rowTop(row) + ROW_PX / 2);
    for (const [price, , colour] of best) {
      const row = this.rowOf(price);
      ctx.fillStyle = colour;
      ctx.fillText(label(row), x + 7, this.rowTop(row) + ROW_PX / 2);
    }
  }

  // The cell under the point (x, y) of the canvas, with its bar, or null.
  cellAt(x, y) {
    if (!this.drawn) return null;
    for (const bar of this.drawn.bars) {
      if (x < bar.x || x >= bar.x + bar.width) continue;
      for (const cell of bar.cells) if (y >= cell.top && y < cell.top + cell.height + 1) return { bar, cell };
    }
    return null;
  }
}
