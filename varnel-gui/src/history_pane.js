// The history pane left of the ladder, in one of two modes: the liquidity heatmap or the footprint.
// The toolbar's Heatmap box (and H) shows or hides the pane, the header's switch (and F) picks the
// mode; only the mode shown is fed and drawn.

import { send } from './bridge.js';

const PANE_WIDTH = 665;   // #heatmap-pane's flex basis: 600 px of plot, labels, border

export class HistoryPane {
  // `resized()` is called when the pane came or went, so the panes beside it fit their columns.
  constructor(checkbox, heatmap, footprint, resized) {
    this.checkbox = checkbox;
    this.heatmap = heatmap;
    this.footprint = footprint;
    this.resized = resized;
    this.pane = document.getElementById('heatmap-pane');
    this.parts = {
      heatmap: [document.getElementById('heatmap-body'), document.getElementById('heatmap-controls')],
      footprint: [document.getElementById('footprint-body'), document.getElementById('footprint-controls')],
    };
    this.buttons = {
      heatmap: document.getElementById('mode-heatmap'),
      footprint: document.getElementById('mode-footprint'),
    };
    this.shown = false;
    this.mode = 'heatmap';
    for (const mode of ['heatmap', 'footprint']) {
      this.buttons[mode].addEventListener('click', () => this.setMode(mode));
    }
  }

  toggle() {
    this.setShown(!this.shown);
  }

  setShown(shown) {
    this.checkbox.checked = shown;
    if (shown === this.shown) return;
    this.shown = shown;
    this.pane.hidden = !shown;
    document.body.classList.toggle('heatmap-on', shown);
    this.apply();
    send('set_extra_width', { width: shown ? PANE_WIDTH : 0 });
    // The ladder and the tape share what is left: their columns fit again now, not at the next
    // window resize, which does not come when the window could not widen.
    this.resized();
  }

  setMode(mode) {
    if (mode === this.mode) return;
    this.mode = mode;
    this.apply();
  }

  // F: the footprint, from the heatmap or a hidden pane; back to the heatmap from the footprint.
  toggleFootprint() {
    if (this.shown && this.mode === 'footprint') this.setMode('heatmap');
    else this.showMode('footprint');
  }

  showMode(mode) {
    this.setMode(mode);
    this.setShown(true);
  }

  apply() {
    for (const mode of ['heatmap', 'footprint']) {
      const on = this.mode === mode;
      for (const part of this.parts[mode]) part.hidden = !on;
      this.buttons[mode].classList.toggle('mode-on', on);
      this.buttons[mode].setAttribute('aria-pressed', String(on));
    }
    this.heatmap.setShown(this.shown && this.mode === 'heatmap');
    this.footprint.setShown(this.shown && this.mode === 'footprint');
  }
}
