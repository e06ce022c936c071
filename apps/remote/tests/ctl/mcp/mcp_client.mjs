// Drives `remote-ctl mcp` with the official MCP TypeScript SDK client: lists the tools, connects
// to the saved connection, waits for the tool list to change, sends text to the session and
// disconnects. Prints one JSON summary line on stdout for the C++ test to check.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ToolListChangedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";

const [ctl, connectionId, text] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: ctl,
  args: ["mcp"],
  env: process.env,
  stderr: "inherit",
});
const client = new Client({ name: "remote-ctl-test", version: "1.0.0" });
let listChanged = 0;
client.setNotificationHandler(ToolListChangedNotificationSchema, () => {
  listChanged += 1;
});

const summary = {};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  await client.connect(transport);
  summary.server = client.getServerVersion();
  summary.capabilities = client.getServerCapabilities();

  const first = (await client.listTools()).tools;
  summary.tools = first.map((t) => t.name);
  const connect = first.find((t) => t.name === `connection_connect_${connectionId}`);
  const remove = first.find((t) => t.name === `connection_delete_${connectionId}`);
  summary.connectTool = connect ?? null;
  summary.deleteAnnotations = remove?.annotations ?? null;

  const progress = [];
  summary.connect = await client.callTool(
    { name: connect.name, arguments: {} },
    undefined,
    { onprogress: (p) => progress.push(p), timeout: 120000 },
  );
  summary.progress = progress;

  for (let i = 0; i < 100 && listChanged === 0; i += 1) await sleep(100);
  summary.listChanged = listChanged;
  const second = (await client.listTools()).tools;
  const send = second.find((t) => t.name === `session_send-text_${connectionId}`);
  summary.sendTool = send ?? null;
  summary.send = await client.callTool({ name: send.name, arguments: { text } });
  summary.badArgument = await client.callTool({ name: send.name, arguments: { text: 5 } });
  const disconnect = second.find((t) => t.name === `session_disconnect_${connectionId}`);
  summary.disconnect = await client.callTool({ name: disconnect.name, arguments: {} });
} catch (error) {
  summary.error = String(error?.stack ?? error);
}
await client.close();
process.stdout.write(JSON.stringify(summary) + "\n");
