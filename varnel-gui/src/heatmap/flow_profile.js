// The volume profile along the heatmap's price axis: for each price band, a bar growing left from
// the plot's right edge, split into sold, bought and unknown volume, in proportion to the session's
// largest band; the value area's bars stronger than the rest, the point of control marked with a
// line across the strip and the value area's ends with lines above its high and below its low. It
// lies over the plot on a canvas of its own, so the plot's picture moves under it untouched, and is
// drawn again only when the levels or the plot's prices changed.

const STRIP_WIDTH = 96;
const COLOURS = ['220, 50, 50', '0, 200, 80', '150, 150, 150'];  // sold, bought, unknown
const INSIDE_ALPHA = 0.85;            // bars of the value area
const OUTSIDE_ALPHA = 0.45;
const POC_COLOUR = '#c8902a';
const EDGE_COLOUR = '#888';

export class ProfileStrip {
  // `canvas` lies over the plot's right edge; `heatmap` gives the geometry.
  constructor(canvas, heatmap) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.heatmap = heatmap;
    this.feed = null;
    this.shown = false;
    this.drawn = '';  // what the picture was drawn for
  }

  setFeed(feed) {
    this.feed = feed;
  }

  // The profile is shown (beside the ladder, and so here).
  setShown(shown) {
    this.shown = shown;
    this.drawn = '';
    if (!shown) this.canvas.hidden = true;
  }

  // True when the picture shows the levels and prices as they are.
  get current() {
    return !this.shown || this.drawn === this.key();
  }

  key() {
    const h = this.heatmap;
    return [this.feed ? this.feed.levelsVersion : -1, h.basePrice, h.store.step, h.bands, h.plotHeight, h.width].join();
  }

  // Draws when something it shows changed.
  update() {
    if (this.current) return;
    this.drawn = this.key();
    const h = this.heatmap;
    const width = Math.min(STRIP_WIDTH, Math.floor(h.width / 3));
    const height = h.plotHeight;
    const ready = this.feed && width > 0 && height > 0 && h.store.step > 0 && !isNaN(h.basePrice);
    this.canvas.hidden = !ready;
    if (!ready) return;
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    } else {
      this.ctx.clearRect(0, 0, width, height);
    }
    this.draw(width, height);
  }

  // The session's volumes summed by band: band -> [sold, bought, unknown].
  bands() {
    const h = this.heatmap;
    const out = new Map();
    for (const [price, volumes] of this.feed.levels) {
      const b = h.bandOf(price);
      const sum = out.get(b);
      if (sum) for (let k = 0; k < 3; k++) sum[k] += volumes[k];
      else out.set(b, volumes.slice());
    }
    return out;
  }

  draw(width, height) {
    const h = this.heatmap;
    const feed = this.feed;
    const ctx = this.ctx;
    const bands = this.bands();
    let max = 0;
    for (const v of bands.values()) max = Math.max(max, v[0] + v[1] + v[2]);
    const bandPx = h.bandTop(0) - h.bandTop(1);
    const inside = (b) => feed.val !== null && feed.vah !== null && b >= h.bandOf(feed.val) && b <= h.bandOf(feed.vah);
    for (const [b, v] of bands) {
      const top = h.bandTop(b);
      if (top + bandPx <= 0 || top >= height || max === 0) continue;
      const alpha = inside(b) ? INSIDE_ALPHA : OUTSIDE_ALPHA;
      // From the right edge outward: sold, bought, unknown; the bar leaves a row between bands.
      let right = width;
      let sum = 0;
      for (let k = 0; k < 3; k++) {
        sum += v[k];
        const left = width - Math.round((sum / max) * width);
        if (left >= right) continue;
        ctx.fillStyle = 'rgba(' + COLOURS[k] + ', ' + alpha + ')';
        ctx.fillRect(left, top, right - left, bandPx - 1);
        right = left;
      }
    }
    // The value area's ends and the point of control, as lines across the strip.
    const rule = (y, colour) => {
      if (y < 0 || y >= height) return;
      ctx.fillStyle = colour;
      ctx.fillRect(0, y, width, 1);
    };
    if (feed.vah !== null) rule(h.bandTop(h.bandOf(feed.vah)) - 1, EDGE_COLOUR);
    if (feed.val !== null) rule(h.bandTop(h.bandOf(feed.val)) + bandPx - 1, EDGE_COLOUR);
    if (feed.poc !== null) rule(h.bandTop(h.bandOf(feed.poc)) + Math.floor(bandPx / 2), POC_COLOUR);
  }
}
