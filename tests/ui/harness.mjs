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
    pages.clear();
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

// Opening a browser page is the slow part on a busy machine, so each test file keeps one page per time zone and
// gives every test a fresh document on it: new bridge, cleared storage, its own window size, colour scheme, motion
// preference and the clock set back to START.
const pages = new Map();

async function pageFor(timezoneId) {
  if (pages.has(timezoneId)) return pages.get(timezoneId);
  const context = await browser.newContext({ locale: "de-DE", timezoneId, serviceWorkers: "block" });
  const page = await context.newPage();
  const slot = { context, page, bridge: null, errors: [], requests: [] };
  page.on("pageerror", (error) => slot.errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") slot.errors.push(message.text());
  });
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    slot.requests.push(url.href);
    if (url.origin !== ORIGIN) return route.abort();
    if (url.pathname === "/blank") {
      return route.fulfill({ status: 200, headers: { "Content-Type": "text/html", "Content-Security-Policy": CSP }, body: "" });
    }
    const full = path.join(ASSETS, path.normalize(url.pathname));
    let body;
    try {
      body = readFileSync(full);
    } catch {
      return route.fulfill({ status: 404, headers: { "Content-Security-Policy": CSP }, body: "" });
    }
    return route.fulfill({
      status: 200,
      headers: { "Content-Type": TYPES[path.extname(full)] ?? "application/octet-stream", "Content-Security-Policy": CSP },
      body,
    });
  });
  await context.exposeFunction("__quorvexBridge", (command, args, at) => slot.bridge.handle(command, args, at));
  await context.addInitScript(bridgeScript);
  await context.clock.install({ time: START - 60_000 });
  await context.clock.pauseAt(START);
  pages.set(timezoneId, slot);
  return slot;
}

export async function openPage(options = {}) {
  const {
    bridge = new Bridge(),
    width = 1120,
    height = 820,
    colorScheme = "light",
    // The turning orbit would keep the browser drawing frames throughout; tests of motion ask for it.
    reducedMotion = "reduce",
    timezoneId = "Europe/Berlin",
    theme,
  } = options;
  const slot = await pageFor(timezoneId);
  const { page } = slot;
  slot.bridge = new Bridge();
  // An empty document of the same origin, to clear what the last test stored and place this test's theme.
  await page.goto(`${ORIGIN}/blank`);
  await page.evaluate((value) => {
    localStorage.clear();
    if (value) localStorage.setItem("theme", value);
  }, theme ?? null);
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ colorScheme, reducedMotion });
  await page.clock.setSystemTime(START);
  slot.bridge = bridge;
  slot.errors.length = 0;
  slot.requests.length = 0;
  await page.goto(`${ORIGIN}/index.html`);
  const view = new PageView(page, slot.context, bridge, slot.errors, slot.requests);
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

  // The buttons of each card: text, style class and whether they are drawn locked.
  cardButtons() {
    return this.page.locator("#apps > li").evaluateAll((cards) =>
      cards.map((card) =>
        [...card.querySelectorAll("button")].map((node) => ({
          text: node.textContent,
          style: node.className,
          disabled: node.disabled || node.getAttribute("aria-disabled") === "true",
        })),
      ),
    );
  }

  // Whether a control is drawn live: neither disabled nor marked as such for assistive technology.
  live(selector) {
    return this.page
      .locator(selector)
      .evaluate((node) => !node.disabled && node.getAttribute("aria-disabled") !== "true");
  }

  // A click as a person makes it: it reaches the control however the control is drawn, and the page decides what
  // it does.
  async click(selector) {
    await this.page.locator(selector).click({ force: true });
    await this.settle();
  }

  async focusWindow() {
    await this.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await this.settle();
  }

  // The window as a person sees it, scrolled so that `selector` is in the middle (the top when none is given).
  async screenshot(name, selector) {
    if (!ARTIFACTS) return;
    mkdirSync(ARTIFACTS, { recursive: true });
    await this.page.evaluate((target) => {
      const node = target && document.querySelector(target);
      if (node) node.scrollIntoView({ block: "center" });
      else window.scrollTo(0, 0);
    }, selector);
    await this.page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), animations: "disabled" });
  }

  // The page stays for the file's next test; navigating away ends this document with its timers.
  async close() {}
}
