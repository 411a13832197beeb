// WebKit hands mouse and key events to the page through separate queues, each waiting for the page
// to take the event before. When keys come faster than the page takes them (a switch of symbol
// redraws much of it), a click made after some keys can reach the page before them. Every event
// keeps the time it was made (its timeStamp), and by it the symbol box puts a fast typist's clicks
// and keys back in their order:
// - a key made before a click that reached the box first finds the caret and selection the box had
//   before that click (two clicks at one place select the word, which the key would replace);
// - Enter leaves the focus in the box when the user has already clicked back into it.

export class TypingOrder {
  constructor(box) {
    this.box = box;
    this.lastClick = -Infinity;  // when the latest click in the box was made
    this.beforeClick = null;     // the box's selection before a click that may have come early
    box.addEventListener('mousedown', (event) => this.clicked(event), { capture: true });
    box.addEventListener('keydown', (event) => this.keyed(event), { capture: true });
  }

  // True when a click in the box was made after `time`.
  clickedSince(time) {
    return this.lastClick > time;
  }

  clicked(event) {
    this.lastClick = Math.max(this.lastClick, event.timeStamp);
    if (this.beforeClick === null && document.activeElement === this.box) {
      this.beforeClick = { time: event.timeStamp, start: this.box.selectionStart, end: this.box.selectionEnd };
    }
  }

  keyed(event) {
    const before = this.beforeClick;
    if (before === null) return;
    this.beforeClick = null;
    if (event.timeStamp < before.time) this.box.setSelectionRange(before.start, before.end);
  }
}
