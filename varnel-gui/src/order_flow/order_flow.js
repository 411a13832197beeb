// What traded where: the "order-flow" records drawn as Delta, CVD and VWAP in the statistics bar
// (always), as the volume profile beside the ladder (while its box is ticked) and on the heatmap
// (VWAP and CVD as lines, the profile along the price axis); their bars to the footprint while it is
// shown. The page asks the back end for exactly what it shows with set_order_flow; every such
// request makes the next record a snapshot.
//
// A record is drawn with the next depth update, in its frame, or DRAW_WITHIN_MS after it came when
// no depth update comes first, as the tape's prints are: the records come from a loop of their own,
// and one drawn in a frame of its own would repaint the statistics bar and the profile's columns
// (the whole height of the ladder) between the ladder's frames. Records wait in order; an ask first
// draws what waits, so every record meets the state it was sent for; a new symbol drops them.

import { send } from '../bridge.js';
import { FlowFeed } from './feed.js';
import { LadderProfile } from './profile.js';
import { FlowStats } from './stats.js';

const DRAW_WITHIN_MS = 100;

export class OrderFlow {
  // `heatmap` draws its part of the flow, `footprint` (footprint/footprint.js) the bars; `resized()`
  // is called when the profile's columns took or gave back width beside the ladder.
  constructor(heatmap, footprint, resized) {
    this.feed = new FlowFeed();
    this.heatmap = heatmap;
    this.footprint = footprint;
    this.checkbox = document.getElementById('profile-checkbox');
    this.stats = new FlowStats({
      delta: document.getElementById('stat-flow-delta'),
      cvd: document.getElementById('stat-cvd'),
      vwap: document.getElementById('stat-vwap'),
    });
    this.profile = new LadderProfile(document.getElementById('book-container'), this.feed, resized);
    this.started = false;
    this.waiting = [];  // records not yet drawn, oldest first
    this.timer = null;
    heatmap.setFlow(this.feed);
    this.checkbox.addEventListener('change', () => this.setProfileShown(this.checkbox.checked));
  }

  // Asks for the flow once the start-up state is known: the statistics always, the profile when
  // the viewer was started with it.
  start(profileShown) {
    if (this.started) return;
    this.started = true;
    if (profileShown) this.setProfileShown(true);
    else this.ask();
  }

  toggleProfile() {
    this.setProfileShown(!this.profile.shown);
  }

  setProfileShown(shown) {
    this.checkbox.checked = shown;
    if (shown === this.profile.shown) return;
    this.profile.setShown(shown);
    this.heatmap.setProfileShown(shown);
    this.ask();
  }

  // The footprint came or went.
  footprintChanged() {
    if (this.started) this.ask();
  }

  ask() {
    this.draw();
    this.feed.expectSnapshot(this.profile.shown);
    this.footprint.expectSnapshot();
    send('set_order_flow', { profile: this.profile.shown, footprint: this.footprint.shown });
    this.heatmap.onFlow();
  }

  onRecord(record) {
    this.waiting.push(record);
    if (this.timer === null) this.timer = setTimeout(() => this.draw(), DRAW_WITHIN_MS);
  }

  // Draws the waiting records, in the order they came.
  draw() {
    const records = this.waiting;
    this.drop();
    for (const record of records) this.apply(record);
  }

  // Forgets the waiting records.
  drop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.waiting = [];
  }

  apply(record) {
    this.footprint.onRecord(record);
    const levelsChanged = this.feed.apply(record);
    this.stats.show(this.feed);
    if (levelsChanged) this.profile.repaint();
    this.heatmap.onFlow();
  }

  // The ladder was drawn from these levels: the profile's rows follow it.
  onBook(bids, asks) {
    this.profile.onBook(bids, asks);
    this.footprint.onBook(bids, asks);
  }

  // Another symbol (or none): nothing of the old one's flow stays. A snapshot of the new session is
  // asked for, since its first record may have come before the page learnt of the switch.
  clear() {
    this.drop();
    this.feed.clear();
    this.stats.show(this.feed);
    this.profile.clear();
    this.footprint.clear();
    if (this.started) this.ask();
  }

  // The pixels the profile's columns take from the ladder's area.
  reservedWidth() {
    return this.profile.reservedWidth();
  }
}

// For the tests: how many records wait to be drawn, and drawing them now.
export function exposeForTests(orderFlow) {
  Object.defineProperty(window, '__CORVANE_FLOW__', {
    value: Object.freeze({ waiting: () => orderFlow.waiting.length, draw: () => orderFlow.draw() }),
  });
}
