// What a keyboard and a screen reader meet beyond the basics: a held key, the progress as heard, and the uninstall
// question one at a time.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, START, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const NOTIZEN = app({ id: "notizen", name: "Notizen", version: "1.4.0" });
const PAINT = app({ id: "paint", name: "MalBrett", version: "2.0.0", installed: "2.0.0", canUninstall: true, status: "current" });
const ATLAS = app({ id: "atlas", name: "Atlas", version: "3.0.0", installed: "3.0.0", canUninstall: true, status: "current" });
const OFFER = { version: "0.4.0", notes: "Schneller.", mandatory: false, possible: true };
const BUSY = "Es läuft schon eine Installation oder Deinstallation.";
const MIB = 1048576;

test("a held key gives one command, however long it repeats", async (t) => {
  const refuse = () => {
    throw BUSY;
  };
  for (const [name, selector, command, key] of [
    ["Enter on Installieren", "#apps > li[data-id='notizen'] button", "install_app", "Enter"],
    ["Enter on Öffnen", "#apps > li[data-id='paint'] button:text-is('Öffnen')", "launch_app", "Enter"],
    ["Space on Installieren", "#apps > li[data-id='notizen'] button", "install_app", "Space"],
  ]) {
    await t.test(name, async () => {
      const bridge = new Bridge({
        overview: () => overview({ apps: [NOTIZEN, PAINT] }),
        install_app: refuse,
        launch_app: refuse,
      });
      const view = await openPage({ bridge });
      await view.page.locator(selector).focus();
      // The first keydown, then the keyboard's repeats (as a held key sends them), each answered before the next.
      for (let repeat = 0; repeat < 25; repeat += 1) {
        await view.page.keyboard.down(key);
        await view.settle();
      }
      await view.page.keyboard.up(key);
      await view.settle();
      assert.equal(bridge.callsOf(command).length, 1);
      assert.equal(await view.text("#message"), BUSY);
      // A new press is a new command.
      await view.page.keyboard.press(key);
      await view.settle();
      assert.equal(bridge.callsOf(command).length, 2);
      await view.close();
    });
  }
});

// Every text that a live region of the page takes on, with the page's clock, from the moment this is called.
async function listen(view) {
  await view.page.evaluate(() => {
    window.__heard = [];
    const regions = document.querySelectorAll("[aria-live]:not([aria-live='off']), [role='status'], [role='alert']");
    for (const region of regions) {
      let last = region.textContent;
      new MutationObserver(() => {
        const text = region.textContent;
        if (text && text !== last) window.__heard.push({ text, at: Date.now() });
        last = text;
      }).observe(region, { subtree: true, childList: true, characterData: true });
    }
  });
}

const PHASE_TEXTS = {
  install: "Prüfe und installiere …",
  uninstall: "Deinstalliere …",
  restart: "Prüfe das Update und starte neu …",
};

test("the progress is announced politely: each phase at once, the download every few seconds", async (t) => {
  // Phases by seconds since the action began; a download runs from 0 to its total over its span.
  const cases = [
    { name: "install", press: "#apps > li[data-id='notizen'] button", phases: [["download", 0, 24], ["install", 24, 30]] },
    { name: "uninstall", press: "#apps > li[data-id='paint'] button.quiet", confirm: true, phases: [["uninstall", 0, 6]] },
    { name: "launcher update", press: "#self button", phases: [["download", 0, 12], ["restart", 12, 14]] },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      const work = deferred();
      const total = 100 * MIB;
      const id = item.name === "launcher update" ? "quorvex" : item.press.includes("notizen") ? "notizen" : "paint";
      const bridge = new Bridge({
        overview: () => overview({ apps: [NOTIZEN, PAINT], selfUpdate: OFFER }),
        install_app: () => work.promise,
        uninstall_app: () => work.promise,
        update_launcher: () => work.promise,
      });
      // The page's clock stands still until the test moves it, so the action begins at START.
      bridge.on("progress", () => {
        const seconds = (bridge.calls.at(-1).at - START) / 1000;
        const [phase, from, to] = item.phases.find(([, , end]) => seconds < end) ?? item.phases.at(-1);
        const done = phase === "download" ? Math.round((total * Math.min(seconds - from, to - from)) / (to - from)) : 0;
        return { id, phase, done, total };
      });
      const view = await openPage({ bridge });
      await listen(view);
      await view.click(item.press);
      if (item.confirm) await view.click(".confirm button.danger");
      const seen = [];
      const end = item.phases.at(-1)[2] * 1000;
      for (let passed = 0; passed < end; passed += 250) {
        seen.push(await view.text("#progress-text"));
        await view.advance(250);
      }
      const heard = (await view.page.evaluate(() => window.__heard)).map((entry) => ({
        text: entry.text,
        at: entry.at - START,
      }));
      assert.ok(heard.length > 0, "the progress is heard at all");
      for (const entry of heard) assert.ok(seen.includes(entry.text), `"${entry.text}" is a text the page shows`);
      // Each phase is heard at its first poll.
      for (const [phase, from] of item.phases) {
        const first = heard.find((entry) =>
          phase === "download" ? entry.text.startsWith("Lade … ") : entry.text === PHASE_TEXTS[phase],
        );
        assert.ok(first, `${phase} heard`);
        assert.ok(first.at >= from * 1000 && first.at <= from * 1000 + 250, `${phase} heard at ${first.at} ms`);
      }
      // The download is heard while it runs, but never twice within a few seconds.
      const downloads = heard.filter((entry) => entry.text.startsWith("Lade … "));
      const download = item.phases.find(([phase]) => phase === "download");
      if (download) {
        assert.ok(downloads.length >= 2, `the download heard as it runs: ${JSON.stringify(downloads)}`);
        assert.ok(downloads.length <= (download[2] - download[1]) / 3 + 1, JSON.stringify(downloads));
        for (let index = 1; index < downloads.length; index += 1) {
          assert.ok(downloads[index].at - downloads[index - 1].at >= 3000, JSON.stringify(downloads));
        }
      }
      work.resolve(null);
      await view.close();
    });
  }
});

// The texts of the page's live regions now, as a screen reader would come across them.
function regionTexts(view) {
  return view.page.evaluate(() =>
    [...document.querySelectorAll("[aria-live]:not([aria-live='off']), [role='status'], [role='alert']")].map(
      (region) => region.textContent,
    ),
  );
}

test("an ended action leaves no progress to be read, and the next one announces its first phase anew", async () => {
  const works = [deferred(), deferred()];
  const bridge = new Bridge({
    overview: () => overview({ apps: [NOTIZEN] }),
    install_app: () => works[bridge.callsOf("install_app").length - 1].promise,
    progress: () => ({ id: "notizen", phase: "download", done: 0, total: 4 * MIB }),
  });
  const view = await openPage({ bridge });
  await listen(view);
  await view.click("#apps > li button");
  await view.advance(500);
  works[0].reject("Die Verbindung ist abgebrochen.");
  await view.settle();
  const left = await regionTexts(view);
  assert.deepEqual(left.filter((text) => text.startsWith("Lade … ")), [], JSON.stringify(left));
  assert.ok(left.includes("Die Verbindung ist abgebrochen."), "the result is there to be heard");
  await view.click("#apps > li button");
  await view.advance(500);
  const heard = await view.page.evaluate(() => window.__heard.map((entry) => entry.text));
  assert.deepEqual(
    heard.filter((text) => text.startsWith("Lade … ")),
    ["Lade … 0 MB von 4 MB", "Lade … 0 MB von 4 MB"],
  );
  works[1].resolve(null);
  await view.close();
});

test("one uninstall question at a time: opening one closes the other", async (t) => {
  for (const [name, second] of [
    ["another card's", "atlas"],
    ["the same card's", "paint"],
  ]) {
    await t.test(name, async () => {
      const bridge = new Bridge({ overview: () => overview({ apps: [PAINT, ATLAS] }) });
      const view = await openPage({ bridge, width: 560 });
      await view.click("#apps > li[data-id='paint'] button.quiet");
      await view.click(`#apps > li[data-id='${second}'] button.quiet`);
      const dialogs = await view.page
        .locator("[role='dialog']")
        .evaluateAll((nodes) => nodes.map((node) => [node.closest("li").dataset.id, node.getAttribute("aria-modal")]));
      assert.deepEqual(dialogs, [[second, "true"]]);
      assert.equal(
        await view.page.evaluate(() => document.activeElement.closest("[role='dialog']")?.closest("li").dataset.id),
        second,
      );
      await view.close();
    });
  }
});

// Every time the connection line or the warning is touched, with its text before and after.
async function watchTouches(view) {
  await view.page.evaluate(() => {
    window.__touched = [];
    for (const id of ["connection", "warning"]) {
      const region = document.getElementById(id);
      let last = region.textContent;
      new MutationObserver(() => {
        window.__touched.push({ id, before: last, after: region.textContent });
        last = region.textContent;
      }).observe(region, { subtree: true, childList: true, characterData: true });
    }
  });
}

test("the connection line and the warning are touched only when their text changes", async (t) => {
  const WARNING = "Der Katalog konnte nicht geladen werden: Der Server antwortet nicht.";
  const cases = [
    { name: "online", fields: { online: true, warning: null }, changes: [["connection", "Zuletzt geprüft um 09:05 Uhr.", "Zuletzt geprüft um 09:35 Uhr."]] },
    { name: "offline with a warning", fields: { online: false, warning: WARNING }, changes: [] },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      const bridge = new Bridge({
        overview: () => overview({ apps: [NOTIZEN, PAINT], ...item.fields }),
        install_app: () => null,
        launch_app: () => null,
      });
      const view = await openPage({ bridge });
      await watchTouches(view);
      // A reload on focus, an action from its start to its reload, a start with its reload, the 30-minute check.
      await view.focusWindow();
      await view.click("#apps > li[data-id='notizen'] button");
      await view.click("#apps > li[data-id='paint'] button:text-is('Öffnen')");
      await view.advance(1500);
      await view.page.clock.fastForward(30 * 60 * 1000 - 1500);
      await view.settle();
      assert.deepEqual(bridge.callsOf("overview").map((call) => call.args.refresh), [true, false, false, false, true]);
      const touched = await view.page.evaluate(() => window.__touched);
      assert.deepEqual(
        touched.map((entry) => [entry.id, entry.before, entry.after]),
        item.changes,
      );
      await view.close();
    });
  }
});
