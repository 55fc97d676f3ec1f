// Opens Pelora in a Chromium window the size of a phone (390 x 844 CSS pixels at 3 device
// pixels each, touch, mobile), as `scripts/run --web` does on a machine with a display. It
// ends when the window is closed. --shot saves a picture of the page once the app draws.
//
//   node open-phone.mjs --url http://127.0.0.1:PORT/app/ [--shot FILE]
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";
import { PHONE } from "./harness.mjs";

const { values: options } = parseArgs({
  options: { url: { type: "string" }, shot: { type: "string" } },
});
if (!options.url) {
  console.error("usage: node open-phone.mjs --url ADDRESS [--shot FILE]");
  process.exit(2);
}

const browser = await chromium.launch({
  executablePath: process.env.PELORA_CHROMIUM || "/usr/bin/chromium",
  headless: false,
  // A window a little larger than the phone's screen, for the browser's own bar.
  args: [`--window-size=${PHONE.width + 20},${PHONE.height + 120}`],
});
const context = await browser.newContext({
  viewport: { width: PHONE.width, height: PHONE.height },
  deviceScaleFactor: PHONE.deviceScaleFactor,
  isMobile: true,
  hasTouch: true,
});
const page = await context.newPage();
browser.on("disconnected", () => process.exit(0));
page.on("close", () => browser.close().finally(() => process.exit(0)));
await page.goto(options.url);
if (options.shot) {
  // The canvas is drawn once the program runs its frames; a few seconds is plenty on loopback.
  await page.waitForFunction(() => {
    const canvas = document.querySelector("canvas");
    return canvas && canvas.width > 0;
  }, null, { timeout: 60000 });
  await page.waitForTimeout(3000);
  await page.screenshot({ path: options.shot });
  console.log(`shot saved to ${options.shot}`);
}
