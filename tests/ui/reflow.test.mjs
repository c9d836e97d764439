// The smallest window the page meets: 320 x 256 CSS pixels, the launcher's smallest window at 200 % zoom. Nothing
// scrolls sideways, every label shows whole, and the toasts leave room for every control reached by Tab.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, openPage, useBrowser } from "./harness.mjs";
import { overview, SAMPLE_APPS } from "./fixtures.mjs";

useBrowser();

const WARNING =
  "Der Katalog konnte nicht geladen werden: Der Server antwortet nicht. Angezeigt wird der zuletzt gespeicherte Stand.";
const ERROR = { text: "Das Update konnte nicht geprüft werden: Die Verbindung zum Server ist abgebrochen.", error: true };
const OFFER = { version: "0.4.0", notes: "Schneller.", mandatory: false, possible: true };

// What would be cut or pushed sideways: the document's width against the window's, and every control or label
// whose text needs more room than it has or that reaches past the window's sides.
function sideways(view) {
  return view.page.evaluate(() => {
    const cut = [];
    for (const node of document.querySelectorAll("button, summary, label, nav, .strip span, .tag, h1, h2, h3, .meta")) {
      if (node.getClientRects().length === 0) continue;
      const box = node.getBoundingClientRect();
      const clipped = node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflowX !== "visible";
      const outside = box.left < -0.5 || box.right > document.documentElement.clientWidth + 0.5;
      if (clipped || outside) cut.push(`${node.localName}: ${node.textContent.trim().slice(0, 30)}`);
    }
    return {
      scrollWidth: document.documentElement.scrollWidth,
      width: document.documentElement.clientWidth,
      cut,
    };
  });
}

const overlaps = (a, b) => a.top < b.bottom && b.top < a.bottom && a.left < b.right && b.left < a.right;

test("at 320 x 256 nothing scrolls sideways, labels show whole and every control reached by Tab is in view", async (t) => {
  for (const theme of ["light", "dark"]) {
    await t.test(theme, async () => {
      const bridge = new Bridge({
        overview: () => overview({ apps: SAMPLE_APPS, online: false, warning: WARNING, notice: ERROR, selfUpdate: OFFER }),
      });
      const view = await openPage({ bridge, width: 320, height: 256, theme });
      await view.page.evaluate(() => document.fonts.ready);
      assert.equal(await view.hidden("#warning"), false);
      assert.equal(await view.text("#message"), ERROR.text);

      for (const name of ["apps", "settings"]) {
        await view.click(`nav button[data-view='${name}']`);
        const seen = await sideways(view);
        assert.ok(seen.scrollWidth <= seen.width, `${name}: the page is ${seen.scrollWidth} px wide in ${seen.width} px`);
        assert.deepEqual(seen.cut, [], `${name}: cut or outside`);
        await view.screenshot(`reflow-${name}-${theme}-320`);
      }
      await view.click("nav button[data-view='apps']");

      const reached = [];
      for (let press = 0; press < 60; press += 1) {
        await view.page.keyboard.press("Tab");
        // The page keeps the focused control clear of the toasts with its next rendering step.
        let focus;
        for (let round = 0; round < 10; round += 1) {
          await new Promise((resolve) => setTimeout(resolve, 20));
          focus = await view.page.evaluate(() => {
            const node = document.activeElement;
            const box = (item) => {
              const rect = item.getBoundingClientRect();
              return { top: rect.top, bottom: rect.bottom, left: rect.left, right: rect.right };
            };
            return {
              name: node === document.body ? null : `${node.closest("#apps > li")?.dataset.id ?? ""}:${node.id || node.textContent}`,
              inToast: Boolean(node.closest(".toasts")),
              inBar: Boolean(node.closest(".bar")),
              ...box(node),
              toasts: [...document.querySelectorAll(".toasts > *")].filter((item) => item.getClientRects().length).map(box),
              bar: document.querySelector(".bar").getBoundingClientRect().bottom,
              height: window.innerHeight,
              width: document.documentElement.clientWidth,
              scrollX: window.scrollX,
            };
          });
          if (focus.inToast || focus.inBar || focus.toasts.every((toast) => !overlaps(focus, toast))) break;
        }
        // Past the page's last control the focus leaves the document.
        if (focus.name === null || reached.includes(focus.name)) break;
        reached.push(focus.name);
        assert.equal(focus.scrollX, 0, `${focus.name}: scrolled sideways`);
        assert.ok(focus.left >= 0 && focus.right <= focus.width, `${focus.name}: ${focus.left}..${focus.right} in ${focus.width}`);
        if (focus.inToast || focus.inBar) {
          assert.ok(focus.top >= 0 && focus.bottom <= focus.height, `${focus.name} in view`);
          continue;
        }
        assert.ok(focus.top >= focus.bar && focus.bottom <= focus.height, `${focus.name} in view: ${JSON.stringify(focus)}`);
        for (const toast of focus.toasts) {
          assert.equal(overlaps(focus, toast), false, `${focus.name} under a toast: ${JSON.stringify(focus)}`);
        }
        if (focus.name === ":Aktualisieren und neu starten") {
          await view.screenshot(`reflow-focus-${theme}-320`, "#self button");
        }
      }
      assert.ok(reached.includes("notizen:Installieren"), reached.join(" | "));
      // A toast whose text scrolls inside it is reached by Tab, so that the keyboard can scroll it.
      const scrolling = await view.page.evaluate(() =>
        ["warning", "message"].filter((id) => {
          const node = document.getElementById(id);
          return node.scrollHeight > node.clientHeight;
        }),
      );
      assert.ok(scrolling.length > 0, "the long texts scroll in their toasts");
      for (const id of scrolling) assert.ok(reached.includes(`:${id}`), `${id}: ${reached.join(" | ")}`);
      // The toasts leave room for a control between themselves and the bar.
      const room = await view.page.evaluate(
        () => document.querySelector(".toasts").getBoundingClientRect().top - document.querySelector(".bar").getBoundingClientRect().bottom,
      );
      assert.ok(room >= 60, `${room} px between the bar and the toasts`);
      await view.close();
    });
  }
});
