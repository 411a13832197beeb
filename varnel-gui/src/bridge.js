// The page's side of the bridge that the shell installs before any script runs. Commands are named
// by a string literal as the first argument of invoke or send, events as that of listen, so that a
// test can read the page's vocabulary from its files.
const bridge = window.__CORVANE__;

// Commands whose outcome the page does not show.
export function send(command, args) {
  bridge.invoke(command, args).catch(() => {});
}
