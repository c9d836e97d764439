// Page measurements in Debian's Chromium, run by hand:
//   bash scripts/ui-assets.sh build/ui-assets && node bench/ui/page_bench.mjs build/ui-assets
// 1. Time from the overview's answer to the list built (the script's part) and to the first frame painted with
//    it, for 200 apps beside 1 app, each the median of several page loads in one run (ROUNDS, default 9).
// 2. DOM mutations during 10 s of progress polling (real timers, an answer that changes every poll, and one that
//    stays the same), with the elements they touched.
import { readFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const assets = process.argv[2];
if (!assets) {
  console.error("usage: node bench/ui/page_bench.mjs ASSETS_DIR");
  process.exit(2);
}
const ORIGIN = "https://quorvex.localhost";
const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; connect-src ipc: http://ipc.localhost";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
const ROUNDS = Number(process.env.ROUNDS ?? 9);

function app(index) {
  return {
    id: `app${index}`,
    name: `App Nummer${index}`,
    description: "Eine Beschreibung, wie sie im Katalog steht, mit ein paar Wörtern mehr.",
    version: "1.2.3",
    publishedAt: "2026-12-01",
    notes: "Erste Zeile.\nZweite Zeile.",
    size: 52428800 + index,
    installed: index % 3 === 0 ? "1.2.0" : null,
    running: false,
    canUninstall: index % 3 === 0,
    status: index % 3 === 0 ? "update" : "notInstalled",
  };
}

function overview(count) {
  return {
    channel: "stable", online: true, warning: null, restricted: false, busy: false,
    apps: Array.from({ length: count }, (_, index) => app(index)),
    ownVersion: "0.3.0", selfUpdate: null, notice: null,
  };
}

// In the page: the scripted bridge notes when the overview answer arrives and when the first frame after the
// list has been drawn is painted (a frame callback, then a task after it).
function pageScript() {
  window.__bench = { answered: 0, built: 0, painted: 0, mutations: [] };
  window.__QUORVEX_INTERNALS__ = {
    invoke(command, args) {
      return window.__bridge(command, args).then((value) => {
        if (command === "overview" && !window.__bench.answered) {
          window.__bench.answered = performance.now();
          const observer = new MutationObserver(() => {
            observer.disconnect();
            window.__bench.built = performance.now();
            requestAnimationFrame(() => setTimeout(() => (window.__bench.painted = performance.now()), 0));
          });
          observer.observe(document.getElementById("apps"), { childList: true });
        }
        return value;
      });
    },
  };
}

async function newPage(browser, handler) {
  const context = await browser.newContext({ viewport: { width: 1120, height: 820 }, locale: "de-DE", reducedMotion: "reduce" });
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const file = path.join(assets, path.normalize(url.pathname));
    return route.fulfill({
      status: 200,
      headers: { "Content-Type": TYPES[path.extname(file)] ?? "text/plain", "Content-Security-Policy": CSP },
      body: readFileSync(file),
    });
  });
  await context.exposeFunction("__bridge", handler);
  await context.addInitScript(pageScript);
  const page = await context.newPage();
  return { context, page };
}

async function timeToPaintedList(browser, count) {
  const { context, page } = await newPage(browser, (command) => (command === "overview" ? overview(count) : null));
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForFunction(() => window.__bench.painted > 0);
  const { answered, built, painted } = await page.evaluate(() => window.__bench);
  await context.close();
  return { built: built - answered, painted: painted - answered };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function mutationsWhilePolling(browser, changing) {
  let done = 0;
  let polls = 0;
  const install = new Promise(() => {});
  const { context, page } = await newPage(browser, (command) => {
    if (command === "overview") return overview(200);
    if (command === "install_app") return install;
    if (command === "progress") {
      polls += 1;
      if (changing) done = Math.min(done + 262144, 524288000);
      return { id: "app1", phase: changing ? "download" : "install", done, total: 524288000 };
    }
    return null;
  });
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForFunction(() => document.querySelectorAll("#apps > li").length === 200);
  await page.locator("#apps > li:nth-child(2) .actions button").click();
  await page.waitForFunction(() => document.getElementById("progress-text")?.textContent !== "");
  const pollsBefore = polls;
  await page.evaluate(() => {
    const describe = (node) => (node.nodeType === 1 ? (node.id ? `#${node.id}` : node.tagName.toLowerCase()) : "#text");
    window.__observer = new MutationObserver((records) => {
      for (const record of records) window.__bench.mutations.push(`${record.type} ${describe(record.target)}`);
    });
    window.__observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await new Promise((resolve) => setTimeout(resolve, 10000));
  const mutations = await page.evaluate(() => window.__bench.mutations);
  await context.close();
  const targets = {};
  for (const entry of mutations) targets[entry] = (targets[entry] ?? 0) + 1;
  return { polls: polls - pollsBefore, total: mutations.length, targets };
}

const browser = await chromium.launch({
  executablePath: process.env.QUORVEX_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--disable-quic"],
});
try {
  const runs = { one: [], many: [] };
  for (let round = 0; round < ROUNDS; round += 1) {
    runs.one.push(await timeToPaintedList(browser, 1));
    runs.many.push(await timeToPaintedList(browser, 200));
  }
  for (const key of ["built", "painted"]) {
    const [one, many] = [runs.one, runs.many].map((list) => median(list.map((entry) => entry[key])));
    console.log(
      `list ${key}, median of ${ROUNDS}: 1 app ${one.toFixed(1)} ms, 200 apps ${many.toFixed(1)} ms (ratio ${(many / one).toFixed(1)})`,
    );
  }
  for (const changing of [true, false]) {
    const result = await mutationsWhilePolling(browser, changing);
    console.log(`10 s of polling (${changing ? "download advancing" : "install phase"}): ${result.polls} polls, ${result.total} mutations`, result.targets);
  }
} finally {
  await browser.close();
}
