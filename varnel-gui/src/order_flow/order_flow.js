// What traded where: the "order-flow" records drawn as Delta, CVD and VWAP in the statistics bar
// (always), as the volume profile beside the ladder (while its box is ticked) and on the heatmap
// (VWAP and CVD as lines, the profile along the price axis). The page asks the back end for exactly
// what it shows with set_order_flow; every such request makes the next record a snapshot.

import { send } from '../bridge.js';
import { FlowFeed } from './feed.js';
import { LadderProfile } from './profile.js';
import { FlowStats } from './stats.js';

export class OrderFlow {
  // `heatmap` draws its part of the flow; `resized()` is called when the profile's columns took or
  // gave back width beside the ladder.
  constructor(heatmap, resized) {
    this.feed = new FlowFeed();
    this.heatmap = heatmap;
    this.checkbox = document.getElementById('profile-checkbox');
    this.stats = new FlowStats({
      delta: document.getElementById('stat-flow-delta'),
      cvd: document.getElementById('stat-cvd'),
      vwap: document.getElementById('stat-vwap'),
    });
    this.profile = new LadderProfile(document.getElementById('book-container'), this.feed, resized);
    this.started = false;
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

  // The footprint is not drawn yet, so never asked for.
  ask() {
    this.feed.expectSnapshot(this.profile.shown);
    send('set_order_flow', { profile: this.profile.shown, footprint: false });
    this.heatmap.onFlow();
  }

  onRecord(record) {
    const levelsChanged = this.feed.apply(record);
    this.stats.show(this.feed);
    if (levelsChanged) this.profile.repaint();
    this.heatmap.onFlow();
  }

  // The ladder was drawn from these levels: the profile's rows follow it.
  onBook(bids, asks) {
    this.profile.onBook(bids, asks);
  }

  // Another symbol (or none): nothing of the old one's flow stays. A snapshot of the new session is
  // asked for, since its first record may have come before the page learnt of the switch.
  clear() {
    this.feed.clear();
    this.stats.show(this.feed);
    this.profile.clear();
    if (this.started) this.ask();
  }

  // The pixels the profile's columns take from the ladder's area.
  reservedWidth() {
    return this.profile.reservedWidth();
  }
}
