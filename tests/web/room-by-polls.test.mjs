// Pelora in a phone's browser before a server that offers no room socket (the page served
// through the stand-in, which passes no sockets on): the room falls back to the long poll
// and a round plays to its result as over the socket. Then, in the room again, a socket that
// sends what the room never sends (a binary frame, a text frame past the reader's 256 KB)
// is closed by the page and opened anew, and the page goes on.
//
//   node room-by-polls.test.mjs --server PELORA_SERVER --app APP_FOLDER --shots FOLDER
import { createHash } from "node:crypto";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import {
  enterRoom, fail, launchPhone, openApp, probe, settled, startServers, tap, until, waitFor,
  workFolder,
} from "./harness.mjs";

const { values: options } = parseArgs({
  options: { server: { type: "string" }, app: { type: "string" }, shots: { type: "string" } },
});
if (!options.server || !options.app || !options.shots) {
  console.error("usage: node room-by-polls.test.mjs --server PELORA_SERVER --app APP_FOLDER --shots FOLDER");
  process.exit(2);
}
mkdirSync(options.shots, { recursive: true });

// The room sockets the page opens, answered as `hostile` says: refused (null), or opened
// with a welcome and then each frame in turn, one a connection.
const sockets = { hostile: null, opened: 0, closedByPage: 0, refused: 0, slowest: 0 };
function frame(opcode, payload) {
  const length = payload.length;
  const head = length < 126 ? Buffer.from([0x80 | opcode, length])
    : length < 65536 ? Buffer.from([0x80 | opcode, 126, length >> 8, length & 255])
      : Buffer.concat([Buffer.from([0x80 | opcode, 127]),
                       (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(length)); return b; })()]);
  return Buffer.concat([head, payload]);
}
function onUpgrade(req, socket) {
  const next = sockets.hostile && sockets.hostile.shift();
  if (!next) {
    sockets.refused += 1;
    socket.end("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  sockets.opened += 1;
  const accept = createHash("sha1")
    .update(req.headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest("base64");
  socket.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
               `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
  socket.write(frame(1, Buffer.from(JSON.stringify({ type: "welcome", head: 0 }))));
  socket.write(frame(next.opcode, next.payload));
  let closed = false;
  const began = Date.now();
  const close = () => {
    if (closed) return;
    closed = true;
    sockets.closedByPage += 1;
    sockets.slowest = Math.max(sockets.slowest, Date.now() - began);
    socket.destroy();
  };
  // The page's close frame (opcode 8, masked as a client's are), or its end of the connection.
  socket.on("data", (bytes) => { if ((bytes[0] & 0x0f) === 8) close(); });
  socket.on("end", close);
  socket.on("error", () => {});
}

const { work, remove } = workFolder("web-polls");
const servers = await startServers({ server: options.server, appDir: options.app, work, bots: 0,
                                     standIn: true, onUpgrade });
const { browser, context } = await launchPhone();
let status = 0;
let page;
try {
  const opened = await openApp(context, servers.origin);
  page = opened.page;
  const seen = { sockets: 0, polls: 0, fallback: null };
  page.on("websocket", (ws) => { if (ws.url().includes("/room/socket")) seen.sockets += 1; });
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/room/messages") seen.polls += 1;
  });
  page.on("console", (message) => {
    if (message.type() === "warning" && message.text().includes("reading the room by polls")) {
      seen.fallback = message.text();
    }
  });

  await tap(page, "wechatButton");
  await tap(page, "authConfirmBtn");
  await waitFor(page, "Button_role");
  await enterRoom(page);
  // A few openings fail, then the room reads on by polls.
  await until("the fallback to polls", async () => seen.fallback && seen.polls > 0);
  if (seen.sockets < 1) fail("the room never tried its socket");
  await tap(page, "Button_start");
  await until("the count-in to end", async () => {
    const cover = await probe(page, "Panel_cover");
    return cover.found && !cover.visible;
  });
  await tap(page, "Button_catch");
  // The result is a room message: it came by the poll.
  await waitFor(page, "winEffect", (p) => p.visible, 30000);
  await page.screenshot({ path: join(options.shots, "room-by-polls-result.png") });
  console.log(`ok the room by polls (${seen.sockets} socket openings refused, ${seen.polls} polls)`);

  // Out of the room and in again: a new visit tries its socket afresh.
  await tap(page, "Button_no");
  await tap(page, "Button_close");
  // The room slides away before the lobby's cards take a finger where they stand.
  await until("the room to close", async () => !(await probe(page, "Button_start")).visible);
  await settled(page, "Button_role");
  // Both are heartbeats the reader would take as text within its limit: only the frame's
  // kind and its size close them.
  const heartbeat = (padding) => Buffer.from(JSON.stringify({ type: "heartbeat", head: 0, padding }));
  sockets.hostile = [
    { opcode: 2, payload: heartbeat("") },
    { opcode: 1, payload: heartbeat("a".repeat(300 * 1024)) },
  ];
  seen.fallback = null;
  await enterRoom(page);
  await until("the page to close both sockets", async () => sockets.closedByPage >= 2, 20000);
  // At once, for what they sent: a silent socket is given up only after 15 s.
  if (sockets.slowest > 5000) fail(`a hostile socket stayed open ${sockets.slowest} ms`);
  // Each was opened anew after; then the refusals, and the polls again.
  await until("the fallback to polls again", async () => seen.fallback && sockets.refused >= 3, 20000);
  if (opened.errors.some((e) => !/WebSocket/.test(e))) {
    fail(`the page has errors:\n  ${opened.errors.join("\n  ")}`);
  }
  await waitFor(page, "Button_start", (p) => p.visible && p.touchable);
  await page.screenshot({ path: join(options.shots, "room-after-hostile-sockets.png") });
  console.log(`ok the page closed a binary and an oversized frame's sockets (${sockets.opened} opened)`);
} catch (error) {
  console.error(`web room by polls failed: ${error.message}`);
  status = 1;
  if (page) {
    await page.screenshot({ path: join(options.shots, "failed-room-by-polls.png") }).catch(() => {});
  }
} finally {
  await browser.close();
  await servers.stop();
  if (status === 0) remove();
  else console.error(`(the server's log and data stay in ${work})`);
}
process.exit(status);
