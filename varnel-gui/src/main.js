// The viewer script is not written yet; the page shows its load state.
