// Pelora in a phone's browser: the journey by touch against the demo server (every round
// won), then what the page itself must get right. Each step saves a shot into the shots
// folder; the run stops at the first step that fails and says which.
//
//   node phone.test.mjs --server PELORA_SERVER --app APP_FOLDER --shots FOLDER
import { mkdirSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import {
  enterRoom, fail, hold, launchPhone, openApp, probe, started, startServers, tap, tapUntil,
  until, waitFor, workFolder,
} from "./harness.mjs";

const { values: options } = parseArgs({
  options: { server: { type: "string" }, app: { type: "string" }, shots: { type: "string" } },
});
if (!options.server || !options.app || !options.shots) {
  console.error("usage: node phone.test.mjs --server PELORA_SERVER --app APP_FOLDER --shots FOLDER");
  process.exit(2);
}
mkdirSync(options.shots, { recursive: true });
// Shots of an earlier run would pass for this one's.
for (const name of readdirSync(options.shots)) {
  if (/^(\d\d-|failed-).*\.png$/.test(name)) rmSync(join(options.shots, name));
}

let shotNumber = 0;
async function shot(page, name) {
  shotNumber += 1;
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(options.shots, `${String(shotNumber).padStart(2, "0")}-${name}.png`) });
}

let current = "start";
async function step(name, body) {
  current = name;
  await body();
  console.log(`ok ${name}`);
}

// The coin balance as the user centre shows it.
const balance = async (page) => (await waitFor(page, "CryScore", (p) => p.visible && p.text)).text;

async function postForm(url, fields) {
  const reply = await fetch(url, { method: "POST", body: new URLSearchParams(fields),
                                   signal: AbortSignal.timeout(10000) });
  return reply.json();
}

// A guest's token, for reading the room's log as another player would.
async function guestToken(api) {
  const answer = await postForm(`${api}/genUser.json`,
                                { requestData: "{'clientVersion':100,'platform':'android'}" });
  const token = answer.userToken && answer.userToken.tokenValue;
  if (!answer.success || !token) fail(`the guest sign-up was refused: ${JSON.stringify(answer)}`);
  return token;
}

const { work, remove } = workFolder("web-phone");
const servers = await startServers({ server: options.server, appDir: options.app, work });
const { browser, context } = await launchPhone();
let status = 0;
let page;
try {
  const opened = await openApp(context, servers.origin);
  page = opened.page;
  const { errors } = opened;
  // What the room came by: the page's room sockets with the kinds of frame each brought, the
  // long polls it sent, and what the app logged (its log lines are the console's warnings).
  const room = { sockets: [], polls: 0, warnings: [] };
  page.on("websocket", (ws) => {
    if (!ws.url().includes("/room/socket")) return;
    const frames = {};
    room.sockets.push({ url: ws.url(), frames });
    ws.on("framereceived", ({ payload }) => {
      let type = "unreadable";
      try { type = JSON.parse(String(payload)).type; } catch (e) { /* counted as unreadable */ }
      frames[type] = (frames[type] || 0) + 1;
    });
  });
  // The page asks for the whole font only once it is needed, so never before the sign-in.
  let fontFetches = 0;
  page.on("request", (request) => {
    const path = new URL(request.url()).pathname;
    if (path === "/room/messages") room.polls += 1;
    if (path.endsWith(".otf")) fontFetches += 1;
  });
  page.on("console", (message) => {
    if (message.type() === "warning") room.warnings.push(message.text());
  });

  await step("first-start", async () => {
    await waitFor(page, "wechatButton");
    await shot(page, "first-start");
    if (fontFetches) fail("the whole font was fetched before the sign-in needed it");
  });
  await step("wechat-sign-in", async () => {
    await tap(page, "wechatButton");
    await waitFor(page, "authConfirmBtn");
    await shot(page, "wechat-sign-in");
    await tap(page, "authConfirmBtn");
  });
  await step("lobby", async () => {
    await waitFor(page, "Button_role");
    await shot(page, "lobby");
  });
  await step("room", async () => {
    await enterRoom(page);
    await shot(page, "room");
  });
  await step("paid-round", async () => {
    await tap(page, "Button_start");
    // The buttons steer once the count-in's cover is gone.
    await waitFor(page, "Button_right", (p) => p.visible && p.touchable);
    await until("the count-in to end", async () => !(await probe(page, "Panel_cover")).visible);
    const commands = async () => (await page.evaluate(() => window.pelora.trace()))
      .filter((l) => l.kind === "request" && l.endpoint === "dollCommand.json").length;
    await hold(page, "Button_right", 600);
    await hold(page, "Button_up", 400);
    await until("the claw commands on the wire", async () => (await commands()) >= 2);
    await shot(page, "paid-round");
    await tap(page, "Button_catch");
  });
  await step("result-card", async () => {
    await waitFor(page, "winEffect", (p) => p.visible, 30000);
    await shot(page, "result-card");
  });
  await step("room-over-its-socket", async () => {
    // The round's start and result came as room messages over the page's WebSocket, the
    // claw as its state frames, and the room was never read by polls.
    const frames = {};
    for (const socket of room.sockets) {
      for (const [type, n] of Object.entries(socket.frames)) frames[type] = (frames[type] || 0) + n;
    }
    if (!room.sockets.length) fail("the room opened no socket");
    if (!(frames.welcome >= 1 && frames.message >= 1 && frames.state >= 1)) {
      fail(`the room's socket brought ${JSON.stringify(frames)}`);
    }
    if (room.polls) fail(`the room was read by ${room.polls} long polls`);
    const fallback = room.warnings.find((w) => w.includes("reading the room by polls"));
    if (fallback) fail(`the room fell back to polls: ${fallback}`);
    console.log(`  the room's socket brought ${JSON.stringify(frames)}`);
  });
  await step("chat-through-the-html-input", async () => {
    await tap(page, "Button_no");
    await tapUntil(page, "Button_chat", "Button_start");
    await tap(page, "Button_chat");
    const input = page.locator("#pelora-text");
    await input.waitFor({ state: "visible", timeout: 10000 });
    await input.tap();
    await page.keyboard.type("你好 Pelora");
    await shot(page, "chat-typing");
    await page.keyboard.press("Enter");
    await input.waitFor({ state: "hidden", timeout: 10000 });
    await until("the message in the room's chat", async () => {
      const lines = await page.evaluate(() => window.pelora.trace());
      return lines.some((l) => l.kind === "deliver" && JSON.stringify(l).includes("你好 Pelora"));
    });
    // And in the server's room log, as another player reads it.
    const lines = await page.evaluate(() => window.pelora.trace());
    const joined = lines.find((l) => l.kind === "request" && l.endpoint === "queryMachine.json");
    const machineId = /machineId':'(\d+)'/.exec(joined ? joined.body : "")?.[1];
    if (!machineId) fail("the trace names no machine the player joined");
    const reader = await guestToken(servers.api);
    await until("the chat in the server's room log", async () => {
      const reply = await postForm(`${servers.api}/room/messages`,
                                   { machineId, userToken: reader, after: "0", wait: "0" });
      return (reply.messages || []).some((m) => m.message && m.message.messageType === "PLAYER_CHAT" &&
                                                m.message.chatText === "你好 Pelora");
    });
    await shot(page, "chat-sent");
  });

  await step("back-to-lobby", async () => {
    await tap(page, "Button_close");
    await waitFor(page, "Button_role");
  });
  await step("coin-shop", async () => {
    await tap(page, "Button_role");
    await tap(page, "CryImg");
    await shot(page, "coin-shop");
  });
  await step("pay-sheet", async () => {
    // The shop's rows span the sheet, the lobby's cards beneath it half the screen; the
    // fourth row is the first ordinary pack (60 coins). The sheet slides in: a finger on
    // it before it stands still may miss, so the row is tapped until its order shows.
    const fourthRow = async () => {
      const rows = [];
      for (let i = 1; i <= 40; i += 1) {
        const row = await probe(page, "Panel_temple", i);
        if (!row.found) break;
        if (row.visible && row.touchable && row.rect.width > 250) rows.push(row);
      }
      return rows.length >= 4 ? rows[3] : null;
    };
    for (let attempt = 1; ; attempt += 1) {
      let last = null;
      const pack = await until("the shop's packs to stand still", async () => {
        const row = await fourthRow();
        const still = row && last && JSON.stringify(row.rect) === JSON.stringify(last.rect);
        last = row;
        if (!still) await new Promise((r) => setTimeout(r, 150));
        return still ? row : null;
      });
      await page.touchscreen.tap(pack.rect.x + pack.rect.width / 2, pack.rect.y + pack.rect.height / 2);
      try {
        // Long enough that a confirmation a loaded machine draws late is not taken for a
        // missed finger: a second tap then would land on whatever the sheet left beneath.
        await waitFor(page, "Button_ok", (p) => p.visible && p.touchable, 15000);
        break;
      } catch (error) {
        if (attempt >= 3) throw error;
      }
    }
    await tap(page, "Button_ok");
    await waitFor(page, "paySheetPay");
    await shot(page, "pay-sheet");
  });
  await step("purchase", async () => {
    await tap(page, "paySheetPay");
    await until("the pay sheet to close", async () => !(await probe(page, "paySheetPay")).visible);
    await shot(page, "purchase");
  });
  await step("my-catches", async () => {
    await tap(page, "Button_close");
    await tapUntil(page, "GetButton", "buy_text");
    await shot(page, "my-catches");
  });

  await step("reload-keeps-the-player", async () => {
    await tap(page, "backBtn");
    const coins = await balance(page);
    const fetchesBefore = fontFetches;
    await page.goto(`${servers.origin}/app/?pelora-test`);
    await started(page);
    await waitFor(page, "Button_role", (p) => p.visible, 30000);
    if ((await probe(page, "wechatButton")).visible) fail("the sign-in shows again after a reload");
    // A signed-in player sees the lobby at once, before touching anything: its text asks
    // for the whole font.
    await until("the whole font for the lobby", async () => fontFetches > fetchesBefore);
    await tap(page, "Button_role");
    const after = await balance(page);
    if (after !== coins) fail(`the balance was ${coins} before the reload and is ${after} after it`);
    await shot(page, "after-reload");
    await tap(page, "closeButton");
    await waitFor(page, "Button_role", (p) => p.visible && p.touchable);
  });

  await step("hidden-page-draws-nothing", async () => {
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    const before = await page.evaluate(() => window.pelora.frames());
    await page.waitForTimeout(1500);
    const after = await page.evaluate(() => window.pelora.frames());
    if (after !== before) fail(`a hidden page drew ${after - before} frames`);
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await until("frames again once shown", async () =>
      (await page.evaluate(() => window.pelora.frames())) > after);
  });

  await step("no-console-errors", async () => {
    if (errors.length) fail(`the console has errors:\n  ${errors.join("\n  ")}`);
  });
} catch (error) {
  console.error(`web phone: step ${current} failed: ${error.message}`);
  status = 1;
  if (page) {
    await page.screenshot({ path: join(options.shots, `failed-${current}.png`) }).catch(() => {});
  }
} finally {
  await browser.close();
  await servers.stop();
  if (status === 0) remove();
  else console.error(`(the server's log and data stay in ${work})`);
}
process.exit(status);
