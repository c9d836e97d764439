// A control drawn live acts when it is clicked, and one whose click does nothing is drawn locked: every event that
// changes what a control may do draws it, also an overview the page asks for by itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const MINUTE = 60 * 1000;
const TEXT = "Noch kein Katalog geladen.";
const NOTIZEN = app({ id: "notizen", name: "Notizen", version: "1.4.0", installed: "1.3.0", canUninstall: true, status: "update" });
const PAINT = app({ id: "paint", name: "MalBrett", version: "2.0.0" });
const UPDATE = "#apps > li[data-id='notizen'] button:text-is('Auf 1.4.0 aktualisieren')";
const OPEN = "#apps > li[data-id='notizen'] button:text-is('Öffnen')";
const UNINSTALL = "#apps > li[data-id='notizen'] button:text-is('Deinstallieren')";
const INSTALL = "#apps > li[data-id='paint'] button:text-is('Installieren')";

// What the page itself asks for, each followed by an overview that takes its time.
const TRIGGERS = [
  ["the window gains the focus", (view) => view.focusWindow()],
  [
    "the 30-minute check",
    async (view) => {
      await view.page.clock.fastForward(30 * MINUTE);
      await view.settle();
    },
  ],
  [
    "the reload 1.5 s after a start",
    async (view) => {
      await view.click(OPEN);
      await view.advance(1500);
    },
  ],
];

test("after an update whose reload failed, an overview the page asks for itself draws what a click may do", async (t) => {
  for (const [name, trigger] of TRIGGERS) {
    await t.test(name, async () => {
      let fail = false;
      let gate = null;
      const answer = () => {
        if (fail) throw TEXT;
        return overview({ apps: [NOTIZEN, PAINT] });
      };
      const bridge = new Bridge({
        overview: () => (gate ? gate.promise.then(answer) : answer()),
        install_app: () => {
          fail = true;
          return null;
        },
        uninstall_app: () => null,
        launch_app: () => null,
      });
      const view = await openPage({ bridge });
      await view.click(UPDATE);
      assert.equal(await view.text("#message"), "Notizen 1.4.0 ist installiert.");
      assert.equal(await view.text("#warning"), TEXT, "the reload after the update has failed");
      assert.equal(await view.live(INSTALL), true, "the old cards come back live");

      fail = false;
      gate = deferred();
      const asked = bridge.callsOf("overview").length;
      await trigger(view);
      assert.equal(bridge.callsOf("overview").length, asked + 1, "the page's own overview is in flight");
      assert.equal(bridge.held, 1);

      const installLive = await view.live(INSTALL);
      await view.click(INSTALL);
      assert.equal(bridge.callsOf("install_app").length - 1, installLive ? 1 : 0, `Installieren drawn live: ${installLive}`);
      if (!installLive) {
        const uninstallLive = await view.live(UNINSTALL);
        await view.click(UNINSTALL);
        const asking = (await view.page.locator(".confirm").count()) === 1;
        assert.equal(asking, uninstallLive, `Deinstallieren drawn live: ${uninstallLive}`);
        if (asking) {
          const yesLive = await view.live(".confirm button.danger");
          await view.click(".confirm button.danger");
          assert.equal(bridge.callsOf("uninstall_app").length, yesLive ? 1 : 0, `Ja, deinstallieren drawn live: ${yesLive}`);
        }
      }

      // Once that overview is in, the cards it draws are live and act.
      const before = bridge.callsOf("install_app").length;
      gate.resolve();
      gate = null;
      await view.settle();
      if (before === 1) {
        assert.equal(await view.live(INSTALL), true);
        await view.click(INSTALL);
        assert.equal(bridge.callsOf("install_app").length, 2);
      }
      await view.close();
    });
  }
});

// Every control whose use starts something, drawn live or locked, against whether its click sent a command.
test("Öffnen is drawn locked exactly while its start is guarded", async () => {
  const launch = deferred();
  const bridge = new Bridge({
    overview: () => overview({ apps: [NOTIZEN, PAINT] }),
    launch_app: () => launch.promise,
  });
  const view = await openPage({ bridge });
  assert.equal(await view.live(OPEN), true);
  await view.click(OPEN);
  assert.equal(await view.live(OPEN), false, "the start is unanswered");
  assert.equal(await view.live(INSTALL), true, "another card is not held up by a start");
  await view.click(OPEN);
  assert.equal(bridge.callsOf("launch_app").length, 1);
  launch.resolve(null);
  await view.settle();
  assert.equal(await view.live(OPEN), false, "until the reload after the start");
  await view.advance(1500);
  assert.equal(await view.live(OPEN), true);
  await view.click(OPEN);
  assert.equal(bridge.callsOf("launch_app").length, 2);
  await view.close();
});
