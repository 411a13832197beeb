// The volume profile beside the ladder: a one-column table on each side of it, row for row with the
// ladder (a header, the top-of-book row, then one row per ladder row), so they scroll with it. The
// bid side's cells tell the volume traded at their row's bid price, the ask side's at its ask price,
// as a bar growing outward from the ladder, split into sold, bought and unknown, in proportion to the
// session's largest level, with the whole number; the point of control and the value area's ends
// are labelled, the value area tinted.
//
// Like the ladder, the tables keep their rows from one update to the next and write only what
// changed; rows are built afresh, off the document, only when their number changes.

import { total } from './feed.js';

const MIN_DIGITS = 4;         // the columns are at least this many digits wide, so they seldom move
const TAG_ROOM = 'VAH ';      // a label and the space before the number
const CELL_PADDING = 12;      // a cell's left and right padding, in CSS pixels

const measuring = document.createElement('canvas').getContext('2d');

function textWidth(text, font) {
  measuring.font = font;
  return Math.ceil(measuring.measureText(text).width) + 1;
}

// Whole percentages: a column is about a hundred pixels wide, so a bar moves in steps of a pixel,
// and the session's largest level growing a little rewrites no bar.
function percent(part, whole) {
  return whole > 0 ? Math.round((100 * part) / whole) : 0;
}

const SEGMENTS = ['var(--pf-sell)', 'var(--pf-buy)', 'var(--pf-unknown)'];

// A cell's bar as its background: sold, bought and unknown volume from the ladder's edge outward,
// each a share of the cell's width (`ends` are where each segment ends, in per cent).
function barImage(direction, ends) {
  let image = 'linear-gradient(' + direction;
  let from = 0;
  for (let k = 0; k < 3; k++) {
    image += ', ' + SEGMENTS[k] + ' ' + from + '%, ' + SEGMENTS[k] + ' ' + ends[k] + '%';
    from = ends[k];
  }
  return image + ', transparent ' + from + '%)';
}

// One cell: a label, the number and a bar behind them, written only where they changed. The bar is
// the cell's background, so a cell is laid out as one line of text.
class ProfileCell {
  constructor(row, direction) {
    this.td = document.createElement('td');
    this.td.className = 'pf-cell';
    row.appendChild(this.td);
    this.direction = direction;
    this.className = 'pf-cell';
    this.text = '';
    this.tag = '';
    this.bar = '';
    this.parts = null;
  }

  build() {
    const tag = document.createElement('span');
    tag.className = 'pf-tag';
    tag.appendChild(document.createTextNode(''));
    const number = document.createElement('span');
    number.className = 'pf-num';
    number.appendChild(document.createTextNode(''));
    this.td.append(tag, number);
    this.parts = { tag: tag.firstChild, number: number.firstChild };
  }

  paint(price, feed, tag) {
    let text = '';
    let className = 'pf-cell';
    let bar = '';
    if (price !== null) {
      const volumes = feed.levelAt(price);
      if (volumes) {
        text = String(total(volumes));
        const ends = [0, 0, 0];
        let sum = 0;
        for (let k = 0; k < 3; k++) {
          sum += volumes[k];
          ends[k] = percent(sum, feed.maxLevel);
        }
        if (ends[2] > 0) bar = barImage(this.direction, ends);
      }
      if (feed.inValueArea(price)) className += ' pf-va';
      if (tag === 'POC') className += ' pf-poc';
    }
    if (className !== this.className) {
      this.className = className;
      this.td.className = className;
    }
    if (bar !== this.bar) {
      this.bar = bar;
      this.td.style.backgroundImage = bar;
    }
    if (!this.parts) {
      if (!text && !tag) return;
      this.build();
    }
    if (text !== this.text) this.parts.number.data = this.text = text;
    if (tag !== this.tag) this.parts.tag.data = this.tag = tag;
  }
}

class ProfileRow {
  constructor(band, direction) {
    this.element = document.createElement('tr');
    this.element.className = band;
    this.band = band;
    this.cell = new ProfileCell(this.element, direction);
  }

  setBand(band) {
    if (band === this.band) return;
    this.band = band;
    this.element.className = band;
  }
}

// One side's table; its bars grow in `direction` (a gradient's), away from the ladder.
class ProfileSide {
  constructor(table, direction) {
    this.table = table;
    this.direction = direction;
    this.body = table.tBodies[1];
    this.header = table.tHead.rows[0].cells[0];
    this.rows = [];
    this.width = 0;
  }

  // Rows for `bands` (each row's background band) in one operation when their number changed.
  shape(bands) {
    if (bands.length !== this.rows.length) {
      this.rows = bands.map((band) => new ProfileRow(band, this.direction));
      const fragment = document.createDocumentFragment();
      for (const row of this.rows) fragment.appendChild(row.element);
      this.body.replaceChildren(fragment);
      return;
    }
    for (let r = 0; r < bands.length; r++) this.rows[r].setBand(bands[r]);
  }

  paint(prices, feed, tags) {
    for (let r = 0; r < this.rows.length; r++) this.rows[r].cell.paint(prices[r], feed, tags[r] || '');
  }

  empty() {
    this.rows = [];
    this.body.replaceChildren();
  }

  setWidth(width) {
    if (width === this.width) return;
    this.width = width;
    this.table.style.width = width ? width + 'px' : '';
  }
}

// The row that carries a label for `price`: the row of that price, or else, for a price the ladder
// has no row of (a midpoint print's half cent, a price inside the spread), the row nearest to it,
// as long as the price lies within the ladder's range; outside it no row is labelled.
export function nearestRow(price, bidPrices, askPrices) {
  if (typeof price !== 'number') return null;
  let best = null;
  let low = Infinity;
  let high = -Infinity;
  for (const [side, prices] of [['bid', bidPrices], ['ask', askPrices]]) {
    for (let row = 0; row < prices.length; row++) {
      const p = prices[row];
      if (p === null) continue;
      low = Math.min(low, p);
      high = Math.max(high, p);
      const distance = Math.abs(p - price);
      // A half cent lies as near to both its neighbours: the first row found keeps it.
      if (best === null || distance < best.distance - 1e-9) best = { side, row, distance };
    }
  }
  if (best === null || price < low || price > high) return null;
  return { side: best.side, row: best.row };
}

export class LadderProfile {
  // `container` is the ladder's scrolling area; `feed` the session's flow; `resized()` is called
  // when the columns took or gave back width, so the ladder's columns fit again.
  constructor(container, feed, resized) {
    this.container = container;
    this.feed = feed;
    this.resized = resized;
    this.bid = new ProfileSide(document.getElementById('profile-bid'), 'to left');
    this.ask = new ProfileSide(document.getElementById('profile-ask'), 'to right');
    this.shown = false;
    this.bids = [];
    this.asks = [];
    this.bidPrices = [];
    this.askPrices = [];
    this.digits = 0;
  }

  setShown(shown) {
    if (shown === this.shown) return;
    this.shown = shown;
    this.container.classList.toggle('with-profile', shown);
    for (const side of [this.bid, this.ask]) side.table.hidden = !shown;
    if (shown) {
      this.onBook(this.bids, this.asks);
    } else {
      // Hidden, it draws nothing and keeps no rows.
      for (const side of [this.bid, this.ask]) {
        side.empty();
        side.setWidth(0);
      }
      this.digits = 0;
    }
    this.noteWidth();
    this.resized();
  }

  // The ladder's levels, best first, as the depth update gave them: the rows follow the ladder's
  // sub-rows, the price on a level's first one.
  onBook(bids, asks) {
    this.bids = bids;
    this.asks = asks;
    if (!this.shown) return;
    const levels = Math.max(bids.length, asks.length);
    const bands = [];
    const bidPrices = [];
    const askPrices = [];
    for (let i = 0; i < levels; i++) {
      const bid = bids[i];
      const ask = asks[i];
      const spans = Math.max(bid ? bid.exchanges.length : 0, ask ? ask.exchanges.length : 0, 1);
      const band = i % 2 === 0 ? 'level-even' : 'level-odd';
      for (let s = 0; s < spans; s++) {
        bands.push(band);
        bidPrices.push(s === 0 && bid && typeof bid.price === 'number' ? bid.price : null);
        askPrices.push(s === 0 && ask && typeof ask.price === 'number' ? ask.price : null);
      }
    }
    this.bid.shape(bands);
    this.ask.shape(bands);
    this.bidPrices = bidPrices;
    this.askPrices = askPrices;
    this.repaint();
  }

  // The cells as the feed now has them.
  repaint() {
    if (!this.shown) return;
    this.fitWidth();
    const bidTags = [];
    const askTags = [];
    // The value area's ends first, so that the POC wins a row it shares with one of them.
    for (const [tag, price] of [['VAL', this.feed.val], ['VAH', this.feed.vah], ['POC', this.feed.poc]]) {
      const place = nearestRow(price, this.bidPrices, this.askPrices);
      if (place) (place.side === 'bid' ? bidTags : askTags)[place.row] = tag;
    }
    this.bid.paint(this.bidPrices, this.feed, bidTags);
    this.ask.paint(this.askPrices, this.feed, askTags);
  }

  // Both columns as wide as a label and the session's largest volume need (every number whole),
  // the same on both sides; they change only when that volume gains a digit or a session starts.
  fitWidth() {
    const digits = Math.max(MIN_DIGITS, String(this.feed.maxLevel).length);
    if (digits === this.digits) return;
    this.digits = digits;
    const font = getComputedStyle(this.bid.table).font;
    const header = getComputedStyle(this.bid.header);
    const width = Math.max(
      textWidth(TAG_ROOM + '0'.repeat(digits), font) + CELL_PADDING,
      textWidth(this.bid.header.textContent, header.font) + parseFloat(header.paddingLeft) +
        parseFloat(header.paddingRight));
    if (width === this.bid.width) return;
    this.bid.setWidth(width);
    this.ask.setWidth(width);
    this.noteWidth();
    this.resized();
  }

  // A new session: the columns narrow again to what its volumes need.
  clear() {
    this.digits = 0;
    this.repaint();
  }

  // The pixels both columns take from the ladder's area.
  reservedWidth() {
    return this.shown ? this.bid.width + this.ask.width : 0;
  }

  // The ladder's area holds the columns as well as the ladder: beside the heatmap, whose pane
  // gives up its width first, the area's minimum grows by theirs, so that the ladder keeps the
  // room it has without them and both of its sides stay in view.
  noteWidth() {
    document.body.style.setProperty('--profile-width', this.reservedWidth() + 'px');
  }
}
