// Themes, the narrow layout, reduced motion, navigation, and the screenshots kept as test artefacts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, useBrowser } from "./harness.mjs";
import { app, overview, SAMPLE_APPS } from "./fixtures.mjs";

useBrowser();

const LIGHT = { bg: "rgb(242, 241, 238)", ink: "rgb(16, 16, 20)" };
const DARK = { bg: "rgb(16, 16, 20)", ink: "rgb(242, 241, 238)" };

// A change of the system preference reaches the page with its next rendering step.
async function colours(view, theme) {
  for (let round = 0; round < 100; round += 1) {
    const now = await readColours(view);
    if (now.theme === theme) return now;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return readColours(view);
}

function readColours(view) {
  return view.page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    bg: getComputedStyle(document.body).backgroundColor,
    ink: getComputedStyle(document.body).color,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));
}

test("the theme follows the system until the user picks one, which then wins", async () => {
  const view = await openPage({ colorScheme: "dark", bridge: new Bridge({ overview: () => overview() }) });
  assert.deepEqual(await colours(view, "dark"), { theme: "dark", ...DARK, scheme: "dark" });
  await view.page.emulateMedia({ colorScheme: "light" });
  assert.deepEqual(await colours(view, "light"), { theme: "light", ...LIGHT, scheme: "light" });
  await view.page.emulateMedia({ colorScheme: "dark" });
  assert.equal((await colours(view, "dark")).theme, "dark");
  await view.click("#theme");
  assert.deepEqual(await readColours(view), { theme: "light", ...LIGHT, scheme: "light" });
  assert.equal(await view.page.evaluate(() => localStorage.getItem("theme")), "light");
  await view.page.emulateMedia({ colorScheme: "light" });
  await view.page.emulateMedia({ colorScheme: "dark" });
  assert.equal((await colours(view, "dark")).theme, "light", "the stored choice wins over the system");
  await view.click("#theme");
  assert.equal((await readColours(view)).theme, "dark");
  assert.equal(await view.page.evaluate(() => localStorage.getItem("theme")), "dark");
  await view.close();

  const stored = await openPage({ colorScheme: "light", theme: "dark", bridge: new Bridge({ overview: () => overview() }) });
  assert.deepEqual(await readColours(stored), { theme: "dark", ...DARK, scheme: "dark" });
  await stored.close();
});

test("navigation shows one view at a time and marks the current button", async () => {
  const view = await openPage({
    reducedMotion: "reduce",
    bridge: new Bridge({ overview: () => overview({ apps: SAMPLE_APPS, restricted: true }) }),
  });
  const state = () =>
    view.page.evaluate(() => ({
      apps: document.getElementById("view-apps").hidden,
      settings: document.getElementById("view-settings").hidden,
      current: [...document.querySelectorAll("[data-view]")].map((node) => node.getAttribute("aria-current")),
    }));
  assert.deepEqual(await state(), { apps: false, settings: true, current: ["page", null] });
  await view.click("[data-jump='app-list']");
  assert.equal(
    await view.page.evaluate(() => Math.round(document.getElementById("app-list").getBoundingClientRect().top)),
    48,
    "the strip lands just below the sticky bar",
  );
  await view.click("[data-view='settings']");
  assert.deepEqual(await state(), { apps: true, settings: false, current: [null, "page"] });
  assert.equal(await view.page.evaluate(() => window.scrollY), 0);
  assert.equal(await view.hidden("#restricted"), false);
  await view.click("[data-view='apps']");
  assert.deepEqual(await state(), { apps: false, settings: true, current: ["page", null] });
  await view.close();
});

test("the layout: two columns wide, one column and no brand cell at 560 px", async (t) => {
  for (const [width, columns, brand] of [
    [1120, 2, true],
    [560, 1, false],
  ]) {
    await t.test(`${width} px`, async () => {
      const view = await openPage({ width, bridge: new Bridge({ overview: () => overview({ apps: SAMPLE_APPS }) }) });
      const layout = await view.page.evaluate(() => ({
        columns: getComputedStyle(document.getElementById("apps")).gridTemplateColumns.split(" ").length,
        brand: getComputedStyle(document.querySelector(".bar .brand")).display !== "none",
        bar: document.querySelector(".bar").getBoundingClientRect().height,
        overflow: document.documentElement.scrollWidth > window.innerWidth,
      }));
      assert.deepEqual(layout, { columns, brand, bar: 48, overflow: false });
      await view.close();
    });
  }
});

// Colours as drawn: the whole page's screenshot, read back through a canvas.
async function pixels(view, points) {
  const png = await view.page.screenshot({ fullPage: true, animations: "disabled" });
  return view.page.evaluate(
    async ({ data, points }) => {
      const bytes = Uint8Array.from(atob(data), (character) => character.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      context.drawImage(bitmap, 0, 0);
      return points.map(([x, y]) => {
        const [red, green, blue] = context.getImageData(x, y, 1, 1).data;
        return `rgb(${red}, ${green}, ${blue})`;
      });
    },
    { data: png.toString("base64"), points },
  );
}

test("with an odd number of cards the empty cell shows the page, and every card keeps its lines", async (t) => {
  for (const [theme, colours, line] of [
    ["light", LIGHT, "rgb(214, 212, 206)"],
    ["dark", DARK, "rgb(44, 44, 51)"],
  ]) {
    await t.test(theme, async () => {
      const apps = SAMPLE_APPS.slice(0, 3);
      const view = await openPage({ theme, width: 1120, bridge: new Bridge({ overview: () => overview({ apps }) }) });
      await view.page.evaluate(() => document.fonts.ready);
      const [first, second, third] = await view.page.locator("#apps > li").evaluateAll((cards) =>
        cards.map((card) => {
          const box = card.getBoundingClientRect();
          return { left: box.left, right: box.right, top: box.top + scrollY, bottom: box.bottom + scrollY };
        }),
      );
      assert.equal(third.top > first.bottom, true, "two columns, the third card alone in its row");
      const emptyX = Math.round((second.left + second.right) / 2);
      const emptyY = Math.round((third.top + third.bottom) / 2);
      // A few pixels either side of each boundary: somewhere among them runs the 1 px line.
      const across = (from, to, y) => Array.from({ length: to - from + 1 }, (_, index) => [from + index, y]);
      const down = (x, from, to) => Array.from({ length: to - from + 1 }, (_, index) => [x, from + index]);
      const between = (edge) => [Math.floor(edge) - 2, Math.ceil(edge) + 2];
      const runs = {
        firstSecond: across(...between(first.right), Math.round(first.bottom) - 8),
        thirdEmpty: across(...between(third.right), emptyY),
        secondEmpty: down(emptyX, ...between(second.bottom)),
        firstThird: down(Math.round((first.left + first.right) / 2), ...between(first.bottom)),
      };
      const all = await pixels(view, [[emptyX, emptyY], ...Object.values(runs).flat()]);
      assert.equal(all[0], colours.bg, "the empty cell shows the page's background");
      let offset = 1;
      for (const [name, run] of Object.entries(runs)) {
        const seen = all.slice(offset, offset + run.length);
        offset += run.length;
        assert.equal(seen.filter((colour) => colour === line).length, 1, `one line pixel ${name}: ${seen}`);
      }
      await view.screenshot(`odd-cards-${theme}-1120`, "#apps > li:nth-child(3)");
      await view.close();
    });
  }
});

test("reduced motion stops the orbit and every transition", async (t) => {
  for (const [reducedMotion, animation] of [
    ["no-preference", "orbit"],
    ["reduce", "none"],
  ]) {
    await t.test(reducedMotion, async () => {
      const view = await openPage({ reducedMotion, bridge: new Bridge({ overview: () => overview({ apps: SAMPLE_APPS }) }) });
      const motion = await view.page.evaluate(() => ({
        orbit: getComputedStyle(document.querySelector(".orbit")).animationName,
        duration: getComputedStyle(document.querySelector(".orbit")).animationDuration,
        button: getComputedStyle(document.querySelector("#apps button")).transitionDuration,
      }));
      assert.equal(motion.orbit, animation);
      if (reducedMotion === "reduce") assert.match(motion.button, /^0s(, 0s)*$/);
      else assert.equal(motion.duration, "140s");
      await view.close();
    });
  }
});

// Screenshots for a person to look at: the overview with banner, cards of every kind, a running download and an
// open confirmation, in both themes and at both widths; and the settings view.
test("screenshots", async (t) => {
  const apps = [
    ...SAMPLE_APPS,
    app({ id: "kartograf", name: "Kartograf", description: "Karten offline, mit Routen und Höhenprofil.", version: "0.9.2", installed: "1.0.0", canUninstall: true, status: "newer" }),
    app({ id: "klangbox", name: "KlangBox", description: "Audio schneiden, mischen und exportieren.", version: "4.0.1", installed: "?", status: "unknown" }),
  ];
  const offer = { version: "0.4.0", notes: "Schnellere Suche.\nNeues Symbol.", mandatory: false, possible: true };
  for (const theme of ["light", "dark"]) {
    for (const width of [1120, 560]) {
      await t.test(`${theme} ${width}`, async () => {
        const install = deferred();
        const bridge = new Bridge({
          overview: () => overview({ apps, selfUpdate: offer, channel: "beta" }),
          progress: () => ({ id: "notizen", phase: "download", done: 2516582, total: 5242880 }),
          install_app: () => install.promise,
        });
        const view = await openPage({ theme, width, bridge });
        await view.page.evaluate(() => document.fonts.ready);
        await view.screenshot(`overview-${theme}-${width}`);
        await view.screenshot(`cards-${theme}-${width}`, "#app-list");
        await view.click("#apps > li:nth-child(1) button.quiet");
        await view.click("#apps > li:nth-child(2) summary");
        await view.screenshot(`confirm-${theme}-${width}`, ".confirm");
        await view.click("#apps > li:nth-child(4) button");
        await view.advance(250);
        await view.screenshot(`progress-${theme}-${width}`, "#progress");
        install.resolve(null);
        await view.settle();
        await view.click("[data-view='settings']");
        await view.screenshot(`settings-${theme}-${width}`);
        assert.deepEqual(view.errors, []);
        await view.close();
      });
    }
  }
});
