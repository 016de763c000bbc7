// The official MCP client with real batches:
//   node mcp_sdk_batch.mjs PHOTOS_DIR OUT_DIR EXE ARGS...
// PHOTOS_DIR holds copies of one photo (p01.jpg, p02.jpg, ...). All of them are compressed
// with progress, under a time-out far shorter than the batch that only progress keeps
// from running out; then the first twenty are compressed, called off through the
// client's AbortSignal once the first of them is written, and the same call is made
// again. Exits 0 after every check passes; any failure throws.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [photos, outDir, exe, ...args] = process.argv.slice(2);
const LIST = ".quorvex-generated.txt";
const sources = fs.readdirSync(photos).filter((n) => n.endsWith(".jpg")).sort().map((n) => path.join(photos, n));

const client = new Client({ name: "quorvex-batch-test", version: "1.0.0" });
const errors = [];
client.onerror = (e) => errors.push(String(e));
const transport = new StdioClientTransport({ command: exe, args, stderr: "inherit" });
await client.connect(transport);

// Every answer the server sends and every progress notification, in the order they come
// (the client hands notifications to their handlers a little later than answers: the
// handler of a call may be gone by then), and the id of each tools/call when it goes out.
const answered = [];
const arrived = [];
const calls = [];
const receive = transport.onmessage;
transport.onmessage = (message, extra) => {
  if ("id" in message && !("method" in message)) {
    answered.push(message.id);
    arrived.push({ answer: message.id });
  }
  if (message.method === "notifications/progress") arrived.push(message.params);
  receive(message, extra);
};
const send = transport.send.bind(transport);
transport.send = (message, options) => {
  if (message.method === "tools/call") calls.push(message.id);
  return send(message, options);
};

function compress(paths, folder, options) {
  return client.callTool({ name: "quorvex_compress", arguments: { paths, format: "image/webp", outputDirectory: folder } },
    undefined, options);
}
const expectedNames = (paths) => paths.map((p) => path.basename(p, ".jpg") + "-quorvex.webp").sort();

// 1. Progress keeps a long batch alive under a short time-out: 5 s, or four times one path
// alone where the machine is so loaded that one path takes longer than a second.
const oneStarted = performance.now();
const one = await compress(sources.slice(0, 1), path.join(outDir, "one"), { timeout: 600000 });
assert.equal(one.isError, false, JSON.stringify(one));
const timeout = Math.max(5000, 4 * (performance.now() - oneStarted));
const whole = path.join(outDir, "whole");
const progress = [];
arrived.length = 0;
const started = performance.now();
const done = await compress(sources, whole, {
  timeout, resetTimeoutOnProgress: true, onprogress: (p) => progress.push(p),
});
const batchTook = performance.now() - started;
assert.equal(done.isError, false, JSON.stringify(done));
assert.deepEqual(done.structuredContent.results.map((r) => r.error), sources.map(() => null));
assert.ok(progress.length >= 2, `only ${progress.length} progress notifications reached the handler`);
const wholeId = calls.at(-1);
const sent = arrived.slice(0, arrived.findIndex((m) => m.answer === wholeId));
assert.ok(sent.every((m) => m.progressToken === wholeId), JSON.stringify(sent.slice(0, 3)));
for (let i = 0; i < sent.length; ++i) {
  assert.equal(sent[i].total, sources.length);
  assert.match(sent[i].message, /^(Finished|Failed) p\d+\.jpg$/);
  if (i > 0) assert.ok(sent[i].progress > sent[i - 1].progress, JSON.stringify(sent));
}
assert.equal(sent.at(-1).progress, sources.length, "the last notification before the answer counts every path");
assert.deepEqual(fs.readdirSync(whole).filter((n) => n !== LIST).sort(), expectedNames(sources));

// 2. Called off once its first output is written: the server answers at once, and what the
// call wrote is gone before the same call runs again under the same names.
const some = sources.slice(0, 20);
const cut = path.join(outDir, "cut");
const abort = new AbortController();
let firstWritten;
const batch = compress(some, cut, {
  signal: abort.signal, timeout: 600000,
  onprogress: (p) => {
    if (firstWritten === undefined) {
      firstWritten = p;
      abort.abort("the user stopped it");
    }
  },
});
const cancelledId = calls.at(-1);
const settled = await batch.then(() => "answered", (e) => e);
assert.notEqual(settled, "answered", "the called-off batch was answered");
assert.ok(firstWritten.progress < some.length, "the whole batch had finished before it was called off");
const pingStarted = performance.now();
await client.ping({ timeout: 60000 });
const pingTook = performance.now() - pingStarted;
// A generous bound against a server that waits for the called-off encodes; the figure
// itself is reported.
assert.ok(pingTook < 2000, `ping took ${pingTook.toFixed(0)} ms after the cancel`);

// Once the called-off batch has removed its outputs, its folder's list names none of them.
const listed = () => (fs.existsSync(path.join(cut, LIST)) ? fs.readFileSync(path.join(cut, LIST), "utf8").split("\n").filter(Boolean) : []);
const outputs = () => fs.readdirSync(cut).filter((n) => n !== LIST);
for (let i = 0; i < 600 && (outputs().length > 0 || listed().length > 0); ++i) await new Promise((r) => setTimeout(r, 100));
assert.deepEqual([outputs(), listed()], [[], []], "the called-off batch left outputs, or lines for removed ones");

const again = await compress(some, cut, { timeout: 600000 });
assert.equal(again.isError, false, JSON.stringify(again));
assert.deepEqual(again.structuredContent.results.map((r) => path.basename(r.output)).sort(), expectedNames(some));
assert.deepEqual(fs.readdirSync(cut).filter((n) => n !== LIST).sort(), expectedNames(some));
await client.close();
assert.ok(!answered.includes(cancelledId), `a late answer came for the cancelled call ${cancelledId}`);
// A progress notification already on its way when the client gave up is for a token it
// has dropped; nothing else may go wrong.
assert.deepEqual(errors.filter((e) => !/unknown token/.test(e)), []);

console.log(`mcp sdk batch: ${sources.length} paths in ${batchTook.toFixed(0)} ms (time-out ${timeout.toFixed(0)} ms) with ${sent.length} progress ` +
  `notifications; ping ${pingTook.toFixed(0)} ms after the cancel at ${firstWritten.progress} of ${some.length}`);
