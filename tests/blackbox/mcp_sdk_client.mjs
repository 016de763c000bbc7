// The real MCP client against our server: node mcp_sdk_client.mjs FIXTURES TMP EXE ARGS...
// Exits 0 after every check passes; any failure throws (exit status 1).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { EmptyResultSchema } from "@modelcontextprotocol/sdk/types.js";

const [fixtures, tmp, exe, ...args] = process.argv.slice(2);
const client = new Client({ name: "quorvex-test", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: exe, args, stderr: "inherit" }));

const { tools } = await client.listTools();
assert.deepEqual(tools.map((t) => t.name), ["quorvex_compress", "quorvex_convert", "quorvex_create_cover", "quorvex_inspect"]);
// The hints as the client reads them (its schema checks their form): only inspect reads
// alone; the others add files, never replace one, and reach nothing outside the machine.
const adds = { readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: false };
assert.deepEqual(Object.fromEntries(tools.map((t) => [t.name, t.annotations])), {
  quorvex_compress: adds, quorvex_convert: adds, quorvex_create_cover: adds,
  quorvex_inspect: { readOnlyHint: true, openWorldHint: false },
});

const inspected = await client.callTool({ name: "quorvex_inspect", arguments: { path: path.join(fixtures, "a.png") } });
assert.equal(inspected.isError, false);
assert.equal(inspected.structuredContent.format, "Png");

const out = path.join(tmp, "o3");
const compressed = await client.callTool({
  name: "quorvex_compress",
  arguments: { paths: [path.join(fixtures, "a.png")], outputDirectory: out },
});
assert.equal(compressed.isError, false);
const written = compressed.structuredContent.results[0].output;
assert.ok(written && fs.existsSync(written), `no output file: ${JSON.stringify(compressed)}`);

const unknown = await client.callTool({ name: "nope", arguments: {} });
assert.equal(unknown.isError, true);

// A request the server finds invalid is answered under its own id: the caller gets the
// error itself, not its time-out.
await assert.rejects(client.request({ method: "ping", params: 5 }, EmptyResultSchema, { timeout: 20000 }),
  (e) => e.code === -32600 && /Invalid Request/.test(e.message));

await client.close();
console.log("mcp sdk client: all checks passed");
