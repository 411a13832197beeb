// The page's side of the bridge that the shell installs before any script runs. Commands and events
// are named by string literals in the calls themselves, so that a test can read the page's
// vocabulary from its files (page_vocabulary_test.cpp).
const bridge = window.__CORVANE__;

// Commands whose outcome the page does not show.
export function send(command, args) {
  bridge.invoke(command, args).catch(() => {});
}
