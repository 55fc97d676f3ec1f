// The render bench's lobby frame in the browser against the same bench on this machine, a
// benchmark (not a test): the native program and the web build (in Debian's headless
// Chromium) take turns, each reporting the median of its own repetitions, and every round
// prints the web frame time over the native one. Both draw with SDL's software renderer;
// the browser also draws the engine's frame with SDL's WebGL renderer (BM_LobbyEngineWebGl),
// set against the same native frame.
//
//   node bench/web/render_ratio.mjs --native build/default/bench/pelora-bench-render \
//       --web build/web/bench [--rounds 3] [--filter Lobby]
import { spawnSync } from "node:child_process";
import { resolve } from "node:path";
import { parseArgs } from "node:util";
import { launchChromium } from "../../tests/web/harness.mjs";
import { startWebServer } from "../../tests/web/serve.mjs";

const { values } = parseArgs({ options: {
  native: { type: "string" }, web: { type: "string" },
  rounds: { type: "string", default: "3" }, filter: { type: "string", default: "Lobby" },
} });
if (!values.native || !values.web) {
  console.error("usage: node render_ratio.mjs --native PELORA_BENCH_RENDER --web WEB_BENCH_FOLDER " +
                "[--rounds 3] [--filter Lobby]");
  process.exit(2);
}
const args = [`--benchmark_filter=${values.filter}`];
// A bench that ran longer than this has hung.
const LIMIT_MS = 600000;

// The median of each benchmark in a report, in microseconds.
function medians(lines) {
  const found = {};
  for (const line of lines) {
    // The browser's output counts as a terminal, so it comes coloured.
    const m = /^(BM_\w+)\S*_median\s+([\d.]+) us/.exec(line.replace(/\x1b\[[\d;]*m/g, ""));
    if (m) found[m[1]] = Number(m[2]);
  }
  return found;
}

function runNative() {
  const run = spawnSync(resolve(values.native), args, { encoding: "utf8", timeout: LIMIT_MS });
  if (run.status !== 0) throw new Error(`the native bench failed:\n${run.stdout}${run.stderr}`);
  return medians(run.stdout.split("\n"));
}

async function runWeb(origin) {
  // One CSS pixel a device pixel, so the canvas is the bench's 750 x 1334 output.
  const { browser, context } = await launchChromium({
    viewport: { width: 800, height: 1400 }, deviceScaleFactor: 1,
  });
  try {
    const page = await context.newPage();
    await page.goto(`${origin}/app/index.html?${args.map(encodeURIComponent).join("&")}`);
    await page.waitForFunction(() => window.bench && window.bench.done, null,
                               { timeout: LIMIT_MS, polling: 500 });
    const bench = await page.evaluate(() => window.bench);
    if (bench.failed) throw new Error(`the web bench stopped: ${bench.failed}`);
    return medians(bench.lines);
  } finally {
    await browser.close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The bench's own page and files, cross-origin isolated for its threads; no app server.
const web = await startWebServer({ appDir: resolve(values.web), upstream: "http://127.0.0.1:9" });
const ratios = {};
try {
  for (let round = 1; round <= Number(values.rounds); round += 1) {
    const native = runNative();
    const inBrowser = await runWeb(web.url);
    for (const name of Object.keys(native)) {
      if (!(name in inBrowser)) throw new Error(`${name} did not run in the browser`);
    }
    for (const name of Object.keys(inBrowser)) {
      // The browser's own renderers stand against the native software one.
      const against = name.replace(/WebGl$/, "");
      if (!(against in native)) continue;
      const ratio = inBrowser[name] / native[against];
      (ratios[name] = ratios[name] || []).push(ratio);
      console.log(`round ${round}: ${name}: web ${inBrowser[name]} us, native ${native[against]} us,` +
                  ` web / native ${ratio.toFixed(2)}`);
    }
  }
} finally {
  await web.close();
}
for (const [name, list] of Object.entries(ratios)) {
  console.log(`${name}, web / native over ${list.length} rounds: ` +
              `${list.map((r) => r.toFixed(2)).join(", ")}; median ${median(list).toFixed(2)}`);
}
