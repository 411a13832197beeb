// The heatmap's prints: a ring of the last prints and the look of each one's disc, its area in
// proportion to its size, its colour by where it traded against the best prices, big ones ringed.
// Discs are drawn as one-pixel column slices, whole when a print comes in and slice by slice as new
// columns reach them, so both look the same.

const TRADES_MAX = 1 << 15;
const MAX_RADIUS = 24;
// Prints are opaque, so that a disc painted again over itself looks the same: grey between the
// best prices, green at or above the ask, red at or below the bid; big ones get a white ring.
const TRADE_PIXELS = [0xff969696, 0xff50c800, 0xff3232dc];
const RING_PIXEL = 0xffffffff;
const RING_GAP = 2.5;
const RING_HALF_WIDTH = 0.75;

export const BETWEEN = 0;
export const AT_ASK = 1;
export const AT_BID = 2;
// No disc reaches further than this many columns from its own.
export const MAX_REACH = MAX_RADIUS + RING_GAP + 1;

// A disc's area goes with the print's size; quarter pixels, so that discs of one radius share a
// sprite.
function radius(size) {
  return Math.round(4 * Math.min(MAX_RADIUS, Math.max(1.5, 0.08 * Math.sqrt(size)))) / 4;
}

export class Prints {
  constructor() {
    this.time = new Float64Array(TRADES_MAX);
    this.price = new Float64Array(TRADES_MAX);
    this.size = new Float32Array(TRADES_MAX);
    this.side = new Uint8Array(TRADES_MAX);
    this.big = new Uint8Array(TRADES_MAX);
    this.sprites = new Map();
    this.clear();
  }

  // Prints are numbered from the first one kept; `slot(k)` is where print k lives.
  clear() {
    this.head = 0;
    this.tail = 0;
    this.painted = 0;  // the first print not drawn yet
  }

  slot(k) { return k % TRADES_MAX; }

  add(time, price, size, side, big) {
    if (this.head - this.tail >= TRADES_MAX) this.tail += 1;
    const i = this.slot(this.head);
    this.time[i] = time;
    this.price[i] = price;
    this.size[i] = size;
    this.side[i] = side;
    this.big[i] = big ? 1 : 0;
    this.head += 1;
  }

  rejudge(threshold) {
    for (let k = this.tail; k < this.head; k++) {
      const i = this.slot(k);
      this.big[i] = this.size[i] >= threshold ? 1 : 0;
    }
  }

  // Columns (and rows) that the disc and ring of the print in slot i reach from its centre.
  reach(i) {
    return Math.ceil(radius(this.size[i]) + (this.big[i] ? RING_GAP + RING_HALF_WIDTH : 0));
  }

  // Calls paint(from, to, pixel) for the rows that the disc and ring of the print in slot i cover
  // in the column dx columns from the print's own, around row cy.
  slices(i, dx, cy, paint) {
    const r = radius(this.size[i]);
    if (dx <= r) {
      const half = Math.sqrt(r * r - dx * dx);
      paint(cy - half, cy + half, TRADE_PIXELS[this.side[i]]);
    }
    if (!this.big[i]) return;
    const outer = r + RING_GAP + RING_HALF_WIDTH;
    const inner = r + RING_GAP - RING_HALF_WIDTH;
    if (dx > outer) return;
    const o = Math.sqrt(outer * outer - dx * dx);
    const n = dx < inner ? Math.sqrt(inner * inner - dx * dx) : 0;
    paint(cy - o, cy - n, RING_PIXEL);
    paint(cy + n, cy + o, RING_PIXEL);
  }

  // The disc (and ring) of the print in slot i as a small picture, transparent around it, drawn
  // from the same slices as the columns; one per look, kept.
  sprite(i) {
    const key = this.side[i] + ':' + this.big[i] + ':' + radius(this.size[i]);
    let sprite = this.sprites.get(key);
    if (sprite) return sprite;
    const reach = this.reach(i);
    const size = 2 * reach + 1;
    sprite = document.createElement('canvas');
    sprite.width = size;
    sprite.height = size;
    const ctx = sprite.getContext('2d');
    const image = ctx.createImageData(size, size);
    const pixels = new Uint32Array(image.data.buffer);
    for (let c = 0; c < size; c++) {
      this.slices(i, Math.abs(c - reach), reach, (from, to, pixel) => {
        for (let y = Math.max(0, Math.round(from)); y <= Math.min(size - 1, Math.round(to)); y++) {
          pixels[c + y * size] = pixel;
        }
      });
    }
    ctx.putImageData(image, 0, 0);
    this.sprites.set(key, sprite);
    return sprite;
  }
}
