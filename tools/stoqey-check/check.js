#!/usr/bin/env node
// Connects an independent TWS API client (@stoqey/ib) to a running varnel_gateway_sim on
// 127.0.0.1 and checks that it decodes what the simulator sends: contract details, SMART depth
// rows, AllLast trades and past prints (HISTORICAL_TICKS_LAST).
//
//   node check.js <port> [--symbol AAPL] [--client-id 4242] [--trades 3]
//   node check.js <port> --flood <rows>   count the rows of a simulator started with --flood <rows>
//                                         and print "peer_rows_per_s <value> rows/s"
"use strict";

const { IBApi, EventName } = require("@stoqey/ib");

const HOST = "127.0.0.1";
const TIME_LIMIT_MS = 60000;
const EXCHANGE_CODE = /^[A-Z]{2,6}$/;
const KNOWN_DETAILS = { AAPL: ["Apple Inc", "Technology", "Computers"] };

function parseArgs(argv) {
  const args = { port: Number(argv[0]), symbol: "AAPL", clientId: 4242, trades: 3, flood: 0 };
  for (let i = 1; i < argv.length; i += 2) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case "--symbol": args.symbol = value; break;
      case "--client-id": args.clientId = Number(value); break;
      case "--trades": args.trades = Number(value); break;
      case "--flood": args.flood = Number(value); break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (!Number.isInteger(args.port) || args.port <= 0 || args.port > 65535) {
    throw new Error("usage: node check.js <port> [--symbol SYM] [--client-id N] [--trades N] [--flood ROWS]");
  }
  return args;
}

function fail(message) {
  console.error(`stoqey-check: FAILED: ${message}`);
  process.exit(1);
}

function check(condition, message) {
  if (!condition) fail(message);
}

function stockContract(symbol) {
  return { symbol, secType: "STK", exchange: "SMART", currency: "USD" };
}

// Checks one level-2 row as the independent client delivered it.
function checkRow(reqId, position, marketMaker, operation, side, price, size, isSmartDepth) {
  const row = JSON.stringify([reqId, position, marketMaker, operation, side, price, size, isSmartDepth]);
  check(reqId === 2, `depth row for an unexpected request: ${row}`);
  check(Number.isInteger(position) && position >= 0, `bad position: ${row}`);
  check(EXCHANGE_CODE.test(marketMaker), `market maker is not an exchange code: ${row}`);
  check([0, 1, 2].includes(operation), `bad operation: ${row}`);
  check(side === 0 || side === 1, `bad side: ${row}`);
  check(price > 0 && Number.isFinite(price), `price not positive: ${row}`);
  check(size > 0 && Number.isFinite(size), `size not positive: ${row}`);
  check(isSmartDepth === true, `row not flagged as SMART depth: ${row}`);
}

function connect(ib, clientId) {
  return new Promise((resolve) => {
    ib.once(EventName.nextValidId, () => resolve());
    ib.on(EventName.disconnected, () => fail("disconnected"));
    ib.connect(clientId);
  });
}

async function runChecks(ib, args) {
  const contract = stockContract(args.symbol);
  const details = [];
  const rows = [];
  const trades = [];
  const state = { detailsEnded: false };

  ib.on(EventName.error, (error, code, reqId) => {
    if (code === 2152) return;  // the SMART depth exchange notice
    fail(`error ${code} for request ${reqId}: ${error && error.message}`);
  });
  ib.on(EventName.contractDetails, (reqId, d) => {
    check(reqId === 1, `contract details for an unexpected request ${reqId}`);
    details.push(d);
  });
  ib.on(EventName.contractDetailsEnd, (reqId) => {
    check(reqId === 1, `details end for an unexpected request ${reqId}`);
    state.detailsEnded = true;
  });
  ib.on(EventName.updateMktDepthL2, (...row) => {
    checkRow(...row);
    rows.push(row);
  });
  ib.on(EventName.tickByTickAllLast, (reqId, tickType, time, price, size, attribs, exchange) => {
    const tick = JSON.stringify([reqId, tickType, time, price, size, exchange]);
    check(reqId === 3, `trade for an unexpected request: ${tick}`);
    check(tickType === 2, `tick type is not AllLast: ${tick}`);
    check(price > 0 && size > 0, `trade price or size not positive: ${tick}`);
    check(EXCHANGE_CODE.test(exchange), `trade exchange is not a venue code: ${tick}`);
    const ageSeconds = Math.abs(Date.now() / 1000 - Number(time));
    check(ageSeconds < 86400, `trade time ${time} is not a current epoch time`);
    trades.push(tick);
  });

  await connect(ib, args.clientId);
  ib.reqContractDetails(1, contract);
  ib.reqMktDepth(2, contract, 10, true);
  ib.reqTickByTickData(3, contract, "AllLast", 0, false);

  // The initial book (10 rows per side) and some stream; trades and the end of the details.
  await waitFor(() => state.detailsEnded && rows.length >= 40 && trades.length >= args.trades);

  check(details.length >= 1, "no contract details");
  const first = details[0];
  check(first.contract.symbol === args.symbol, `details for ${first.contract.symbol}`);
  check(first.contract.conId > 0, "contract id missing");
  check(first.longName, "long name missing");
  const expected = KNOWN_DETAILS[args.symbol];
  if (expected) {
    const got = [first.longName, first.industry, first.category];
    check(JSON.stringify(got) === JSON.stringify(expected), `details ${JSON.stringify(got)}`);
  }
  const initial = rows.slice(0, 20);
  check(initial.every((r) => r[3] === 0), "the initial book is not 20 inserts");
  const exchanges = new Set(rows.map((r) => r[2]));
  check(exchanges.size >= 3, `only ${exchanges.size} exchanges in the book`);

  // Past prints up to now: the last 50, oldest first, none later than the last live trade.
  let past = null;
  ib.on(EventName.historicalTicksLast, (reqId, ticks, done) => {
    check(reqId === 4, `past prints for an unexpected request ${reqId}`);
    past = { ticks, done };
  });
  const now = new Date();
  const pad = (n) => String(n).padStart(2, "0");
  const end = `${now.getUTCFullYear()}${pad(now.getUTCMonth() + 1)}${pad(now.getUTCDate())}-` +
    `${pad(now.getUTCHours())}:${pad(now.getUTCMinutes())}:${pad(now.getUTCSeconds())}`;
  ib.reqHistoricalTicks(4, contract, "", end, 50, "TRADES", 0, false, []);
  await waitFor(() => past !== null);
  check(past.done === true, "past prints not done");
  check(past.ticks.length === 50, `${past.ticks.length} past prints, not 50`);
  past.ticks.forEach((t, i) => {
    check(t.price > 0 && t.size > 0 && EXCHANGE_CODE.test(t.exchange), `past print ${JSON.stringify(t)}`);
    check(i === 0 || past.ticks[i - 1].time <= t.time, "past prints out of order");
  });

  ib.cancelMktDepth(2, true);
  ib.cancelTickByTickData(3);
  return `OK: ${args.symbol} "${first.longName}" (${first.industry} / ${first.category}), ` +
    `${rows.length} depth rows from ${exchanges.size} exchanges, ${trades.length} AllLast trades, ` +
    `${past.ticks.length} past prints`;
}

async function runFlood(ib, args) {
  const initialRows = 20;
  const expected = initialRows + args.flood;
  let count = 0;
  let floodStart = null;
  let last = null;
  ib.on(EventName.error, (error, code, reqId) => {
    if (code !== 2152) fail(`error ${code} for request ${reqId}: ${error && error.message}`);
  });
  ib.on(EventName.updateMktDepthL2, (reqId) => {
    count += 1;
    if (count === initialRows) floodStart = process.hrtime.bigint();
    if (count === expected) last = process.hrtime.bigint();
    check(reqId === 2, `row for an unexpected request ${reqId}`);
  });
  await connect(ib, args.clientId);
  ib.reqMktDepth(2, stockContract(args.symbol), 10, true);
  await waitFor(() => last !== null);
  const seconds = Number(last - floodStart) / 1e9;
  const rate = args.flood / seconds;
  console.log(`peer_rows_per_s ${rate.toFixed(0)} rows/s`);
  return `OK: ${args.flood} flood rows in ${seconds.toFixed(3)} s`;
}

function waitFor(done) {
  const started = Date.now();
  return new Promise((resolve) => {
    const poll = () => {
      if (done()) return resolve();
      if (Date.now() - started > TIME_LIMIT_MS) fail("timed out waiting for the simulator");
      setTimeout(poll, 5);
    };
    poll();
  });
}

async function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (e) {
    fail(e.message);
  }
  const ib = new IBApi({ host: HOST, port: args.port });
  const summary = args.flood > 0 ? await runFlood(ib, args) : await runChecks(ib, args);
  ib.removeAllListeners(EventName.disconnected);
  ib.disconnect();
  console.log(`stoqey-check: ${summary}`);
  process.exit(0);
}

main().catch((e) => fail(e && e.stack ? e.stack : String(e)));
