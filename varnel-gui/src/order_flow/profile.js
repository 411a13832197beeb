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
const CELL_PADDING = 12;      // .pf-in's left and right padding, in CSS pixels

const measuring = document.createElement('canvas').getContext('2d');

function textWidth(text, font) {
  measuring.font = font;
  return Math.ceil(measuring.measureText(text).width) + 1;
}

// Percentages with one decimal: a bar moves in steps finer than a pixel without rewriting its
// width for changes nobody could see.
function percent(part, whole) {
  return whole > 0 ? Math.round((1000 * part) / whole) / 10 : 0;
}

// One cell: what it shows, and its elements once it has shown something.
class ProfileCell {
  constructor(row) {
    this.td = document.createElement('td');
    this.td.className = 'pf-cell';
    row.appendChild(this.td);
    this.className = 'pf-cell';
    this.text = '';
    this.tag = '';
    this.widths = [0, 0, 0, 0];  // bar, sold, bought, unknown
    this.parts = null;
  }

  build() {
    const inner = document.createElement('div');
    inner.className = 'pf-in';
    const bar = document.createElement('div');
    bar.className = 'pf-bar';
    const segments = ['pf-sell', 'pf-buy', 'pf-unknown'].map((name) => {
      const segment = document.createElement('i');
      segment.className = name;
      bar.appendChild(segment);
      return segment;
    });
    const tag = document.createElement('span');
    tag.className = 'pf-tag';
    const number = document.createElement('span');
    number.className = 'pf-num';
    inner.append(bar, tag, number);
    this.td.appendChild(inner);
    this.parts = { bar, segments, tag, number };
  }

  paint(price, feed) {
    let text = '';
    let tag = '';
    let className = 'pf-cell';
    let volumes = null;
    if (price !== null) {
      volumes = feed.levelAt(price) || null;
      if (volumes) text = String(total(volumes));
      if (price === feed.poc) tag = 'POC';
      else if (price === feed.vah) tag = 'VAH';
      else if (price === feed.val) tag = 'VAL';
      if (feed.inValueArea(price)) className += ' pf-va';
      if (tag === 'POC') className += ' pf-poc';
    }
    if (className !== this.className) {
      this.className = className;
      this.td.className = className;
    }
    if (!this.parts) {
      if (!text && !tag) return;
      this.build();
    }
    const { bar, segments } = this.parts;
    if (text !== this.text) this.parts.number.textContent = this.text = text;
    if (tag !== this.tag) this.parts.tag.textContent = this.tag = tag;
    const sum = volumes ? total(volumes) : 0;
    const widths = [percent(sum, feed.maxLevel), 0, 0, 0];
    if (sum > 0) for (let k = 0; k < 3; k++) widths[k + 1] = percent(volumes[k], sum);
    for (let k = 0; k < 4; k++) {
      if (widths[k] === this.widths[k]) continue;
      this.widths[k] = widths[k];
      (k === 0 ? bar : segments[k - 1]).style.width = widths[k] + '%';
    }
  }
}

class ProfileRow {
  constructor(band) {
    this.element = document.createElement('tr');
    this.element.className = band;
    this.band = band;
    this.cell = new ProfileCell(this.element);
  }

  setBand(band) {
    if (band === this.band) return;
    this.band = band;
    this.element.className = band;
  }
}

// One side's table.
class ProfileSide {
  constructor(table) {
    this.table = table;
    this.body = table.tBodies[1];
    this.header = table.tHead.rows[0].cells[0];
    this.rows = [];
    this.width = 0;
  }

  // Rows for `bands` (each row's background band) in one operation when their number changed.
  shape(bands) {
    if (bands.length !== this.rows.length) {
      this.rows = bands.map((band) => new ProfileRow(band));
      const fragment = document.createDocumentFragment();
      for (const row of this.rows) fragment.appendChild(row.element);
      this.body.replaceChildren(fragment);
      return;
    }
    for (let r = 0; r < bands.length; r++) this.rows[r].setBand(bands[r]);
  }

  paint(prices, feed) {
    for (let r = 0; r < this.rows.length; r++) this.rows[r].cell.paint(prices[r], feed);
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

export class LadderProfile {
  // `container` is the ladder's scrolling area; `feed` the session's flow; `resized()` is called
  // when the columns took or gave back width, so the ladder's columns fit again.
  constructor(container, feed, resized) {
    this.container = container;
    this.feed = feed;
    this.resized = resized;
    this.bid = new ProfileSide(document.getElementById('profile-bid'));
    this.ask = new ProfileSide(document.getElementById('profile-ask'));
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
    this.bid.paint(this.bidPrices, this.feed);
    this.ask.paint(this.askPrices, this.feed);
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
}
