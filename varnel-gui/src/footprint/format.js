// Volumes as a footprint cell shows them: the whole number where it fits, else the closest shorter
// form that does (12.3k, 123k, 1.2M, 12M ...). A text is never cut.

function forms(n) {
  const out = [String(n)];
  for (const [unit, size] of [['k', 1e3], ['M', 1e6], ['B', 1e9]]) {
    if (n < size) break;
    const scaled = n / size;
    if (scaled < 100) out.push(trimZero(scaled.toFixed(1)) + unit);
    out.push(Math.round(scaled) + unit);
  }
  return out;
}

function trimZero(text) {
  return text.endsWith('.0') ? text.slice(0, -2) : text;
}

// The most exact text of `n` for which `fits(text)` holds, or the shortest one when none does.
export function volumeText(n, fits) {
  const all = forms(Math.round(n));
  for (const text of all) if (fits(text)) return text;
  return all.reduce((a, b) => (b.length < a.length ? b : a));
}

// A signed whole number: "+120", "-45", "0".
export function signedText(n) {
  return (n > 0 ? '+' : '') + String(Math.round(n));
}
