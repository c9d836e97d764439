// What the user did is never lost to an overview already in flight, the page is never left locked by a failed
// reload, and no stale overview offers a live action button.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const NOTIZEN = app({ id: "notizen", name: "Notizen", version: "1.4.0" });
const PAINT = app({ id: "paint", name: "MalBrett", version: "2.0.0", installed: "2.0.0", canUninstall: true, status: "current" });
const OPEN = "#apps > li button:text-is('Öffnen')";

function controlsEnabled(view) {
  return view.page.evaluate(() =>
    [...document.querySelectorAll("#apps button, #check, #beta")].map((node) => `${node.id || node.textContent}:${node.getAttribute("aria-disabled") !== "true"}`),
  );
}

test("a double click on Öffnen is one start even when the start is answered at once", async (t) => {
  const ways = {
    "a double click": (view) => view.page.locator(OPEN).dblclick(),
    "two clicks with the answer between them": async (view) => {
      await view.click(OPEN);
      await view.click(OPEN);
    },
  };
  for (const [name, press] of Object.entries(ways)) {
    await t.test(name, async () => {
      const bridge = new Bridge({ overview: () => overview({ apps: [PAINT] }), launch_app: () => null });
      const view = await openPage({ bridge });
      await press(view);
      await view.settle();
      assert.equal(bridge.callsOf("launch_app").length, 1);
      await view.advance(1250);
      await view.click(OPEN);
      assert.equal(bridge.callsOf("launch_app").length, 1, "not before the reload that follows the start");

      await view.advance(250);
      assert.equal(bridge.callsOf("overview").length, 2);
      await view.click(OPEN);
      assert.equal(bridge.callsOf("launch_app").length, 2, "a click after that reload starts the app again");
      await view.close();
    });
  }
});

// An "Updates suchen" asked before the change and answered after it: the reload that follows the change is asked at
// once and wins, so the page ends on the state after the change, whatever order the answers come in.
test("the reload after a channel switch or a start is asked at once and an overview in flight does not undo it", async (t) => {
  const cases = [
    {
      name: "channel switch",
      async change(view) {
        await view.click("nav button[data-view='settings']");
        await view.click("#beta");
      },
      async after(view, bridge) {
        assert.deepEqual(bridge.callsOf("set_channel").map((call) => call.args), [{ channel: "beta" }]);
        assert.equal(await view.page.locator("#beta").isChecked(), true);
        assert.equal(await view.text("#app-count"), "1 App · Testkanal");
      },
    },
    {
      name: "start",
      async change(view) {
        await view.click(OPEN);
        await view.advance(1500);
      },
      async after(view) {
        assert.equal(
          await view.text("#apps > li .hint"),
          "Läuft gerade. Vor einem Update oder dem Deinstallieren bitte selbst schließen.",
        );
      },
    },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      let channel = "stable";
      let running = false;
      let held = null;
      const bridge = new Bridge({
        overview: () => {
          const now = overview({ channel, apps: [{ ...PAINT, running }] });
          return held ? held.promise.then(() => now) : now;
        },
        set_channel: (args) => {
          channel = args.channel;
          return null;
        },
        launch_app: () => {
          running = true;
          return null;
        },
      });
      const view = await openPage({ bridge });
      const check = deferred();
      held = check;
      await view.click("#check");
      held = null;
      await item.change(view);
      assert.deepEqual(
        bridge.callsOf("overview").map((call) => call.args.refresh),
        [true, true, false],
        "the reload does not wait for the check",
      );
      await item.after(view, bridge);

      check.resolve();
      await view.settle();
      assert.equal(bridge.callsOf("overview").length, 3);
      await item.after(view, bridge);
      await view.close();
    });
  }
});

test("a failed reload after an action gives the controls back and shows its error word for word", async (t) => {
  const text = "Noch kein Katalog geladen.";
  const cases = [
    {
      name: "install",
      async act(view) {
        await view.click("#apps > li:nth-child(1) button");
      },
      message: "Notizen 1.4.0 ist installiert.",
    },
    {
      name: "uninstall",
      async act(view) {
        await view.click("#apps > li:nth-child(2) button.quiet");
        await view.click("#apps > li:nth-child(2) .confirm button.danger");
      },
      message: "MalBrett wurde deinstalliert.",
    },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      let fail = false;
      const bridge = new Bridge({
        overview: () => {
          if (fail) throw text;
          return overview({ apps: [NOTIZEN, PAINT] });
        },
        progress: () => ({ id: "notizen", phase: "install", done: 1, total: 1 }),
        install_app: () => {
          fail = true;
          return null;
        },
        uninstall_app: () => {
          fail = true;
          return null;
        },
      });
      const view = await openPage({ bridge });
      const before = await controlsEnabled(view);
      await item.act(view);
      assert.equal(await view.text("#message"), item.message);
      assert.equal(await view.text("#warning"), text);
      assert.equal(await view.hidden("#warning"), false);
      assert.equal(await view.page.locator(".progress-box").count(), 0);
      assert.deepEqual(await controlsEnabled(view), before);
      assert.ok(before.every((entry) => entry.endsWith(":true")), before.join(" "));

      // A redraw from the overview before the failure keeps the error in view.
      const install = deferred();
      bridge.on("install_app", () => install.promise);
      await view.click("#apps > li:nth-child(1) button");
      assert.equal(await view.text("#warning"), text);
      assert.equal(await view.hidden("#warning"), false);
      fail = false;
      install.resolve(null);
      await view.settle();
      assert.equal(await view.hidden("#warning"), true, "the next overview that arrives draws its own warning");
      await view.close();
    });
  }
});

test("an overview asked before an action ended draws no live action button", async (t) => {
  const offer = { version: "0.4.0", notes: "Neu.", mandatory: false, possible: true };
  for (const asked of ["by Updates suchen before the action", "by a start during the action"]) {
    await t.test(asked, async () => {
      let installed = false;
      let held = null;
      const bridge = new Bridge({
        overview: () => {
          const now = overview({
            apps: [installed ? { ...NOTIZEN, installed: "1.4.0", status: "current" } : NOTIZEN, PAINT],
            selfUpdate: offer,
          });
          return held ? held.promise.then(() => now) : now;
        },
        install_app: () => null,
        launch_app: () => null,
      });
      const view = await openPage({ bridge });
      const stale = deferred();
      const install = deferred();
      bridge.on("install_app", () => install.promise);
      if (asked.startsWith("by Updates")) {
        held = stale;
        await view.click("#check");
        held = null;
        await view.click("#apps > li:nth-child(1) button");
      } else {
        await view.click(OPEN);
        await view.click("#apps > li:nth-child(1) button");
        held = stale;
        await view.advance(1500);
        held = null;
      }
      assert.equal(bridge.callsOf("overview").length, 2);

      const fresh = deferred();
      held = fresh;
      installed = true;
      install.resolve(null);
      await view.settle();
      stale.resolve();
      await view.settle();
      assert.equal(bridge.callsOf("overview").length, 3, "the reload after the action is in flight");
      const drawn = await view.cardButtons();
      assert.deepEqual(drawn[0].map((entry) => [entry.text, entry.disabled]), [["Installieren", true]]);
      assert.ok(drawn.flat().every((entry) => entry.disabled), JSON.stringify(drawn));
      assert.equal(await view.page.locator("#self button").isDisabled(), true);
      await view.page.evaluate(() => {
        const node = document.querySelector("#apps > li button");
        node.disabled = false;
        node.click();
      });
      assert.equal(bridge.callsOf("install_app").length, 1);

      installed = true;
      fresh.resolve();
      await view.settle();
      assert.equal(await view.text("#message"), "Notizen 1.4.0 ist installiert.");
      assert.deepEqual(await view.cardButtons().then((cards) => cards[0]), [{ text: "Öffnen", style: "", disabled: false }]);
      assert.equal(await view.page.locator("#self button").isEnabled(), true);
      await view.close();
    });
  }
});
