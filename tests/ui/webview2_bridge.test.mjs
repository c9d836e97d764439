// The bridge script that the Windows host adds to every document (src/framework/webview2/bridge_script.hpp), run
// in Chromium, the engine WebView2 is built on, over a stand-in for `window.chrome.webview`: what WebView2 itself
// cannot be run for here. The host's side of the messages is tested under Wine (tests/webview2).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";

const header = readFileSync(new URL("../../src/framework/webview2/bridge_script.hpp", import.meta.url), "utf8");
const BRIDGE = header.slice(header.indexOf('LR"js(') + 6, header.indexOf(')js"'));
const ORIGIN = "https://app.quorvex.invalid";

// What WebView2 gives a document: postMessage to the host, and the host's messages as "message" events.
const STAND_IN = `(() => {
  const listeners = [];
  window.__posted = [];
  window.__answer = (data) => listeners.forEach((listener) => listener({ data }));
  window.chrome = { webview: {
    postMessage: (message) => window.__posted.push(message),
    addEventListener: (kind, listener) => kind === "message" && listeners.push(listener),
  } };
})();`;

let browser;
before(async () => {
  browser = await chromium.launch({ executablePath: process.env.QUORVEX_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
});
after(async () => browser?.close());

async function openPage(body = "<!doctype html><title>t</title>") {
  const page = await browser.newPage();
  await page.route(`${ORIGIN}/**`, (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: route.request().url().endsWith("/frame.html") ? "<!doctype html>" : body }),
  );
  await page.addInitScript(STAND_IN);
  await page.addInitScript(BRIDGE);
  await page.goto(`${ORIGIN}/index.html`);
  return page;
}

test("a call posts its number, command and arguments, and the answer with that number settles it", async () => {
  const page = await openPage();
  const outcome = await page.evaluate(async () => {
    const invoke = window.__QUORVEX_INTERNALS__.invoke;
    const first = invoke("overview", { refresh: true });
    const second = invoke("progress").catch((reason) => ({ rejected: reason }));
    const posted = window.__posted.map((text) => JSON.parse(text));
    // Answers in any order; a stray or malformed one changes nothing.
    window.__answer({ id: 99, answer: "rnull" });
    window.__answer("rnull");
    window.__answer({ id: posted[1].id, answer: "eEs läuft schon eine Installation oder Deinstallation." });
    window.__answer({ id: posted[0].id, answer: 'r{"apps":[]}' });
    return { posted, first: await first, second: await second };
  });
  assert.deepEqual(outcome.posted, [
    { id: 1, command: "overview", args: { refresh: true } },
    { id: 2, command: "progress", args: {} },
  ]);
  assert.deepEqual(outcome.first, { apps: [] });
  // The rejection is the plain text, no Error object around it.
  assert.deepEqual(outcome.second, { rejected: "Es läuft schon eine Installation oder Deinstallation." });
  await page.close();
});

test("the page cannot replace or change the bridge, and a frame gets none", async () => {
  const page = await openPage(`<!doctype html><iframe src="${ORIGIN}/frame.html"></iframe>`);
  const facts = await page.evaluate(() => {
    "use strict";
    const bridge = window.__QUORVEX_INTERNALS__;
    const attempts = [
      () => { window.__QUORVEX_INTERNALS__ = {}; },
      () => { bridge.invoke = () => 1; },
      () => { delete window.__QUORVEX_INTERNALS__; },
    ].map((attempt) => { try { attempt(); return "done"; } catch { return "refused"; } });
    return { attempts, same: window.__QUORVEX_INTERNALS__ === bridge, frozen: Object.isFrozen(bridge) };
  });
  assert.deepEqual(facts, { attempts: ["refused", "refused", "refused"], same: true, frozen: true });
  const frame = page.frames().find((each) => each.url().endsWith("/frame.html"));
  assert.ok(frame);
  assert.equal(await frame.evaluate(() => typeof window.__QUORVEX_INTERNALS__), "undefined");
  await page.close();
});
