// VWAP and CVD on the heatmap: VWAP as a line across the plot at its price, CVD as a line in a thin
// strip under the plot, on a scale of its own. Both are painted into the heatmap's columns with the
// values of the last order-flow record at or before each column's time, so the picture moves with
// the plot and is drawn one column at a time like the rest of it.

export const CVD_STRIP = 20;          // rows between the plot and the time labels
const VWAP_PIXEL = 0xffffb040;        // #40b0ff
const CVD_UP_PIXEL = 0xff50c800;      // #00c850: more bought than sold since the session started
const CVD_DOWN_PIXEL = 0xff3232dc;    // #dc3232
const CVD_FLAT_PIXEL = 0xff969696;
const ZERO_PIXEL = 0xff303030;
const RULE_PIXEL = 0xff262626;        // the strip's top row, where it has data
const BLACK = 0xff000000;
const MIN_PAD = 10;                   // shares of room above and below the strip's values

export class FlowLines {
  // `heatmap` gives the geometry (plotHeight, priceY) and draws the line runs.
  constructor(heatmap) {
    this.heatmap = heatmap;
    this.history = null;
    this.lo = NaN;                    // the strip's scale
    this.hi = NaN;
    this.reset();
  }

  // The feed's history of VWAP and CVD by time.
  setHistory(history) {
    this.history = history;
  }

  reset() {
    this.prevVwapY = NaN;             // the line points of the column left of the newest one
    this.prevCvdY = NaN;
    this.curVwapY = NaN;
    this.curCvdY = NaN;
  }

  vwapAt(time) { return this.history ? this.history.vwapAt(time) : NaN; }
  cvdAt(time) { return this.history ? this.history.cvdAt(time) : NaN; }

  // The strip's scale for the CVD values at `times` (NaN for columns without data): from the lowest
  // to the highest, with room around them so a drift does not redraw the picture at every column.
  fitScale(times) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const time of times) {
      if (isNaN(time)) continue;
      const cvd = this.cvdAt(time);
      if (isNaN(cvd)) continue;
      lo = Math.min(lo, cvd);
      hi = Math.max(hi, cvd);
    }
    if (lo > hi) {
      this.lo = this.hi = NaN;
      return;
    }
    const pad = Math.max(MIN_PAD, 0.25 * (hi - lo));
    this.lo = lo - pad;
    this.hi = hi + pad;
  }

  // True when CVD at `time` lies outside the strip's scale, so the picture must be drawn again.
  outOfScale(time) {
    const cvd = this.cvdAt(time);
    if (isNaN(cvd)) return false;
    return isNaN(this.lo) || cvd < this.lo || cvd > this.hi;
  }

  // The strip's row of a CVD value, or NaN.
  cvdY(cvd) {
    if (isNaN(cvd) || isNaN(this.lo)) return NaN;
    const top = this.heatmap.plotHeight + 1;
    const rows = CVD_STRIP - 3;
    return top + Math.round(((this.hi - cvd) / (this.hi - this.lo)) * rows);
  }

  // A new column starts: joined to the one before unless time without data lies between.
  newColumn(joined) {
    this.prevVwapY = joined ? this.curVwapY : NaN;
    this.prevCvdY = joined ? this.curCvdY : NaN;
  }

  // No data in this column: the next one starts the lines afresh.
  skipColumn() {
    this.curVwapY = this.curCvdY = NaN;
  }

  // Paints the column at `at` (`stride` between rows) with the values at `time`: the VWAP point
  // over the plot and the strip's rows.
  paint(pixels, at, stride, time) {
    const heatmap = this.heatmap;
    const vwap = this.vwapAt(time);
    this.curVwapY = isNaN(vwap) ? NaN : heatmap.priceY(vwap);
    heatmap.line(pixels, at, stride, this.curVwapY, this.prevVwapY, VWAP_PIXEL);

    const top = heatmap.plotHeight;
    pixels[at + top * stride] = RULE_PIXEL;
    for (let y = top + 1; y < top + CVD_STRIP; y++) pixels[at + y * stride] = BLACK;
    const cvd = this.cvdAt(time);
    this.curCvdY = this.cvdY(cvd);
    if (isNaN(this.curCvdY)) return;
    const zeroY = this.cvdY(0);
    if (zeroY > top && zeroY < top + CVD_STRIP - 1) pixels[at + zeroY * stride] = ZERO_PIXEL;
    const colour = cvd > 0 ? CVD_UP_PIXEL : cvd < 0 ? CVD_DOWN_PIXEL : CVD_FLAT_PIXEL;
    let from = this.curCvdY;
    let to = from;
    if (!isNaN(this.prevCvdY)) {
      // Halfway to the previous column's point; that column drew the other half.
      const mid = Math.round((this.prevCvdY + from) / 2);
      from = Math.min(from, mid);
      to = Math.max(to, mid);
    }
    for (let y = Math.max(top + 1, from); y <= Math.min(top + CVD_STRIP - 2, to); y++) pixels[at + y * stride] = colour;
  }
}
