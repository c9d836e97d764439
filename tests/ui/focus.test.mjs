// Where the focus goes when the control that had it is gone after a change made by keyboard: to the control that
// took its place or the nearest one, never to the page's body.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const NOTIZEN = app({ id: "notizen", name: "Notizen", version: "1.4.0" });
const PAINT = app({ id: "paint", name: "MalBrett", version: "2.0.0", installed: "2.0.0", canUninstall: true, status: "current" });
const WEB = app({ id: "web", name: "WebKorb", version: "3.0.0", installed: "3.0.0", canUninstall: true, status: "current" });
const NOT_INSTALLED = { installed: null, canUninstall: false, status: "notInstalled" };

function focused(view) {
  return view.page.evaluate(() => {
    const node = document.activeElement;
    return {
      text: node === document.body ? "(body)" : node.id || node.textContent,
      place: node.closest("#apps > li")?.dataset.id ?? null,
    };
  });
}

async function uninstallByKeyboard(view) {
  await view.page.locator("#apps > li[data-id='paint'] button.quiet").focus();
  await view.page.keyboard.press("Enter");
  await view.page.keyboard.press("Tab");
  await view.page.keyboard.press("Enter");
}

test("after a change made by keyboard the focus lands on the control in the old one's place", async (t) => {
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
      expected: { text: "Öffnen", place: "web" },
    },
    {
      name: "an uninstall of the last card, which leaves the list",
      before: [NOTIZEN, PAINT],
      after: [NOTIZEN],
      press: uninstallByKeyboard,
      expected: { text: "Installieren", place: "notizen" },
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
      await view.close();
    });
  }
});
