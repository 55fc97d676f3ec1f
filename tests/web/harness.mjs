// What the browser tests share: the demo server and the page's server on loopback, Debian's
// Chromium as a phone, and the page's test hook (window.pelora) to find widgets by name.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, openSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { startWebServer } from "./serve.mjs";

export const PHONE = { width: 390, height: 844, deviceScaleFactor: 3 };

function fail(why) {
  throw new Error(why);
}

// The time every wait is given at most, in milliseconds.
export const LIMIT = 20000;

async function until(what, check, limit = LIMIT) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Starts pelora-server (win rate 1, some simulated players) and, when it serves no web
// root of its own or `standIn` asks for it, the stand-in in serve.mjs before it (which
// offers no room socket, or hands upgrades to `onUpgrade`). Resolves to { origin, api,
// stop(), log }.
export async function startServers({ server, appDir, work, bots = 2, standIn = false, onUpgrade }) {
  const log = join(work, "server.log");
  const help = spawnSync(server, ["--help"], { encoding: "utf8" }).stdout || "";
  const ownWebRoot = help.includes("--web-root") && !standIn;
  const args = ["--port", "0", "--bind", "127.0.0.1", "--data-dir", join(work, "server"),
                "--win-rate", "1", "--bots", String(bots), "--exit-after-idle", "300"];
  if (ownWebRoot) args.push("--web-root", appDir);
  const out = openSync(log, "w");
  const child = spawn(server, args, { stdio: ["ignore", out, out] });
  const address = await until("pelora-server to listen", () => {
    if (child.exitCode !== null) fail(`pelora-server ended: ${readFileSync(log, "utf8")}`);
    const first = readFileSync(log, "utf8").split("\n")[0];
    return first.startsWith("listening on ") ? first.slice("listening on ".length).trim() : null;
  }, 10000);
  const web = ownWebRoot ? null : await startWebServer({ appDir, upstream: address, onUpgrade });
  return {
    origin: web ? web.url : address,
    api: address,
    log,
    stop: async () => {
      if (web) await web.close();
      child.kill("SIGTERM");
    },
  };
}

export function workFolder(name) {
  const work = mkdtempSync(join(tmpdir(), `pelora-${name}-`));
  mkdirSync(join(work, "server"));
  return { work, remove: () => rmSync(work, { recursive: true, force: true }) };
}

// Debian's Chromium, headless, its WebGL on SwiftShader (there is no GPU), with one context
// of `contextOptions`.
export async function launchChromium(contextOptions) {
  const args = ["--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--ignore-gpu-blocklist"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args });
  const context = await browser.newContext(contextOptions);
  return { browser, context };
}

// Chromium as a phone: 390 x 844 CSS pixels at 3 device pixels each, touch, mobile.
export function launchPhone() {
  return launchChromium({
    viewport: { width: PHONE.width, height: PHONE.height },
    deviceScaleFactor: PHONE.deviceScaleFactor,
    isMobile: true,
    hasTouch: true,
  });
}

// One page of the app with its console watched; `errors` collects what went wrong.
export async function openApp(context, origin) {
  const page = await context.newPage();
  const errors = [];
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    // The start-up asks the server for an update pack's version file; a server with no
    // pack published answers 404, which the browser logs as an error of its own.
    const where = message.location().url || "";
    if (/\/update\/(android|ios)\/version\.json$/.test(where)) return;
    errors.push(`${message.text()} (${where})`);
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(`${origin}/app/?pelora-test`);
  await started(page);
  return { page, errors };
}

// Once the page's program runs; a page reloaded starts over.
export function started(page) {
  return until("the app to start", () =>
    page.evaluate(() => !!(window.pelora && window.pelora.running())).catch(() => false), 60000);
}

export const probe = (page, name, index = 0) =>
  page.evaluate(([n, i]) => window.pelora.probe(n, i), [name, index]);

// Waits until the widget `name` reads as `check` wants; resolves to its probe.
export function waitFor(page, name, check = (p) => p.visible, limit = LIMIT) {
  return until(`${name}`, async () => {
    const p = await probe(page, name);
    return p.found && check(p) ? p : null;
  }, limit);
}

// The widget once it can take a finger and stands still (a screen sliding in moves it),
// with nothing laid over it that takes fingers first.
export async function settled(page, name, limit = LIMIT) {
  let last = null;
  return until(`${name} to settle`, async () => {
    const p = await probe(page, name);
    // The native loading view takes every finger while it shows.
    const loading = await probe(page, "loadingViewRoot");
    const ready = p.found && p.visible && p.touchable && !(loading.found && loading.visible);
    const same = ready && last && JSON.stringify(last.rect) === JSON.stringify(p.rect);
    last = ready ? p : null;
    if (!same) await new Promise((r) => setTimeout(r, 150));
    return same ? p : null;
  }, limit);
}

// A finger on the widget's centre, once it can take one.
export async function tap(page, name, limit = LIMIT) {
  const p = await settled(page, name, limit);
  await page.touchscreen.tap(p.rect.x + p.rect.width / 2, p.rect.y + p.rect.height / 2);
  return p;
}

// Taps `name` until `outcome` shows: a screen still closing over the widget takes the first
// finger. A few tries at most, each waiting long enough that an outcome a loaded machine
// shows late is not taken for a missed finger.
export async function tapUntil(page, name, outcome, check = (p) => p.visible) {
  for (let attempt = 1; ; attempt += 1) {
    await tap(page, name);
    try {
      return await waitFor(page, outcome, check, 15000);
    } catch (error) {
      if (attempt >= 3) throw error;
    }
  }
}

// A finger held on the widget for `ms` (a direction button steering the claw).
export async function hold(page, name, ms) {
  const p = await settled(page, name);
  const x = p.rect.x + p.rect.width / 2;
  const y = p.rect.y + p.rect.height / 2;
  const cdp = await page.context().newCDPSession(page);
  const point = [{ x, y, id: 1 }];
  await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: point });
  await page.waitForTimeout(ms);
  await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await cdp.detach();
}

// The card at the top of the right column: the bunny, whose machine is free.
async function bunnyCard(page) {
  return until("the lobby's cards", async () => {
    const cards = [];
    for (let i = 1; i <= 16; i += 1) {
      const card = await probe(page, "Panel_temple", i);
      if (!card.found) break;
      if (card.visible && card.touchable) cards.push(card);
    }
    if (cards.length < 2) return null;
    const top = Math.min(...cards.map((c) => c.rect.y));
    const firstRow = cards.filter((c) => c.rect.y < top + 10);
    return firstRow.reduce((right, c) => (c.rect.x > right.rect.x ? c : right));
  });
}

// Into the bunny's room from the lobby; a screen still closing takes the first finger.
export async function enterRoom(page) {
  for (let attempt = 1; ; attempt += 1) {
    const card = await bunnyCard(page);
    await page.touchscreen.tap(card.rect.x + card.rect.width / 2, card.rect.y + card.rect.height / 2);
    try {
      return await waitFor(page, "Button_start", (p) => p.visible && p.touchable, 6000);
    } catch (error) {
      if (attempt >= 3) throw error;
    }
  }
}

export { until, fail };
