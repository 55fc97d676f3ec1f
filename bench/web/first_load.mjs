// First-load figures of the web app, a benchmark (not a test): bytes transferred up to the
// login screen (compressed as served, split by kind) and the time from navigation to the
// login screen drawn, over cold loads (a fresh browser profile each, so nothing is cached).
//
//   node bench/web/first_load.mjs --server PELORA_SERVER --app APP_FOLDER [--runs 3]
import { parseArgs } from "node:util";
import {
  launchPhone, probe, started, startServers, until, workFolder,
} from "../../tests/web/harness.mjs";

const { values } = parseArgs({ options: {
  server: { type: "string" }, app: { type: "string" }, runs: { type: "string", default: "3" },
} });
if (!values.server || !values.app) {
  console.error("usage: node first_load.mjs --server PELORA_SERVER --app APP_FOLDER [--runs 3]");
  process.exit(2);
}

const kindOf = (url) => {
  const path = new URL(url).pathname;
  if (path.endsWith(".wasm")) return "wasm";
  if (path.endsWith(".worker.js")) return "worker js";
  if (path.endsWith(".js")) return "js";
  if (path.endsWith(".data")) return "data (pictures, sounds, layouts, first font, catalogue)";
  if (path.endsWith(".otf")) return "the whole font";
  if (path.startsWith("/app/")) return "html";
  if (path.startsWith("/pictures") || /\.(png|jpg)$/.test(path)) return "pictures";
  return "api replies";
};

const { work, remove } = workFolder("web-bench");
const servers = await startServers({ server: values.server, appDir: values.app, work, bots: 0 });
const times = [];
let split = null;
try {
  for (let run = 0; run < Number(values.runs); run += 1) {
    const { browser, context } = await launchPhone();
    try {
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send("Network.enable");
      await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
      const urls = new Map();
      const bytes = {};
      cdp.on("Network.requestWillBeSent", (e) => urls.set(e.requestId, e.request.url));
      cdp.on("Network.loadingFinished", (e) => {
        const url = urls.get(e.requestId);
        if (!url || url.startsWith("data:")) return;
        const kind = kindOf(url);
        bytes[kind] = (bytes[kind] || 0) + e.encodedDataLength;
      });
      const begun = Date.now();
      await page.goto(`${servers.origin}/app/?pelora-test`);
      await started(page);
      await until("the login screen", async () => {
        const button = await probe(page, "wechatButton");
        return button.found && button.visible && (await page.evaluate(() => window.pelora.frames())) > 0;
      }, 60000);
      times.push(Date.now() - begun);
      if (!split) split = bytes;
    } finally {
      await browser.close();
    }
  }
} finally {
  await servers.stop();
  remove();
}

times.sort((a, b) => a - b);
const total = Object.values(split).reduce((a, b) => a + b, 0);
console.log("first load up to the login screen, bytes transferred (compressed):");
for (const [kind, n] of Object.entries(split).sort((a, b) => b[1] - a[1])) {
  console.log(`  ${(n / 1e6).toFixed(2).padStart(6)} MB  ${kind}`);
}
console.log(`  ${(total / 1e6).toFixed(2).padStart(6)} MB  in all`);
console.log(`navigation to the login screen drawn, ${times.length} cold loads: ` +
            `${times.map((t) => (t / 1000).toFixed(2)).join(", ")} s; ` +
            `median ${(times[Math.floor(times.length / 2)] / 1000).toFixed(2)} s`);
