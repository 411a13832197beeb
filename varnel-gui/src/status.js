// The status area (dot, status line, connect button), the note under the toolbar and the panes' own
// problems, from one model fed by everything that tells about the session: the start-up state, the
// "connection-status" event, the session's health ("session-health") and the user's own connects
// and disconnects. A source never overrides a more telling one: once the health has spoken, the
// status event only enables the button, and the start-up state, which may be older than either
// event, only fills in while neither has come.

import { isNumber } from './util.js';

const FROM_NOTHING = 0;
const FROM_STATE = 1;
const FROM_STATUS = 2;
const FROM_HEALTH = 3;

const DOT_CLASSES = {
  live: 'connected',
  connecting: 'connecting',
  reconnecting: 'reconnecting',
  degraded: 'degraded',
  disconnected: 'disconnected',
};

function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}

// TWS's code and text, or a failure's own text.
function reasonText(code, message) {
  if (!message) return isNumber(code) ? 'TWS ' + code : '';
  return isNumber(code) ? 'TWS ' + code + ': ' + message : message;
}

// Says in a pane why it shows no live data, in place of its rows.
function showPaneProblem({ message, pane }, problem) {
  message.hidden = !problem;
  pane.classList.toggle('refused', !!problem);
  if (!problem) return;
  const title = document.createElement('div');
  title.className = 'pane-title';
  title.textContent = problem.text;
  const reason = document.createElement('div');
  reason.textContent = reasonText(problem.code, problem.message);
  message.replaceChildren(title, reason);
}

export class SessionStatus {
  // `view`: the elements (dot, text, button, note, and the ladder's and the tape's `{ message,
  // pane }`). `hooks`: symbolChanged(symbol) when the data shown must be another symbol's (or
  // none), startedOver() when the session of the user's connect begins, gap(gap) for a stretch
  // without data, resized() when the note came or went.
  constructor(view, hooks) {
    this.view = view;
    this.hooks = hooks;
    this.source = FROM_NOTHING;
    this.connected = false;
    this.dataSymbol = null;   // the symbol whose data the page shows
    this.startingOver = false;  // a connect was sent; its session clears the tape when it begins
    this.age = '';       // how old the data shown may be
    this.reason = null;  // why the session is not live: TWS's code and text, or a failure's
  }

  // The start-up snapshot, which may be older than an event already drawn.
  fromState(state) {
    if (this.source > FROM_STATE) return;
    this.source = FROM_STATE;
    this.dataSymbol = state.symbol || null;
    if (state.connected === true) this.showConnection(true, state.symbol);
  }

  fromStatus(status) {
    if (this.source <= FROM_STATUS) {
      this.source = FROM_STATUS;
      this.showConnection(status.connected === true, status.symbol);
    }
    this.view.button.disabled = false;
  }

  fromHealth(health) {
    this.source = FROM_HEALTH;
    const { dot, text, button } = this.view;
    const symbol = health.symbol || null;
    if (symbol !== this.dataSymbol) {
      this.dataSymbol = symbol;
      this.hooks.symbolChanged(symbol);
    }
    if (this.startingOver && health.state === 'connecting') {
      this.startingOver = false;
      this.hooks.startedOver();
    }
    this.connected = health.state !== 'disconnected';
    dot.className = DOT_CLASSES[health.state] || 'disconnected';
    text.textContent = health.text;
    text.title = health.text;
    this.showButton();
    button.disabled = false;

    // Possibly old data is never drawn in the live colours, and says how old it is.
    document.body.classList.toggle('stale', health.stale === true);
    this.age = health.stale && isNumber(health.data_age_s) ? 'last update ' + health.data_age_s + ' s ago' : '';
    // A reason that a pane tells is not told again under the toolbar.
    const paneTold = [health.depth, health.trades].some((p) => p && p.message === health.message);
    this.reason = paneTold ? null : { code: health.code, message: health.message };
    this.showNote();

    showPaneProblem(this.view.ladder, health.depth);
    showPaneProblem(this.view.tape, health.trades);
    if (health.gap) this.hooks.gap(health.gap);
  }

  // The user asked for a connect; its outcome comes as events, or as a failure.
  connecting() {
    this.view.text.textContent = 'Connecting\u2026';
    this.view.button.disabled = true;
    this.startingOver = true;
  }

  connectFailed(err) {
    this.startingOver = false;
    this.view.text.textContent = 'Error: ' + errorText(err);
    this.view.button.disabled = false;
    this.showNote();
  }

  disconnecting() {
    this.view.button.disabled = true;
  }

  disconnectAnswered(err) {
    if (err !== undefined) this.view.text.textContent = 'Error: ' + errorText(err);
    this.view.button.disabled = false;
  }

  // The note under the toolbar: the data's age and the reason, unless the status line says it.
  showNote() {
    const { text, note } = this.view;
    const notes = [];
    if (this.age) notes.push(this.age);
    const reason = this.reason ? reasonText(this.reason.code, this.reason.message) : '';
    if (reason && !(this.reason.message && text.textContent.includes(this.reason.message))) notes.push(reason);
    const hidden = notes.length === 0;
    const noteText = notes.join(' \u00b7 ');
    if (note.hidden === hidden && note.textContent === noteText) return;
    note.hidden = hidden;
    note.textContent = noteText;
    this.hooks.resized();  // the note takes height from the panes
  }

  showConnection(connected, symbol) {
    this.connected = connected;
    this.view.dot.className = connected ? 'connected' : 'disconnected';
    this.view.text.textContent = connected ? (symbol || 'Connected') : 'Disconnected';
    this.showButton();
  }

  showButton() {
    this.view.button.textContent = this.connected ? 'Disconnect' : 'Connect';
    this.view.button.classList.toggle('connected', this.connected);
  }
}
