// Too narrow for one line, the statistics bar wraps its groups onto more lines. A separator left at
// either end of a line separates nothing there, so it is hidden; hidden, it keeps its room, so that
// hiding it cannot move where the lines break.

function onOneLine(a, b) {
  const ra = a.getBoundingClientRect();
  const rb = b.getBoundingClientRect();
  return ra.top < rb.bottom && rb.top < ra.bottom;
}

export function hideSeparatorsAtLineEnds(bar) {
  const separators = [...bar.querySelectorAll('.stat-sep')];
  const update = () => {
    for (const sep of separators) {
      const between = onOneLine(sep.previousElementSibling, sep) && onOneLine(sep, sep.nextElementSibling);
      const visibility = between ? '' : 'hidden';
      if (sep.style.visibility !== visibility) sep.style.visibility = visibility;
    }
  };
  // The lines change with the bar's width and with a group's, when a value grows a digit.
  const observer = new ResizeObserver(update);
  observer.observe(bar);
  for (const group of bar.querySelectorAll('.stat-group')) observer.observe(group);
}
