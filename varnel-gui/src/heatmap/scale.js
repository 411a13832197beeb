// The heatmap's colours: black for nothing resting, then dark to bright on a logarithmic scale
// against what the largest sizes on screen reach, so one wall does not wash out the rest. The scale
// follows a histogram of the sizes in the plot's columns, kept column by column.

const HIST_BUCKETS = 128;             // quarter octaves of size
const SCALE_RANGE = 200;              // sizes this far below the robust maximum are nearly black
const SCALE_REDRAW_MS = 2000;         // the scale is brought up to date at most this often
export const BLACK = 0xff000000;      // ImageData pixels are little-endian RGBA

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

function sizeBucket(size) {
  return size < 1 ? 0 : Math.min(HIST_BUCKETS - 1, Math.floor(Math.log2(size) * 4));
}

export class ColourScale {
  constructor() {
    this.hist = new Uint32Array(HIST_BUCKETS);
    this.colHist = new Uint16Array(HIST_BUCKETS);  // per column slot
    this.width = 1;
    this.bucket = -1;
    this.max = 1;
    this.logScale = 0;
    this.logFloor = 0;
    this.lastSet = 0;
  }

  // Column slots for a plot `width` columns wide, every count cleared.
  resize(width) {
    this.width = Math.max(1, width);
    this.colHist = new Uint16Array(this.width * HIST_BUCKETS);
    this.hist.fill(0);
  }

  clear() {
    this.hist.fill(0);
    this.colHist.fill(0);
  }

  // Replaces a column slot's share of the histogram by the sizes in `band` (or by nothing).
  countColumn(col, band) {
    const slot = (((col % this.width) + this.width) % this.width) * HIST_BUCKETS;
    const hist = this.hist;
    const colHist = this.colHist;
    for (let b = 0; b < HIST_BUCKETS; b++) {
      hist[b] -= colHist[slot + b];
      colHist[slot + b] = 0;
    }
    if (!band) return;
    for (let b = 0; b < band.length; b++) {
      if (band[b] > 0) colHist[slot + sizeBucket(band[b])] += 1;
    }
    for (let b = 0; b < HIST_BUCKETS; b++) hist[b] += colHist[slot + b];
  }

  // The size bucket that the top 1 % of the counted cells reach.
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

  // The scale no longer fits what is on screen (by more than a bucket), and has not been brought
  // up to date in the last SCALE_REDRAW_MS.
  stale() {
    if (Math.abs(this.robustBucket() - this.bucket) < 2) return false;
    return performance.now() - this.lastSet >= SCALE_REDRAW_MS;
  }

  // The scale spans SCALE_RANGE below the robust maximum, logarithmically, so sizes a few times
  // apart stay apart. Its top is an octave above what the largest 1 % reach: the busiest ordinary
  // levels stay just short of the brightest colour, which is left to walls.
  update() {
    this.lastSet = performance.now();
    this.bucket = this.robustBucket();
    this.max = 2 * Math.pow(2, (this.bucket + 1) / 4);
    this.logFloor = Math.log(this.max / SCALE_RANGE);
    this.logScale = 255 / Math.log(SCALE_RANGE);
  }

  colour(size) {
    if (!(size > 0)) return BLACK;
    const i = Math.round(this.logScale * (Math.log(size) - this.logFloor));
    return HEAT_LUT[i < 1 ? 1 : i > 255 ? 255 : i];
  }
}
