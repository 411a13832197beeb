// The footprint, the history pane's second mode: the session's bars of 15 s, 1 min or 5 min (the
// header's "Bar"), each price's sold and bought volume, imbalances by the header's ratio and
// minimum. Fed by the "order-flow" records' bars, which the page asks for only while the footprint
// is shown; hidden, it keeps and draws nothing. Drawn when something it shows changed, at the next
// frame; the wheel or a drag scrolls back through the bars, a click or a few idle seconds follow
// the newest again.

import { clockText } from '../util.js';
import { BASE_MS, BarStore } from './bars.js';
import { DEFAULT_MIN, DEFAULT_RATIO, imbalances, readSetting } from './imbalance.js';
import { Scroll } from './scroll.js';
import { BAR_PX, FootprintView } from './view.js';

const DEFAULT_TICK = 0.01;
const DRAG_PX = 4;              // a press that moves less is a click

export class Footprint {
  // `askAgain()` is called when the footprint came or went: the page then asks for what it shows.
  constructor(askAgain) {
    this.askAgain = askAgain;
    this.canvas = document.getElementById('footprint-canvas');
    this.tip = document.getElementById('footprint-tip');
    this.barSelect = document.getElementById('footprint-bar');
    this.ratioInput = document.getElementById('footprint-ratio');
    this.minInput = document.getElementById('footprint-min');
    this.store = new BarStore();
    this.view = new FootprintView(this.canvas);
    this.scroll = new Scroll(() => this.schedule());
    this.shown = false;
    this.barMs = parseInt(this.barSelect.value, 10);
    this.ratio = DEFAULT_RATIO;
    this.min = DEFAULT_MIN;
    this.bookTick = 0;
    this.gaps = [];             // when data came back after a gap (ms since the epoch)
    this.flags = new WeakMap(); // bar -> its imbalances and what they were found with
    this.frame = 0;
    this.whole = true;          // the next paint draws everything
    this.redraws = 0;
    this.drag = null;
    this.listen();
  }

  listen() {
    this.barSelect.addEventListener('change', () => {
      this.barMs = parseInt(this.barSelect.value, 10);
      this.invalidate();
    });
    for (const input of [this.ratioInput, this.minInput]) {
      input.addEventListener('input', () => this.readSettings());
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === 'Escape') input.blur();
      });
    }
    // A new size of the pane (the window, a status line, the ladder's columns) redraws it.
    new ResizeObserver(() => this.invalidate()).observe(this.canvas);
    this.canvas.addEventListener('wheel', (event) => {
      event.preventDefault();
      const delta = event.deltaY || event.deltaX;
      if (delta) this.scroll.scrollBy(this.bars(), delta > 0 ? 1 : -1);
    }, { passive: false });
    this.canvas.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      const bars = this.bars();
      this.drag = { x: event.clientX, last: this.scroll.lastIndex(bars), moved: false };
    });
    window.addEventListener('mousemove', (event) => {
      if (this.drag) this.dragTo(event.clientX);
      else if (event.target === this.canvas) this.hover(event);
    });
    window.addEventListener('mouseup', () => {
      const drag = this.drag;
      this.drag = null;
      // A click on the footprint follows the newest bar again.
      if (drag && !drag.moved) this.scroll.follow();
    });
    this.canvas.addEventListener('mouseleave', () => { this.tip.hidden = true; });
  }

  // Dragging right brings older bars in, a bar per bar width moved.
  dragTo(x) {
    const dx = x - this.drag.x;
    if (Math.abs(dx) >= DRAG_PX) this.drag.moved = true;
    if (!this.drag.moved) return;
    const last = this.drag.last - Math.round(dx / BAR_PX);
    if (last !== this.scroll.lastIndex(this.bars())) this.scroll.showUpTo(this.bars(), last);
  }

  readSettings() {
    this.ratio = readSetting(this.ratioInput.value, DEFAULT_RATIO, 1);
    this.min = readSetting(this.minInput.value, DEFAULT_MIN, 0);
    this.invalidate();
  }

  setShown(shown) {
    if (shown === this.shown) return;
    this.shown = shown;
    this.tip.hidden = true;
    if (!shown) {
      if (this.frame) cancelAnimationFrame(this.frame);
      this.frame = 0;
      this.store.clear();
      this.scroll.follow();
    } else {
      this.invalidate();
    }
    this.askAgain();
  }

  // The page asked for the flow again: the bars wait for the snapshot that answers.
  expectSnapshot() {
    this.store.expectSnapshot();
  }

  onRecord(record) {
    if (this.shown && this.store.apply(record)) this.schedule();
  }

  // The ladder's prices: their smallest step is the tick where the bars have not shown it, and the
  // best bid and ask are marked on the price strip.
  onBook(bids, asks) {
    let tick = this.bookTick;
    for (const side of [bids, asks]) {
      for (let i = 1; i < side.length; i++) {
        const step = Math.round(Math.abs(side[i].price - side[i - 1].price) * 1e6) / 1e6;
        if (step > 0 && (tick === 0 || step < tick)) tick = step;
      }
    }
    if (tick !== this.bookTick) {
      this.bookTick = tick;
      this.invalidate();
    }
    const bid = bids.length && typeof bids[0].price === 'number' ? bids[0].price : null;
    const ask = asks.length && typeof asks[0].price === 'number' ? asks[0].price : null;
    if (bid !== this.view.bestBid || ask !== this.view.bestAsk) {
      this.view.setBest(bid, ask);
      this.schedule();
    }
  }

  // Another symbol (or none): its bars start over.
  clear() {
    this.store.clear();
    this.gaps = [];
    this.bookTick = 0;
    this.scroll.follow();
    this.invalidate();
  }

  // Data came back after a gap: the bar it came back in is marked.
  markGap() {
    if (!this.shown || !this.store.base.length) return;
    this.gaps.push(Date.now());
    this.invalidate();
  }

  bars() {
    return this.store.bars(this.barMs);
  }

  get tick() {
    const a = this.store.tick;
    const b = this.bookTick;
    return a && b ? Math.min(a, b) : a || b || DEFAULT_TICK;
  }

  flagsOf(bar) {
    const key = this.ratio + ',' + this.min + ',' + this.tick;
    const known = this.flags.get(bar);
    if (known && known.key === key) return known.flags;
    const flags = imbalances(bar.levels, this.tick, this.ratio, this.min);
    this.flags.set(bar, { key, flags });
    return flags;
  }

  // Everything drawn again at the next frame, not only the bars that changed.
  invalidate() {
    this.whole = true;
    this.schedule();
  }

  schedule() {
    if (!this.frame && this.shown) this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint();
    });
  }

  paint() {
    if (!this.shown || !this.view.layout()) return;
    this.redraws += 1;
    const bars = this.bars();
    const ms = Math.max(this.barMs, BASE_MS);
    // The first bar that ends after data came back holds the gap's end.
    const gapBefore = (i) => this.gaps.some((t) => t < bars[i].start + ms &&
                                                   (i === 0 || t >= bars[i - 1].start + ms));
    const flagsOf = (bar) => this.flagsOf(bar);
    this.view.draw(bars, this.scroll.lastIndex(bars), this.tick, flagsOf, gapBefore, this.whole);
    this.whole = false;
  }

  hover(event) {
    const rect = this.canvas.getBoundingClientRect();
    const x = event.clientX - rect.left;
    const y = event.clientY - rect.top;
    const found = this.view.cellAt(x, y);
    if (!found) {
      this.tip.hidden = true;
      return;
    }
    const { bar, cell } = found;
    const decimals = Math.max(2, Math.min(6, Math.ceil(-Math.log10(this.tick) - 1e-9)));
    this.tip.textContent = cell.price.toFixed(decimals) + '  ' + clockText(bar.start, false) + '\n' +
      'sold ' + cell.sold + ', bought ' + cell.bought + (cell.unknown ? ', side unknown ' + cell.unknown : '');
    this.tip.hidden = false;
    const left = Math.min(x + 12, Math.max(0, rect.width - this.tip.offsetWidth));
    const top = y + 14 + this.tip.offsetHeight > rect.height ? y - 8 - this.tip.offsetHeight : y + 14;
    this.tip.style.left = left + 'px';
    this.tip.style.top = Math.max(0, top) + 'px';
  }
}

// For the benchmarks and tests: paints at once, tells what was drawn, and lets the idle delay pass.
export function exposeForTests(footprint) {
  Object.defineProperty(window, '__CORVANE_FOOTPRINT__', {
    value: Object.freeze({
      paintNow() {
        if (footprint.frame) cancelAnimationFrame(footprint.frame);
        footprint.frame = 0;
        footprint.paint();
      },
      // Everything drawn again, the price strip included.
      redraw() {
        footprint.whole = true;
        footprint.view.prices = '';
        footprint.paint();
      },
      drawn: () => footprint.view.drawn,
      stats: () => ({
        shown: footprint.shown, bars: footprint.store.base.length, barMs: footprint.barMs,
        following: footprint.scroll.following, followPending: footprint.scroll.timer !== 0,
        redraws: footprint.redraws, tick: footprint.tick, settled: !footprint.frame,
        capacity: footprint.view.capacity,
      }),
      // The idle delay after scrolling back, as if it had passed.
      elapse() {
        if (!footprint.scroll.timer) return false;
        footprint.scroll.follow();
        return true;
      },
    }),
  });
}
