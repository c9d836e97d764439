// Opens the launcher's page in Debian's Chromium, served with its content security policy, with a scripted
// stand-in for the native bridge, a fixed clock, locale and time zone.
import { after, before } from "node:test";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

export const ASSETS = process.env.QUORVEX_UI_DIR;
export const ARTIFACTS = process.env.QUORVEX_UI_ARTIFACTS;
if (!ASSETS) throw new Error("QUORVEX_UI_DIR must name the folder made by scripts/ui-assets.sh");

export const ORIGIN = "https://quorvex.localhost";
export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; connect-src ipc: http://ipc.localhost";
// 14 December 2026, 09:05 in Berlin: the page's own clock in every test.
export const START = new Date("2026-12-14T08:05:00Z").getTime();

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

let browser;

export function useBrowser() {
  before(async () => {
    browser = await chromium.launch({
      executablePath: process.env.QUORVEX_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        "--disable-quic",
      ],
    });
  });
  after(async () => {
    await browser?.close();
  });
}

// The scripted native side. Handlers take the arguments and return the JSON value (or a promise of it), or throw
// the German text as a string to reject. A handler's pending promise counts as held, so that `settle` knows which
// calls are meant to stay open.
export class Bridge {
  constructor(handlers = {}) {
    this.handlers = { progress: () => null, ...handlers };
    this.calls = [];
    this.held = 0;
  }

  on(command, handler) {
    this.handlers[command] = handler;
  }

  callsOf(command) {
    return this.calls.filter((call) => call.command === command);
  }

  async handle(command, args, at) {
    this.calls.push({ command, args, at });
    const handler = this.handlers[command];
    if (!handler) return { ok: false, error: `Unbekannter Befehl ${command}` };
    try {
      let value = handler(args);
      if (value && typeof value.then === "function") {
        this.held += 1;
        try {
          value = await value;
        } finally {
          this.held -= 1;
        }
      }
      return { ok: true, value: value ?? null };
    } catch (error) {
      return { ok: false, error: typeof error === "string" ? error : String(error?.message ?? error) };
    }
  }
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function bridgeScript() {
  let inflight = 0;
  Object.defineProperty(window, "__quorvexInflight", { get: () => inflight });
  window.__QUORVEX_INTERNALS__ = {
    invoke(command, args) {
      inflight += 1;
      return window
        .__quorvexBridge(command, args ?? null, Date.now())
        .then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error)))
        .finally(() => {
          inflight -= 1;
        });
    },
  };
}

export async function openPage(options = {}) {
  const {
    bridge = new Bridge(),
    width = 1120,
    height = 820,
    colorScheme = "light",
    reducedMotion = "no-preference",
    timezoneId = "Europe/Berlin",
    theme,
  } = options;
  const context = await browser.newContext({
    viewport: { width, height },
    locale: "de-DE",
    timezoneId,
    colorScheme,
    reducedMotion,
    serviceWorkers: "block",
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  const requests = [];
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    requests.push(url.href);
    if (url.origin !== ORIGIN) return route.abort();
    const file = url.pathname === "/" ? "/index.html" : url.pathname;
    const full = path.join(ASSETS, path.normalize(file));
    let body;
    try {
      body = readFileSync(full);
    } catch {
      return route.fulfill({ status: 404, body: "" });
    }
    return route.fulfill({
      status: 200,
      headers: { "Content-Type": TYPES[path.extname(full)] ?? "application/octet-stream", "Content-Security-Policy": CSP },
      body,
    });
  });
  await context.exposeFunction("__quorvexBridge", (command, args, at) => bridge.handle(command, args, at));
  if (theme) {
    await context.addInitScript((value) => window.localStorage.setItem("theme", value), theme);
  }
  await context.addInitScript(bridgeScript);
  // Time stands still at START from the first script on; tests move it on themselves.
  await context.clock.install({ time: START - 60_000 });
  await context.clock.pauseAt(START);
  await page.goto(`${ORIGIN}/index.html`);
  const view = new PageView(page, context, bridge, errors, requests);
  await view.settle();
  return view;
}

export class PageView {
  constructor(page, context, bridge, errors, requests) {
    this.page = page;
    this.context = context;
    this.bridge = bridge;
    this.errors = errors;
    this.requests = requests;
  }

  // Waits until every bridge call that the page made has been answered, except those the script holds open.
  async settle() {
    for (let round = 0; round < 400; round += 1) {
      const inflight = await this.page.evaluate(() => window.__quorvexInflight);
      if (inflight <= this.bridge.held) {
        await this.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
        const again = await this.page.evaluate(() => window.__quorvexInflight);
        if (again <= this.bridge.held) return;
      }
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    throw new Error("bridge calls did not settle");
  }

  // Moves the page's clock on in steps, answering the bridge calls each step starts.
  async advance(milliseconds, step = 250) {
    for (let passed = 0; passed < milliseconds; passed += step) {
      await this.page.clock.runFor(Math.min(step, milliseconds - passed));
      await this.settle();
    }
  }

  // Texts as the page set them (innerText would show the style sheet's upper case).
  text(selector) {
    return this.page.locator(selector).evaluate((node) => node.textContent);
  }

  texts(selector) {
    return this.page.locator(selector).evaluateAll((nodes) => nodes.map((node) => node.textContent));
  }

  hidden(selector) {
    return this.page.locator(selector).evaluate((node) => node.hidden || getComputedStyle(node).display === "none");
  }

  // The buttons of each card: text, style class and whether they are disabled.
  cardButtons() {
    return this.page.locator("#apps > li").evaluateAll((cards) =>
      cards.map((card) =>
        [...card.querySelectorAll("button")].map((node) => ({
          text: node.textContent,
          style: node.className,
          disabled: node.disabled,
        })),
      ),
    );
  }

  async click(selector) {
    await this.page.locator(selector).click();
    await this.settle();
  }

  async focusWindow() {
    await this.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await this.settle();
  }

  async screenshot(name) {
    if (!ARTIFACTS) return;
    mkdirSync(ARTIFACTS, { recursive: true });
    await this.page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), fullPage: true, animations: "disabled" });
  }

  async close() {
    await this.context.close();
  }
}
