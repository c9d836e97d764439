// What a keyboard and a screen reader meet beyond the basics: a held key, the progress as heard, and the uninstall
// question one at a time.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const NOTIZEN = app({ id: "notizen", name: "Notizen", version: "1.4.0" });
const PAINT = app({ id: "paint", name: "MalBrett", version: "2.0.0", installed: "2.0.0", canUninstall: true, status: "current" });
const BUSY = "Es läuft schon eine Installation oder Deinstallation.";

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
