// The official MCP client calls off a long compress through its AbortSignal:
//   node mcp_sdk_cancel.mjs PHOTOS_DIR REFERENCE_DIR OUT_DIR EXE ARGS...
// PHOTOS_DIR holds copies of one photo (p01.jpg, p02.jpg, ...). One copy is compressed
// whole into REFERENCE_DIR first; then the whole folder is compressed into OUT_DIR and the
// call is aborted as soon as the first output is finished (it is named in the folder's
// generated-files list). Exits 0 after every check passes; any failure throws.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [photos, referenceDir, outDir, exe, ...args] = process.argv.slice(2);
const LIST = ".quorvex-generated.txt";
const sources = fs.readdirSync(photos).filter((n) => n.endsWith(".jpg")).sort().map((n) => path.join(photos, n));

const client = new Client({ name: "quorvex-cancel-test", version: "1.0.0" });
const errors = [];
client.onerror = (e) => errors.push(String(e));
const transport = new StdioClientTransport({ command: exe, args, stderr: "inherit" });
await client.connect(transport);

// Every answer the server sends, and the id of the batch call when it goes out.
const answered = [];
let batchId;
const receive = transport.onmessage;
transport.onmessage = (message, extra) => {
  if ("id" in message && !("method" in message)) answered.push(message.id);
  receive(message, extra);
};
const send = transport.send.bind(transport);
transport.send = (message, options) => {
  if (message.method === "tools/call" && message.params?.arguments?.paths?.length === sources.length) batchId = message.id;
  return send(message, options);
};

const started = performance.now();
const single = await client.callTool({ name: "quorvex_compress", arguments: { paths: [sources[0]], outputDirectory: referenceDir } });
const oneCompress = performance.now() - started;
assert.equal(single.isError, false, JSON.stringify(single));
const reference = fs.readFileSync(single.structuredContent.results[0].output);

// The first finished output: its path is in the list once its file is whole and closed.
function listed() {
  try {
    return fs.readFileSync(path.join(outDir, LIST), "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

const abort = new AbortController();
const batch = client.callTool({ name: "quorvex_compress", arguments: { paths: sources, outputDirectory: outDir } },
  undefined, { signal: abort.signal, timeout: 600000 });
const outcome = batch.then(() => "answered", (e) => e);
const finishedFirst = await new Promise((resolve, reject) => {
  const look = setInterval(() => {
    const names = listed();
    if (names.length > 0) {
      clearInterval(look);
      resolve(names[0]);
    }
  }, 5);
  batch.then(() => {
    clearInterval(look);
    reject(new Error("the batch was answered before its first output was seen"));
  }, () => {});
});
abort.abort("the user stopped it");
const settled = await outcome;
assert.notEqual(settled, "answered");
assert.ok(batchId !== undefined, "the batch call was not seen going out");

// The server is free again as soon as the cancelled work has stopped. Had it gone on, the
// ping would wait behind the rest of the batch: all the outputs would be there by its
// answer. (How long the ping took is reported, not judged: the machine may be loaded.)
const pingStarted = performance.now();
await client.ping({ timeout: 120000 });
const pingTook = performance.now() - pingStarted;

// Nothing more comes for the cancelled call, now or after the server has ended.
function folderState() {
  const names = fs.readdirSync(outDir).sort();
  return { names, list: listed().sort() };
}
const afterPing = folderState();
const images = afterPing.names.filter((n) => n !== LIST);
assert.ok(images.length >= 1 && images.length < sources.length,
  `${images.length} of ${sources.length} outputs when the ping was answered: the batch was not stopped part way`);
await client.close();
assert.deepEqual(folderState(), afterPing, "the folder changed after the server answered the ping");
assert.ok(!answered.includes(batchId), `a late answer came for the cancelled call ${batchId}: ${JSON.stringify(answered)}`);
assert.deepEqual(errors, []);

// What stays is whole: every image there is the reference's bytes and is in the list,
// the list names nothing that is gone, and the output finished before the cancel stayed.
for (const name of images) {
  assert.ok(fs.readFileSync(path.join(outDir, name)).equals(reference), `${name} is not a whole output`);
}
assert.deepEqual(afterPing.list, images.map((n) => path.join(fs.realpathSync(outDir), n)).sort());
assert.ok(afterPing.list.includes(finishedFirst), `${finishedFirst} was removed`);

console.log(`mcp sdk cancel: ${images.length} of ${sources.length} kept, ping ${pingTook.toFixed(0)} ms, ` +
  `one compress ${oneCompress.toFixed(0)} ms`);
