// The toasts sit over the page: no control may stay under them, neither at the page's end nor when the keyboard
// reaches it, and the result message can be dismissed by keyboard as well as by a click.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { ARTIFACTS, Bridge, openPage, useBrowser } from "./harness.mjs";
import { app, overview, SAMPLE_APPS } from "./fixtures.mjs";

useBrowser();

const APPS = [
  ...SAMPLE_APPS,
  app({ id: "kartograf", name: "Kartograf", version: "0.9.2", installed: "0.9.2", canUninstall: true, status: "current" }),
];
const WARNING = "Der Katalog konnte nicht geladen werden: Der Server antwortet nicht. Angezeigt wird der zuletzt gespeicherte Stand.";
const NOTICE = { text: "Quorvex wurde auf 0.3.0 aktualisiert.", error: false };

function offline() {
  return new Bridge({ overview: () => overview({ apps: APPS, online: false, warning: WARNING, notice: NOTICE }) });
}

// The boxes of the shown toasts and of every control that is not in a toast, in window coordinates.
function boxes(view) {
  return view.page.evaluate(() => {
    const box = (node) => {
      const rect = node.getBoundingClientRect();
      return { top: rect.top, bottom: rect.bottom, left: rect.left, right: rect.right };
    };
    const shown = (node) => node.getClientRects().length > 0;
    return {
      toasts: [...document.querySelectorAll(".toasts > *")].filter(shown).map(box),
      controls: [...document.querySelectorAll("button, summary, input")]
        .filter((node) => shown(node) && !node.closest(".toasts"))
        .map((node) => ({ text: node.textContent, ...box(node) })),
      bar: document.querySelector(".bar").getBoundingClientRect().bottom,
      height: window.innerHeight,
    };
  });
}

// Takes `measure` again, for a moment of real time, until nothing it sees lies under a toast; returns the last.
async function settled(view, measure) {
  let seen;
  for (let round = 0; round < 40; round += 1) {
    seen = await measure();
    const clear = seen.controls.every((control) => seen.toasts.every((toast) => !overlaps(control, toast)));
    if (clear) return seen;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return seen;
}

const overlaps = (a, b) => a.top < b.bottom && b.top < a.bottom && a.left < b.right && b.left < a.right;

test("at the page's end the last card's buttons lie clear of the toasts", async (t) => {
  for (const theme of ["light", "dark"]) {
    for (const width of [1120, 560]) {
      await t.test(`${theme} ${width}`, async () => {
        const view = await openPage({ bridge: offline(), theme, width });
        await view.page.evaluate(() => document.fonts.ready);
        assert.equal(await view.hidden("#warning"), false);
        assert.equal(await view.hidden("#message"), false);
        // The page may make its room for the toasts with its next rendering step: scroll to the end until it holds.
        const seen = await settled(view, async () => {
          await view.page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
          return boxes(view);
        });
        assert.equal(seen.toasts.length, 2);
        const last = await view.page
          .locator("#apps > li:last-child .actions button")
          .evaluateAll((nodes) => nodes.map((node) => node.textContent));
        assert.deepEqual(last, ["Öffnen", "Deinstallieren"]);
        for (const control of seen.controls.filter((item) => item.bottom > seen.bar && item.top < seen.height)) {
          for (const toast of seen.toasts) assert.equal(overlaps(control, toast), false, `${control.text} under a toast`);
        }
        const lastButtons = seen.controls.slice(-2);
        const toastTop = Math.min(...seen.toasts.map((toast) => toast.top));
        for (const control of lastButtons) assert.ok(control.bottom <= toastTop, `${control.text} above the toasts`);
        if (width === 560 && ARTIFACTS) {
          mkdirSync(ARTIFACTS, { recursive: true });
          await view.page.screenshot({ path: path.join(ARTIFACTS, `toasts-end-${theme}-560.png`), animations: "disabled" });
        }
        assert.deepEqual(view.errors, []);
        await view.close();
      });
    }
  }
});

test("every control reached by Tab is scrolled clear of the toasts", async (t) => {
  for (const width of [1120, 560]) {
    await t.test(`${width} px`, async () => {
      const view = await openPage({ bridge: offline(), width });
      await view.page.evaluate(() => document.fonts.ready);
      const reached = [];
      for (let press = 0; press < 40; press += 1) {
        await view.page.keyboard.press("Tab");
        const focus = await view.page.evaluate(() => {
          const node = document.activeElement;
          const rect = node.getBoundingClientRect();
          return {
            text: node.textContent,
            inToast: Boolean(node.closest(".toasts")),
            inBar: Boolean(node.closest(".bar")),
            card: node.closest("#apps > li")?.dataset.id ?? null,
            top: rect.top,
            bottom: rect.bottom,
            left: rect.left,
            right: rect.right,
          };
        });
        if (focus.inToast) continue;
        reached.push(`${focus.card}:${focus.text}`);
        const seen = await boxes(view);
        assert.ok((focus.inBar || focus.top >= seen.bar) && focus.bottom <= seen.height, `${focus.text} in view`);
        for (const toast of seen.toasts) assert.equal(overlaps(focus, toast), false, `${focus.card}: ${focus.text} under a toast`);
        if (focus.card === "kartograf" && focus.text === "Deinstallieren") break;
      }
      assert.equal(reached.at(-1), "kartograf:Deinstallieren");
      await view.close();
    });
  }
});

test("the result message is dismissed by its close button by keyboard, and by a click anywhere on it", async (t) => {
  for (const [name, how] of [
    ["Enter on the close button", "Enter"],
    ["Space on the close button", "Space"],
    ["a click on the text", "click"],
  ]) {
    await t.test(name, async () => {
      const view = await openPage({ bridge: offline(), width: 560 });
      const close = view.page.locator(".toasts").getByRole("button", { name: "Meldung schließen" });
      assert.equal(await view.text("#message"), NOTICE.text, "the button adds no text to the message");
      if (how === "click") {
        await view.click("#message");
      } else {
        // Reached by Tab from the last control of the bar, before the page's content.
        await view.page.locator("#check").focus();
        await view.page.keyboard.press("Tab");
        assert.equal(await close.evaluate((node) => node === document.activeElement), true);
        await view.page.keyboard.press(how);
        await view.settle();
      }
      assert.equal(await view.hidden("#message"), true);
      assert.equal(await view.hidden("#warning"), false, "the warning stays");
      if (how !== "click") {
        assert.equal(await view.page.evaluate(() => document.activeElement.id), "check", "the focus goes back");
      }
      await view.close();
    });
  }
});
