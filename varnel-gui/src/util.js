// Small helpers the page's modules share.

export function isNumber(value) {
  return typeof value === 'number';
}

// Writes only a text that differs: an unchanged element is then neither restyled nor laid out.
export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function twoDigits(n) {
  return n < 10 ? '0' + n : String(n);
}

// The local time of day of `ms` (ms since the Unix epoch), with tenths of a second if asked.
export function clockText(ms, tenths) {
  const d = new Date(ms);
  const text = twoDigits(d.getHours()) + ':' + twoDigits(d.getMinutes()) + ':' + twoDigits(d.getSeconds());
  return tenths ? text + '.' + Math.floor(d.getMilliseconds() / 100) : text;
}
