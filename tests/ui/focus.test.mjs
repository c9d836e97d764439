// Where the focus goes while a change runs and when the control that had it is gone: it stays on the page's
// controls, where Tab goes on from the user's place, and never lands where Enter would act on an app the user did
// not choose.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { ARTIFACTS, Bridge, deferred, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const MINUTE = 60 * 1000;
const NOTIZEN = app({ id: "notizen", name: "Notizen", version: "1.4.0" });
const PAINT = app({ id: "paint", name: "MalBrett", version: "2.0.0", installed: "2.0.0", canUninstall: true, status: "current" });
const WEB = app({ id: "web", name: "WebKorb", version: "3.0.0", installed: "3.0.0", canUninstall: true, status: "current" });
const NOT_INSTALLED = { installed: null, canUninstall: false, status: "notInstalled" };
const OFFER = { version: "0.4.0", notes: "Neu.", mandatory: false, possible: true };
const COMMANDS = ["install_app", "uninstall_app", "launch_app", "update_launcher", "set_channel"];

// What has the focus: a control by its id or text, anything else by its tag; and the card it sits in.
function focused(view) {
  return view.page.evaluate(() => {
    const node = document.activeElement;
    const control = node.matches("button, summary, input");
    return {
      text: node === document.body ? "(body)" : control ? node.id || node.textContent : node.localName,
      place: node.closest("#apps > li")?.dataset.id ?? null,
    };
  });
}

function commandsSent(bridge) {
  return bridge.calls.filter((call) => COMMANDS.includes(call.command)).length;
}

// A moment of real time, in which the browser draws a few frames (the page's own clock, and with it its animation
// frames, stands still): a focus lost to the body at the next frame would show.
async function frames(view) {
  await new Promise((resolve) => setTimeout(resolve, 100));
  await view.page.evaluate(() => document.activeElement?.localName);
}

async function uninstallByKeyboard(view) {
  await view.page.locator("#apps > li[data-id='paint'] button.quiet").focus();
  await view.page.keyboard.press("Enter");
  await view.page.keyboard.press("Tab");
  await view.page.keyboard.press("Enter");
}

test("after a change made by keyboard the focus lands on the control in the old one's place, or where Enter does nothing", async (t) => {
  const cases = [
    {
      name: "Enter on Installieren",
      before: [NOTIZEN, PAINT],
      after: [{ ...NOTIZEN, installed: "1.4.0", canUninstall: true, status: "current" }, PAINT],
      async press(view) {
        await view.page.locator("#apps > li[data-id='notizen'] button").focus();
        await view.page.keyboard.press("Enter");
      },
      expected: { text: "Öffnen", place: "notizen" },
    },
    {
      name: "an uninstall, the card stays",
      before: [NOTIZEN, PAINT, WEB],
      after: [NOTIZEN, { ...PAINT, ...NOT_INSTALLED }, WEB],
      press: uninstallByKeyboard,
      expected: { text: "Installieren", place: "paint" },
    },
    {
      name: "an uninstall, the card leaves the list",
      before: [NOTIZEN, PAINT, WEB],
      after: [NOTIZEN, WEB],
      press: uninstallByKeyboard,
      expected: { text: "li", place: "web" },
    },
    {
      name: "an uninstall of the last card, which leaves the list",
      before: [NOTIZEN, PAINT],
      after: [NOTIZEN],
      press: uninstallByKeyboard,
      expected: { text: "li", place: "notizen" },
    },
    {
      name: "Space on the Testkanal box",
      before: [NOTIZEN],
      after: [NOTIZEN],
      async press(view) {
        await view.click("nav button[data-view='settings']");
        await view.page.locator("#beta").focus();
        await view.page.keyboard.press("Space");
      },
      expected: { text: "beta", place: null },
    },
    {
      name: "an uninstall of the only card, which leaves the list",
      before: [PAINT],
      after: [],
      press: uninstallByKeyboard,
      expected: { text: "div", place: null },
    },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      let apps = item.before;
      let channel = "stable";
      const work = deferred();
      const change = async () => {
        await work.promise;
        apps = item.after;
        return null;
      };
      const bridge = new Bridge({
        overview: () => overview({ channel, apps }),
        install_app: change,
        uninstall_app: change,
        set_channel: async (args) => {
          await change();
          channel = args.channel;
          return null;
        },
      });
      const view = await openPage({ bridge });
      await item.press(view);
      await view.settle();
      assert.equal(bridge.held, 1, "the change is under way");
      work.resolve();
      await view.settle();
      assert.deepEqual(await focused(view), item.expected);
      if (item.expected.text === "li" || item.expected.text === "div") {
        const sent = commandsSent(bridge);
        await view.page.keyboard.press("Enter");
        await view.settle();
        assert.equal(commandsSent(bridge), sent, "Enter acts on no app");
      }
      await view.close();
    });
  }
});

// The control that has the focus, and the ones a Tab and a Shift+Tab would reach from it: the page's focusable
// controls in document order, as drawn now.
function neighbours(view) {
  return view.page.evaluate(() => {
    const name = (node) => (node ? `${node.closest("#apps > li")?.dataset.id ?? ""}:${node.id || node.textContent}` : null);
    const order = [...document.querySelectorAll("button, summary, input, [tabindex]")].filter(
      (node) => node.tabIndex >= 0 && !node.disabled && node.getClientRects().length > 0,
    );
    const at = order.indexOf(document.activeElement);
    return { at: name(document.activeElement), next: name(order[at + 1]), previous: name(order[at - 1]) };
  });
}

async function focusedName(view) {
  return (await neighbours(view)).at;
}

test("while a change runs, the focus stays on the control the user pressed, and Tab goes on from there", async (t) => {
  const cases = [
    {
      name: "Enter on Installieren",
      async press(view) {
        await view.page.locator("#apps > li[data-id='notizen'] button").focus();
        await view.page.keyboard.press("Enter");
      },
      at: "notizen:Installieren",
    },
    { name: "Enter on Ja, deinstallieren", press: uninstallByKeyboard, at: "paint:Deinstallieren" },
    {
      name: "Enter on Aktualisieren und neu starten",
      async press(view) {
        await view.page.locator("#self button").focus();
        await view.page.keyboard.press("Enter");
      },
      at: ":Aktualisieren und neu starten",
    },
    {
      name: "Space on Testkanal",
      async press(view) {
        await view.click("nav button[data-view='settings']");
        await view.page.locator("#beta").focus();
        await view.page.keyboard.press("Space");
      },
      at: ":beta",
    },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      const work = deferred();
      const bridge = new Bridge({
        overview: () => overview({ apps: [NOTIZEN, PAINT, WEB], selfUpdate: OFFER }),
        progress: () => ({ id: "x", phase: "download", done: 1, total: 4 }),
        install_app: () => work.promise,
        uninstall_app: () => work.promise,
        update_launcher: () => work.promise,
        set_channel: () => work.promise,
      });
      const view = await openPage({ bridge });
      await item.press(view);
      await view.settle();
      assert.equal(bridge.held, 1, "the change is under way");
      await frames(view);
      await view.advance(1000);
      await frames(view);
      const seen = await neighbours(view);
      assert.equal(seen.at, item.at);
      // The last control of the page has none after it: Shift+Tab shows the way back instead.
      const [key, expected] = seen.next ? ["Tab", seen.next] : ["Shift+Tab", seen.previous];
      await view.page.keyboard.press(key);
      assert.equal(await focusedName(view), expected, `${key} goes on from ${item.at}`);
      assert.equal(commandsSent(bridge), 1);
      work.resolve(null);
      await view.close();
    });
  }
});

test("when an app leaves the list while a control of its card has the focus, Enter acts on no other app", async (t) => {
  const cases = [
    {
      name: "Öffnen, on focus",
      async place(view) {
        await view.page.locator("#apps > li[data-id='paint'] button:text-is('Öffnen')").focus();
      },
      reload: (view) => view.focusWindow(),
      expected: { text: "li", place: "web" },
    },
    {
      name: "Ja, deinstallieren, at the 30-minute check",
      async place(view) {
        await view.page.locator("#apps > li[data-id='paint'] button.quiet").focus();
        await view.page.keyboard.press("Enter");
        await view.page.keyboard.press("Tab");
      },
      async reload(view) {
        await view.page.clock.fastForward(30 * MINUTE);
        await view.settle();
      },
      expected: { text: "li", place: "web" },
    },
    {
      name: "Öffnen of the last card, on focus",
      async place(view) {
        await view.page.locator("#apps > li[data-id='paint'] button:text-is('Öffnen')").focus();
      },
      reload: (view) => view.focusWindow(),
      apps: [NOTIZEN, PAINT],
      expected: { text: "li", place: "notizen" },
    },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      let apps = item.apps ?? [NOTIZEN, PAINT, WEB];
      const bridge = new Bridge({
        overview: () => overview({ apps }),
        install_app: () => null,
        uninstall_app: () => null,
        launch_app: () => null,
      });
      const view = await openPage({ bridge });
      await item.place(view);
      apps = apps.filter((entry) => entry.id !== "paint");
      await item.reload(view);
      assert.equal(await view.page.locator("#apps > li[data-id='paint']").count(), 0);
      assert.deepEqual(await focused(view), item.expected);
      await view.page.keyboard.press("Enter");
      await view.page.keyboard.press(" ");
      await view.settle();
      assert.equal(commandsSent(bridge), 0, "Enter acts on no app");
      await view.close();
    });
  }
});

const overlaps = (a, b) => a.top < b.bottom && b.top < a.bottom && a.left < b.right && b.left < a.right;

test("after Enter on a control near the window's bottom, the control that keeps the focus stays in view", async (t) => {
  const cards = ["eins", "zwei", "drei", "vier"].map((id, index) =>
    app({ id, name: id[0].toUpperCase() + id.slice(1), version: `${index + 1}.0.0` }),
  );
  const cases = [
    { name: "560 x 560", width: 560, height: 560, target: "vier" },
    { name: "1120 x 820, the right column", width: 1120, height: 820, target: "vier" },
  ];
  for (const item of cases) {
    for (const theme of ["light", "dark"]) {
      await t.test(`${item.name}, ${theme}`, async () => {
        let installed = new Set();
        const bridge = new Bridge({
          overview: () =>
            overview({
              apps: cards.map((entry) =>
                installed.has(entry.id) ? { ...entry, installed: entry.version, canUninstall: true, status: "current" } : entry,
              ),
            }),
          install_app: (args) => {
            installed = new Set([...installed, args.id]);
            return null;
          },
        });
        const view = await openPage({ bridge, width: item.width, height: item.height, theme });
        await view.page.evaluate(() => document.fonts.ready);
        const button = `#apps > li[data-id='${item.target}'] .actions button`;
        // The button sits a little above the window's bottom edge, as a mouse wheel may leave it.
        await view.page.locator(button).evaluate((node) => {
          const box = node.getBoundingClientRect();
          window.scrollBy(0, box.bottom - (window.innerHeight - 12));
          node.focus({ preventScroll: true });
        });
        await view.page.keyboard.press("Enter");
        await view.settle();
        assert.equal(await view.text("#message"), `${item.target[0].toUpperCase()}${item.target.slice(1)} 4.0.0 ist installiert.`);
        let seen;
        for (let round = 0; round < 20; round += 1) {
          await frames(view);
          seen = await view.page.evaluate(() => {
            const box = (node) => {
              const rect = node.getBoundingClientRect();
              return { top: rect.top, bottom: rect.bottom, left: rect.left, right: rect.right };
            };
            return {
              focus: { text: document.activeElement.textContent, ...box(document.activeElement) },
              toasts: [...document.querySelectorAll(".toasts > *")].filter((node) => node.getClientRects().length).map(box),
              bar: document.querySelector(".bar").getBoundingClientRect().bottom,
              height: window.innerHeight,
            };
          });
          if (seen.toasts.length > 0 && seen.toasts.every((toast) => !overlaps(seen.focus, toast))) break;
        }
        assert.equal(seen.focus.text, "Öffnen");
        assert.ok(seen.focus.top >= seen.bar && seen.focus.bottom <= seen.height, `in view: ${JSON.stringify(seen)}`);
        for (const toast of seen.toasts) assert.equal(overlaps(seen.focus, toast), false, `under the message: ${JSON.stringify(seen)}`);
        if (ARTIFACTS) {
          mkdirSync(ARTIFACTS, { recursive: true });
          const file = path.join(ARTIFACTS, `focus-after-enter-${theme}-${item.width}.png`);
          await view.page.screenshot({ path: file, animations: "disabled" });
        }
        await view.close();
      });
    }
  }
});
