// scripts/profile.sh --timeline: records the page's timeline through WebKit's remote inspector for
// some seconds and prints what the engine did on its main thread, per second: records by type
// (style recalculation, layout, paint, script, timers, frames), the rectangles it painted with their
// area, the roots it laid out from, and the page's functions that invalidated style or layout.
// This WebKitGTK reports every timestamp as 0 over the remote inspector, so it counts and measures
// areas; perf (profile.sh) gives the times.
//   node --experimental-websocket scripts/profile-timeline.mjs <ws://127.0.0.1:PORT/socket/1/1/WebPage> <seconds>
const [url, secondsArg] = process.argv.slice(2);
const seconds = Number(secondsArg || 10);
if (!url || typeof WebSocket === 'undefined') {
  console.error('usage: node --experimental-websocket profile-timeline.mjs <ws url> <seconds> (Node 20.10 or later)');
  process.exit(2);
}

const byType = new Map();
const paints = new Map();
const layoutRoots = new Map();
const invalidatedBy = new Map();
let records = 0;
let nextId = 0;
let target = null;

const bump = (map, key, by = 1) => map.set(key, (map.get(key) || 0) + by);
const quad = (q) => ({ x: q[0], y: q[1], w: q[2] - q[0], h: q[5] - q[1] });
const pageFrame = (record) =>
  record.stackTrace?.callFrames?.find((f) => f.url.startsWith('corvane://') || f.url.startsWith('floor://'));

function walk(record) {
  bump(byType, record.type);
  if (record.type === 'Paint' && record.data?.clip) {
    const r = quad(record.data.clip);
    bump(paints, `${r.w}x${r.h} at ${r.x},${r.y}`);
  }
  if (record.type === 'Layout' && record.data?.root) {
    const r = quad(record.data.root);
    bump(layoutRoots, `${r.w}x${r.h} at ${r.x},${r.y}`);
  }
  if (record.type === 'InvalidateLayout' || record.type === 'ScheduleStyleRecalculation') {
    const f = pageFrame(record);
    bump(invalidatedBy, `${record.type} from ${f ? `${f.functionName || '(anonymous)'} ${f.url.replace(/^.*\//, '')}:${f.lineNumber}` : 'the engine'}`);
  }
  for (const child of record.children || []) walk(child);
}

function print(title, map, line) {
  console.log(title);
  [...map.entries()].sort((a, b) => b[1] - a[1]).slice(0, 15).forEach(([key, n]) => console.log(line(key, n)));
}

function report() {
  const perSecond = (n) => (n / seconds).toFixed(1).padStart(6);
  console.log(`${records} top-level records in ${seconds} s`);
  print('records by type, per second:', byType, (type, n) => `  ${perSecond(n)}/s  ${type}`);
  print('painted rectangles (width x height at x,y), per second and kilopixels a second:', paints, (key, n) => {
    const [w, h] = key.split(' ')[0].split('x').map(Number);
    return `  ${perSecond(n)}/s ${((n * w * h) / seconds / 1000).toFixed(0).padStart(7)} kpx/s  ${key}`;
  });
  print('layout roots, per second:', layoutRoots, (key, n) => `  ${perSecond(n)}/s  ${key}`);
  print('style and layout invalidated by, per second:', invalidatedBy, (key, n) => `  ${perSecond(n)}/s  ${key}`);
  process.exit(0);
}

const ws = new WebSocket(url);
const send = (method, params = {}) =>
  ws.send(JSON.stringify({ id: ++nextId, method: 'Target.sendMessageToTarget',
    params: { targetId: target, message: JSON.stringify({ id: ++nextId, method, params }) } }));
ws.onerror = (e) => { console.error(`profile-timeline: ${e.message || 'cannot connect'}`); process.exit(1); };
ws.onmessage = (event) => {
  const message = JSON.parse(event.data);
  if (message.method === 'Target.targetCreated' && target === null) {
    target = message.params.targetInfo.targetId;
    send('Timeline.start', { maxCallStackDepth: 8 });
    setTimeout(() => { send('Timeline.stop'); setTimeout(report, 500); }, seconds * 1000);
  } else if (message.method === 'Target.dispatchMessageFromTarget') {
    const inner = JSON.parse(message.params.message);
    if (inner.method === 'Timeline.eventRecorded') {
      records++;
      walk(inner.params.record);
    } else if (inner.error) {
      console.error(`profile-timeline: ${inner.error.message}`);
    }
  }
};
setTimeout(() => { console.error('profile-timeline: no page target'); process.exit(1); }, (seconds + 20) * 1000);
