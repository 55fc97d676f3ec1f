// Pelora in a phone's browser before a server that offers no room socket (the page served
// through the stand-in, which passes no sockets on): the room falls back to the long poll
// and a round plays to its result as over the socket.
//
//   node room-by-polls.test.mjs --server PELORA_SERVER --app APP_FOLDER --shots FOLDER
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import {
  enterRoom, fail, launchPhone, openApp, probe, startServers, tap, until, waitFor, workFolder,
} from "./harness.mjs";

const { values: options } = parseArgs({
  options: { server: { type: "string" }, app: { type: "string" }, shots: { type: "string" } },
});
if (!options.server || !options.app || !options.shots) {
  console.error("usage: node room-by-polls.test.mjs --server PELORA_SERVER --app APP_FOLDER --shots FOLDER");
  process.exit(2);
}
mkdirSync(options.shots, { recursive: true });

const { work, remove } = workFolder("web-polls");
const servers = await startServers({ server: options.server, appDir: options.app, work, bots: 0,
                                     standIn: true });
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
