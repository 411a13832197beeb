// Big prints: a print is big at or above the size the user typed into "Big ≥", or, with the field
// empty, at or above the size that the top 1 % of this session's prints reach, once there are enough
// prints for that to mean something. The session's sizes are kept in two heaps, the top 1 % and the
// rest, so each print costs a logarithm however long the session runs.

const BIG_PRINTS_MIN = 200;
const TAPE_CELLS = 4;   // a tape row of fewer cells is a line across the tape
const SIZE_CELL = 2;

class Heap {
  // `above(a, b)`: a belongs nearer the root than b.
  constructor(above) {
    this.items = [];
    this.above = above;
  }

  get size() { return this.items.length; }
  peek() { return this.items[0]; }

  push(value) {
    const items = this.items;
    let i = items.push(value) - 1;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (!this.above(value, items[parent])) break;
      items[i] = items[parent];
      i = parent;
    }
    items[i] = value;
  }

  pop() {
    const items = this.items;
    const top = items[0];
    const last = items.pop();
    if (items.length > 0) {
      let i = 0;
      for (;;) {
        const left = 2 * i + 1;
        if (left >= items.length) break;
        const right = left + 1;
        const child = right < items.length && this.above(items[right], items[left]) ? right : left;
        if (!this.above(items[child], last)) break;
        items[i] = items[child];
        i = child;
      }
      items[i] = last;
    }
    return top;
  }
}

// Marks a tape row as a big print or not.
function markBig(row, big) {
  row.classList.toggle('tas-big', big);
  for (const cell of row.cells) cell.classList.toggle('big', big);
}

export class BigPrints {
  // `input` is the "Big ≥" field, `tapeRows()` gives every row of the tape (drawn or still waiting);
  // `changed(threshold)` is called after the user changed the threshold and the tape's rows were
  // judged again.
  constructor(input, tapeRows, changed) {
    this.input = input;
    this.tapeRows = tapeRows;
    this.changed = changed;
    this.fixed = null;  // the size typed into "Big ≥", or null for automatic
    this.reset();
    input.addEventListener('input', () => this.applyInput());
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === 'Escape') input.blur();
    });
  }

  // A new session: its prints start the automatic threshold over.
  reset() {
    this.top = new Heap((a, b) => a < b);    // the largest 1 %, smallest at the root
    this.rest = new Heap((a, b) => a > b);   // every other print, largest at the root
  }

  // Counts a print of `size` and marks its tape row; true when it is big.
  judge(row, size) {
    this.add(size);
    const big = size >= this.threshold();
    if (big) markBig(row, true);
    return big;
  }

  add(size) {
    if (!(size >= 0)) return;
    if (this.top.size > 0 && size > this.top.peek()) this.top.push(size);
    else this.rest.push(size);
    const want = Math.max(1, Math.floor((this.top.size + this.rest.size) / 100));
    while (this.top.size > want) this.rest.push(this.top.pop());
    while (this.top.size < want && this.rest.size > 0) this.top.push(this.rest.pop());
  }

  // The size from which a print is big, or Infinity while there is none.
  threshold() {
    if (this.fixed !== null) return this.fixed;
    if (this.top.size + this.rest.size < BIG_PRINTS_MIN) return Infinity;
    return this.top.peek();
  }

  // The threshold changed by hand: every print on the tape is judged again by it.
  applyInput() {
    const text = this.input.value.trim();
    const value = Number(text);
    this.fixed = text !== '' && Number.isFinite(value) && value > 0 ? value : null;
    const threshold = this.threshold();
    for (const row of this.tapeRows()) {
      if (row.cells.length !== TAPE_CELLS) continue;
      markBig(row, Number(row.cells[SIZE_CELL].textContent) >= threshold);
    }
    this.changed(threshold);
  }
}
