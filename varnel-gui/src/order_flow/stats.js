// Traded delta, CVD and VWAP in the statistics bar, after the book's four statistics. They count
// traded volume (bought minus sold), where the book's CumΔ counts resting size.

import { setText } from '../util.js';

// A whole number with its sign; 0 has none.
function signedWhole(value) {
  return (value > 0 ? '+' : '') + String(Math.round(value));
}

function show(element, text, bull, bear) {
  setText(element, text);
  const className = bull ? 'stat-value stat-bull' : bear ? 'stat-value stat-bear' : 'stat-value';
  if (element.className !== className) element.className = className;
}

export class FlowStats {
  // `view`: the value elements { delta, cvd, vwap }.
  constructor(view) {
    this.view = view;
    this.title = '';
  }

  // The feed's figures, or "--" while its session has sent nothing.
  show(feed) {
    const { delta, cvd, vwap } = this.view;
    if (!feed.started) {
      for (const element of [delta, cvd, vwap]) show(element, '--', false, false);
      this.setTitle('');
      return;
    }
    show(delta, signedWhole(feed.delta), feed.delta > 0, feed.delta < 0);
    show(cvd, signedWhole(feed.cvd), feed.cvd > 0, feed.cvd < 0);
    show(vwap, feed.vwap === null ? '--' : feed.vwap.toFixed(4), false, false);
    const [sold, bought, unknown] = feed.volumes;
    this.setTitle('Session: bought ' + bought + ', sold ' + sold + ', side unknown ' + unknown);
  }

  // The session's volumes in CVD's tooltip: the unknown side is told apart, never counted.
  setTitle(title) {
    if (title === this.title) return;
    this.title = title;
    if (title) this.view.cvd.title = title;
    else this.view.cvd.removeAttribute('title');
  }
}
