#!/usr/bin/env node
// Records TWS API byte vectors with the independent client (@stoqey/ib): a stand-in TWS on
// 127.0.0.1 answers the handshake, keeps the bytes of the requests the client sends, and sends it
// frames whose decoded events are kept beside their bytes. Writes the vector files of the past
// prints: req_historical_ticks.json, historical_ticks_last.json and the tick-by-tick request that
// asks for the last prints first (req_tick_by_tick_data_history.json).
//
//   NODE_PATH=<dir with node_modules> node make-vectors.js <output dir>
"use strict";

const fs = require("fs");
const net = require("net");
const path = require("path");
const { IBApi, EventName } = require("@stoqey/ib");

const SERVER_VERSION = 193;
const STOQEY = "@stoqey/ib 1.6.10";
const FORMAT =
  "entries[].hex is the whole frame including the 4-byte big-endian length prefix; " +
  "fields[] lists every field in wire order with its text";
const CONTRACT = { symbol: "AAPL", secType: "STK", exchange: "SMART", currency: "USD" };
const CONTRACT_FIELDS = [
  ["conId", "int"], ["symbol", "string"], ["secType", "string"],
  ["lastTradeDateOrContractMonth", "string"], ["strike", "double"], ["right", "string"],
  ["multiplier", "string"], ["exchange", "string"], ["primaryExch", "string"],
  ["currency", "string"], ["localSymbol", "string"], ["tradingClass", "string"],
];

function frame(texts) {
  const payload = Buffer.from(texts.map((t) => t + "\0").join(""), "latin1");
  const length = Buffer.alloc(4);
  length.writeUInt32BE(payload.length);
  return Buffer.concat([length, payload]);
}

function splitPayload(bytes) {
  const texts = bytes.subarray(4).toString("latin1").split("\0");
  texts.pop();  // after the last NUL
  return texts;
}

function named(texts, layout) {
  if (texts.length !== layout.length) {
    throw new Error(`${texts.length} fields where the layout has ${layout.length}: ${JSON.stringify(texts)}`);
  }
  return texts.map((text, i) => ({ name: layout[i][0], type: layout[i][1], text }));
}

// A stand-in TWS for one connection: the handshake, then every frame the client sends is kept.
function standIn() {
  const received = [];
  const waiting = [];
  let socket = null;
  let buffer = Buffer.alloc(0);
  let helloDone = false;
  let started = false;
  const server = net.createServer((s) => {
    socket = s;
    s.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!helloDone) {
        if (buffer.length < 8) return;
        const length = buffer.readUInt32BE(4);
        if (buffer.length < 8 + length) return;
        buffer = buffer.subarray(8 + length);
        helloDone = true;
        s.write(frame([String(SERVER_VERSION), "20250115 14:30:00 GMT"]));
      }
      while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32BE(0)) {
        const whole = buffer.subarray(0, 4 + buffer.readUInt32BE(0));
        buffer = buffer.subarray(whole.length);
        if (!started) {
          started = true;  // START_API
          s.write(frame(["15", "1", "DU1234567"]));
          s.write(frame(["9", "1", "1"]));
          continue;
        }
        received.push(Buffer.from(whole));
        while (waiting.length) waiting.shift()();
      }
    });
  });
  return {
    listen: () => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port))),
    send: (bytes) => socket.write(bytes),
    nextRequest: async () => {
      while (!received.length) await new Promise((resolve) => waiting.push(resolve));
      return received.shift();
    },
    close: () => server.close(),
  };
}

function connect(ib) {
  return new Promise((resolve, reject) => {
    ib.once(EventName.nextValidId, () => resolve());
    ib.once(EventName.error, (error) => reject(error));
    ib.connect(1100);
  });
}

const TICK_BY_TICK_LAYOUT = [
  ["msgId", "int"], ["reqId", "int"], ...CONTRACT_FIELDS,
  ["tickType", "string"], ["numberOfTicks", "int"], ["ignoreSize", "bool"],
];
const HISTORICAL_TICKS_LAYOUT = [
  ["msgId", "int"], ["reqId", "int"], ...CONTRACT_FIELDS, ["includeExpired", "bool"],
  ["startDateTime", "string"], ["endDateTime", "string"], ["numberOfTicks", "int"],
  ["whatToShow", "string"], ["useRth", "int"], ["ignoreSize", "bool"], ["miscOptions", "string"],
];

// The past prints TWS answers with: [time, mask, price, size, exchange, specialConditions].
const ANSWERS = [
  {
    description:
      "reqId 3, the batch before a tick-by-tick stream: three prints, two in one second " +
      "(1736951109 = 2025-01-15T14:25:09Z), one unreported odd lot (mask 2) on FINRA; done",
    reqId: "3",
    ticks: [
      ["1736951109", "0", "189.25", "100", "NASDAQ", ""],
      ["1736951109", "2", "189.26", "0.5", "FINRA", "I"],
      ["1736951110", "0", "190.0", "300", "ARCA", ""],
    ],
    done: "1",
  },
  { description: "reqId 4, nothing in the interval; done", reqId: "4", ticks: [], done: "1" },
  {
    description:
      "reqId 5, a page that is not the last: one quote-only tick (size 0) with both bits " +
      "(mask 3) and an empty exchange, a print with conditions; not done",
    reqId: "5",
    ticks: [
      ["1736950800", "3", "189.1", "0", "", ""],
      ["1736950801", "1", "1.0E-4", "250", "IEX", "T;4"],
    ],
    done: "0",
  },
];

function answerFields(answer) {
  const fields = [["msgId", "int", "98"], ["reqId", "int", answer.reqId], ["tickCount", "int", String(answer.ticks.length)]];
  answer.ticks.forEach((t, i) => {
    const at = `ticks[${i}].`;
    fields.push([at + "time", "long", t[0]], [at + "mask", "int", t[1]], [at + "price", "double", t[2]],
                [at + "size", "decimal", t[3]], [at + "exchange", "string", t[4]],
                [at + "specialConditions", "string", t[5]]);
  });
  fields.push(["done", "bool", answer.done]);
  return fields.map(([name, type, text]) => ({ name, type, text }));
}

function vectorFile(message, id, direction, entries, note) {
  const file = { message, id, direction };
  if (note) file.note = note;
  Object.assign(file, { checked_with: STOQEY, format: FORMAT, entries });
  return file;
}

async function main() {
  const out = process.argv[2];
  if (!out) throw new Error("usage: node make-vectors.js <output dir>");
  const tws = standIn();
  const port = await tws.listen();
  const ib = new IBApi({ host: "127.0.0.1", port });
  await connect(ib);

  // Requests, as the independent client writes them.
  ib.reqTickByTickData(3, CONTRACT, "AllLast", 1000, false);
  const tickByTick = await tws.nextRequest();
  ib.reqHistoricalTicks(4, CONTRACT, "", "20250115-14:25:09", 1000, "TRADES", 0, false, []);
  const byEnd = await tws.nextRequest();
  ib.reqHistoricalTicks(5, CONTRACT, "20250115-14:20:00", "", 1000, "TRADES", 0, false, []);
  const byStart = await tws.nextRequest();
  const request = (description, bytes, layout) => ({
    description,
    server_version: SERVER_VERSION,
    hex: bytes.toString("hex"),
    fields: named(splitPayload(bytes), layout),
  });

  // Answers, as the independent client reads them.
  const events = [];
  ib.on(EventName.historicalTicksLast, (reqId, ticks, done) => events.push({ reqId, ticks, done }));
  const answers = [];
  for (const answer of ANSWERS) {
    const fields = answerFields(answer);
    const bytes = frame(fields.map((f) => f.text));
    const before = events.length;
    tws.send(bytes);
    while (events.length === before) await new Promise((resolve) => setTimeout(resolve, 5));
    const e = events[before];
    answers.push({
      description: answer.description,
      server_version: SERVER_VERSION,
      hex: bytes.toString("hex"),
      fields,
      stoqey_event: { name: "historicalTicksLast", args: [e.reqId, e.ticks, e.done] },
      checked_with_stoqey: true,
    });
  }
  ib.disconnect();
  tws.close();

  const write = (name, file) => fs.writeFileSync(path.join(out, name), JSON.stringify(file, null, 2) + "\n");
  write("req_tick_by_tick_data_history.json", vectorFile("REQ_TICK_BY_TICK_DATA", 97, "client->server", [
    request("tick-by-tick AllLast for STK AAPL/SMART/USD, reqId 3, numberOfTicks 1000 (the last prints first), " +
            "ignoreSize false", tickByTick, TICK_BY_TICK_LAYOUT),
  ]));
  write("req_historical_ticks.json", vectorFile("REQ_HISTORICAL_TICKS", 96, "client->server", [
    request("TRADES for STK AAPL/SMART/USD, reqId 4: the 1000 prints up to 2025-01-15 14:25:09 UTC, all hours",
            byEnd, HISTORICAL_TICKS_LAYOUT),
    request("TRADES for STK AAPL/SMART/USD, reqId 5: the 1000 prints from 2025-01-15 14:20:00 UTC, all hours",
            byStart, HISTORICAL_TICKS_LAYOUT),
  ]));
  write("historical_ticks_last.json", vectorFile("HISTORICAL_TICKS_LAST", 98, "server->client", answers,
    "stoqey_event args: reqId, ticks [{time, tickAttribLast {pastLimit, unreported}, price, size, exchange, " +
    "specialConditions}], done"));
  console.log(`make-vectors: wrote 3 files to ${out}`);
  process.exit(0);
}

main().catch((e) => {
  console.error(`make-vectors: FAILED: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});
