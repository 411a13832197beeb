// Where the footprint looks: at the newest bar (following), or held at a bar the user scrolled back
// to, by that bar's start so that new bars coming in do not move it. Scrolled back, it follows the
// newest again after FOLLOW_AFTER_MS without input; the one timer runs only while scrolled back.

import { firstFrom } from './bars.js';

export const FOLLOW_AFTER_MS = 8000;

export class Scroll {
  // `changed()` is called when the view moved.
  constructor(changed) {
    this.changed = changed;
    this.anchor = null;   // the start of the newest bar shown, or null when following
    this.timer = 0;
  }

  get following() {
    return this.anchor === null;
  }

  // The index in `bars` of the newest bar to show.
  lastIndex(bars) {
    if (this.anchor === null) return bars.length - 1;
    return Math.max(Math.min(0, bars.length - 1), firstFrom(bars, this.anchor + 1) - 1);
  }

  // Shows `bars` from index `last` back; the newest one means following it again.
  showUpTo(bars, last) {
    const i = Math.max(0, Math.min(bars.length - 1, last));
    if (i >= bars.length - 1) {
      this.follow();
      return;
    }
    this.anchor = bars[i].start;
    this.arm();
    this.changed();
  }

  // `n` bars back (negative: forward).
  scrollBy(bars, n) {
    if (bars.length) this.showUpTo(bars, this.lastIndex(bars) - n);
  }

  follow() {
    this.disarm();
    if (this.anchor === null) return;
    this.anchor = null;
    this.changed();
  }

  // Input while scrolled back puts the return off again.
  arm() {
    this.disarm();
    this.timer = setTimeout(() => {
      this.timer = 0;
      this.follow();
    }, FOLLOW_AFTER_MS);
  }

  disarm() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = 0;
  }
}
