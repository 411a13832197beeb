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
const CROSS = '\u00d7';
const CROSS_PAD = 2;           // on either side of the cross
const BUY_RGB = '0, 200, 80';
const SELL_RGB = '220, 50, 50';
const BUY_LIT = '#2ee27a';
const SELL_LIT = '#ff5a5a';
const POC_COLOUR = '#e8c040';
const GAP_COLOUR = '#e0a020';
const TEXT = '#e6e6e6';
const MUTED = '#888';

export class FootprintView {
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d', { alpha: false });
    this.font = '11px ' + getComputedStyle(document.body).fontFamily;
    this.boldFont = 'bold ' + this.font;
    this.basePrice = NaN;     // price of row 0, the bottom one
    this.tick = 0;
    this.drawn = null;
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

  textWidth(text, bold) {
    const key = bold ? '*' + text : text;
    let width = this.widths.get(key);
    if (width === undefined) {
      this.ctx.font = bold ? this.boldFont : this.font;
      width = this.ctx.measureText(text).width;
      if (this.widths.size > 4096) this.widths.clear();
      this.widths.set(key, width);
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
  // `gapBefore(i)` whether data was missing up to bar i.
  draw(bars, last, tick, flagsOf, gapBefore) {
    const ctx = this.ctx;
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
    const shown = [];
    for (let k = 0; k < this.capacity && last - k >= 0; k++) shown.push(bars[last - k]);
    this.centreOn(shown[0], tick);
    this.drawn = { rows: this.rows, basePrice: this.basePrice, tick, bars: [] };
    if (!shown.length) {
      ctx.font = this.font;
      ctx.fillStyle = MUTED;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText('No prints yet', this.plotWidth / 2, this.plotHeight / 2);
      this.drawPrices();
      return;
    }
    let most = 0;
    for (const bar of shown) for (const l of bar.levels) most = Math.max(most, Math.abs(l[2] - l[1]));
    for (let k = 0; k < shown.length; k++) {
      const bar = shown[k];
      const x = this.plotWidth - (k + 1) * BAR_PX;
      this.drawn.bars.unshift(this.drawBar(bar, x, flagsOf(bar), most, gapBefore(last - k)));
    }
    this.drawPrices();
  }

  drawBar(bar, x, flags, most, gap) {
    const ctx = this.ctx;
    const left = x + CELL_INSET;
    const width = BAR_PX - 2 * CELL_INSET;
    const out = { start: bar.start, x: left, width, cells: [], gap };
    // Each number has half the cell less the cross between them.
    const cross = this.textWidth(CROSS, false) + 2 * CROSS_PAD;
    const half = (width - cross) / 2 - 1;
    for (let i = 0; i < bar.levels.length; i++) {
      const [price, sold, bought, unknown] = bar.levels[i];
      const row = this.rowOf(price);
      if (row < 0 || row >= this.rows) continue;
      const top = this.rowTop(row);
      const f = flags[i];
      const delta = bought - sold;
      const alpha = delta === 0 || most === 0 ? 0 : 0.12 + (0.55 * Math.abs(delta)) / most;
      ctx.fillStyle = alpha ? 'rgba(' + (delta > 0 ? BUY_RGB : SELL_RGB) + ', ' + alpha.toFixed(3) + ')' : '#1a1a1a';
      ctx.fillRect(left, top, width, ROW_PX - 1);
      const mid = left + width / 2;
      if (f & SELL_IMBALANCE) {
        ctx.fillStyle = SELL_LIT;
        ctx.fillRect(left, top, mid - left - cross / 2 + 1, ROW_PX - 1);
      }
      if (f & BUY_IMBALANCE) {
        ctx.fillStyle = BUY_LIT;
        ctx.fillRect(mid + cross / 2 - 1, top, left + width - (mid + cross / 2 - 1), ROW_PX - 1);
      }
      if (f & SELL_STACKED) {
        ctx.fillStyle = SELL_LIT;
        ctx.fillRect(x + 1, top, CELL_INSET - 2, ROW_PX);
      }
      if (f & BUY_STACKED) {
        ctx.fillStyle = BUY_LIT;
        ctx.fillRect(x + BAR_PX - CELL_INSET + 1, top, CELL_INSET - 2, ROW_PX);
      }
      if (unknown > 0) {
        // Volume of unknown side at this price: a grey corner, its number in the tooltip.
        ctx.fillStyle = '#9a9a9a';
        ctx.fillRect(left, top, 3, 3);
      }
      const sellBold = (f & SELL_IMBALANCE) !== 0;
      const buyBold = (f & BUY_IMBALANCE) !== 0;
      const sellText = volumeText(sold, (t) => this.textWidth(t, sellBold) <= half);
      const buyText = volumeText(bought, (t) => this.textWidth(t, buyBold) <= half);
      const y = top + ROW_PX / 2;
      ctx.textBaseline = 'middle';
      ctx.font = sellBold ? this.boldFont : this.font;
      ctx.fillStyle = sellBold ? '#000' : TEXT;
      ctx.textAlign = 'right';
      ctx.fillText(sellText, mid - cross / 2, y);
      ctx.font = this.font;
      ctx.fillStyle = MUTED;
      ctx.textAlign = 'center';
      ctx.fillText(CROSS, mid, y);
      ctx.font = buyBold ? this.boldFont : this.font;
      ctx.fillStyle = buyBold ? '#000' : TEXT;
      ctx.textAlign = 'left';
      ctx.fillText(buyText, mid + cross / 2, y);
      const poc = price === bar.poc;
      if (poc) {
        ctx.strokeStyle = POC_COLOUR;
        ctx.lineWidth = 2;
        ctx.strokeRect(left + 1, top + 1, width - 2, ROW_PX - 3);
      }
      out.cells.push({ price, top, height: ROW_PX - 1, sold, bought, unknown, sellText, buyText, flags: f, poc,
                       sellRoom: half, buyRoom: half });
    }
    this.drawFooter(bar, left, width, out);
    if (gap) {
      ctx.fillStyle = GAP_COLOUR;
      for (let y = 0; y < this.plotHeight; y += 6) ctx.fillRect(x, y, 1, 3);
      ctx.font = this.font;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.fillText('gap', x + 3, 2);
    }
    return out;
  }

  drawFooter(bar, left, width, out) {
    const ctx = this.ctx;
    const fits = (prefix) => (t) => this.textWidth(prefix + t, false) <= width;
    out.volumeText = 'Vol ' + volumeText(bar.volume, fits('Vol '));
    out.deltaText = '\u0394 ' + signedText(bar.delta);
    out.unknownText = bar.unknown > 0 ? 'unk ' + volumeText(bar.unknown, fits('unk ')) : '';
    out.timeText = clockText(bar.start, false);
    const lines = [[out.volumeText, TEXT], [out.deltaText, bar.delta > 0 ? BUY_LIT : bar.delta < 0 ? SELL_LIT : TEXT],
                   [out.unknownText, '#9a9a9a'], [out.timeText, MUTED]];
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

  // A label for every row, on the strip right of the plot.
  drawPrices() {
    const ctx = this.ctx;
    const x = this.plotWidth;
    ctx.fillStyle = '#0e0e0e';
    ctx.fillRect(x, 0, PRICE_STRIP, this.canvas.height);
    if (isNaN(this.basePrice) || !(this.tick > 0)) return;
    const decimals = Math.max(2, Math.min(6, Math.ceil(-Math.log10(this.tick) - 1e-9)));
    ctx.font = this.font;
    ctx.fillStyle = MUTED;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    for (let row = 0; row < this.rows; row++) {
      const y = this.rowTop(row) + ROW_PX / 2;
      ctx.fillText((this.basePrice + row * this.tick).toFixed(decimals), x + 7, y);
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
