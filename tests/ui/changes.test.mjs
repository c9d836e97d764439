// A change (install, uninstall, channel switch) and the overviews around it: what is locked while it runs and
// until a newer overview answers, what an older answer may and may not bring back, and that nothing the user asked
// for waits on an answer that is slow to come or is dropped.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const NOTIZEN = app({ id: "notizen", name: "Notizen", version: "1.4.0" });
const NOTIZEN_BETA = app({ id: "notizen", name: "Notizen", version: "1.5.0-beta.1" });
const PAINT = app({ id: "paint", name: "MalBrett", version: "2.0.0", installed: "2.0.0", canUninstall: true, status: "current" });
const OFFER = { version: "0.4.0", notes: "Neu.", mandatory: false, possible: true };
const OPEN = "#apps > li[data-id='paint'] button:text-is('Öffnen')";
const TEXT = "Noch kein Katalog geladen.";

// Every control whose use starts something: the cards' and the banner's buttons, the update check, the channel box.
function liveControls(view) {
  return view.page.evaluate(() =>
    [...document.querySelectorAll("#apps button, #self button, #check, #beta")]
      .filter((node) => !node.disabled && node.getAttribute("aria-disabled") !== "true")
      .map((node) => node.id || node.textContent),
  );
}

// Clicks a card's first button even though it is drawn disabled, as a click that slipped through would.
function forceInstall(view) {
  return view.page.evaluate(() => {
    const node = document.querySelector("#apps > li[data-id='notizen'] button");
    node.disabled = false;
    node.click();
  });
}

// A native side whose state the test changes, and whose overview answers can be held at a gate: an answer is made
// when its gate opens, from the state then.
function nativeSide() {
  const native = { channel: "stable", installed: { notizen: false, paint: true }, gate: null, fail: null };
  const row = (offered, id) =>
    native.installed[id]
      ? { ...offered, installed: offered.version, canUninstall: true, status: "current" }
      : { ...offered, installed: null, canUninstall: false, status: "notInstalled" };
  native.bridge = new Bridge({
    overview: () => {
      const gate = native.gate;
      const answer = () => {
        if (native.fail) throw native.fail;
        const notizen = native.channel === "beta" ? NOTIZEN_BETA : NOTIZEN;
        return overview({
          channel: native.channel,
          apps: [row(notizen, "notizen"), row(PAINT, "paint")],
          selfUpdate: OFFER,
        });
      };
      return gate ? gate.promise.then(answer) : answer();
    },
    install_app: (args) => {
      native.installed[args.id] = true;
      return null;
    },
    uninstall_app: (args) => {
      native.installed[args.id] = false;
      return null;
    },
    set_channel: (args) => {
      native.channel = args.channel;
      return null;
    },
    launch_app: () => null,
  });
  // Holds a command's answer until the returned gate opens, then runs its handler as it was.
  native.hold = (command) => {
    const gate = deferred();
    const handler = native.bridge.handlers[command];
    native.bridge.on(command, async (args) => {
      await gate.promise;
      return handler(args);
    });
    return gate;
  };
  return native;
}

// Asks "Updates suchen" and keeps its answer at a gate of its own.
async function checkHeld(view, native) {
  const gate = deferred();
  native.gate = gate;
  await view.click("#check");
  native.gate = null;
  return gate;
}

test("a channel switch locks the page like an install, also across a redraw while it is unanswered", async (t) => {
  const redraws = [
    { name: "no redraw", look: { width: 1120, theme: "light" }, held: false, redraw: async () => {} },
    { name: "a redraw on focus", look: { width: 560, theme: "dark" }, held: false, redraw: (view) => view.focusWindow() },
    {
      name: "an overview asked before the switch answering during it",
      look: { width: 1120, theme: "dark" },
      held: true,
      async redraw(view, check) {
        check.resolve();
        await view.settle();
      },
    },
  ];
  for (const item of redraws) {
    await t.test(item.name, async () => {
      const native = nativeSide();
      const view = await openPage({ bridge: native.bridge, ...item.look });
      const check = item.held ? await checkHeld(view, native) : null;
      const answer = native.hold("set_channel");
      await view.click("nav button[data-view='settings']");
      await view.click("#beta");
      assert.deepEqual(native.bridge.callsOf("set_channel").map((call) => call.args), [{ channel: "beta" }]);
      const asked = native.bridge.callsOf("overview").length;
      await item.redraw(view, check);
      if (item.name === "a redraw on focus") assert.equal(native.bridge.callsOf("overview").length, asked + 1);
      await view.click("nav button[data-view='apps']");
      assert.deepEqual(await liveControls(view), []);
      assert.equal(await view.page.locator("#beta").isChecked(), true);
      await view.screenshot(`switch-locked-${item.look.theme}-${item.look.width}`, "#apps");
      await forceInstall(view);
      await view.settle();
      assert.equal(native.bridge.callsOf("install_app").length, 0);

      answer.resolve();
      await view.settle();
      assert.deepEqual(await liveControls(view), [
        "check",
        "Aktualisieren und neu starten",
        "Installieren",
        "Öffnen",
        "Deinstallieren",
        "beta",
      ]);
      assert.equal(await view.text("#apps > li[data-id='notizen'] .tag:nth-child(2)"), "Angeboten 1.5.0-beta.1");
      await view.close();
    });
  }
});

test("an older overview that fails after a change brings back nothing from before it", async (t) => {
  const changes = [
    {
      name: "install",
      async start(view, native) {
        const work = native.hold("install_app");
        await view.click("#apps > li[data-id='notizen'] button");
        return work;
      },
      channel: "stable",
      count: "2 Apps",
      after: [{ text: "Öffnen", style: "", disabled: false }, { text: "Deinstallieren", style: "quiet", disabled: false }],
    },
    {
      name: "channel switch",
      async start(view, native) {
        const work = native.hold("set_channel");
        await view.click("nav button[data-view='settings']");
        await view.click("#beta");
        return work;
      },
      channel: "beta",
      count: "2 Apps · Testkanal",
      after: [{ text: "Installieren", style: "", disabled: false }],
    },
  ];
  for (const change of changes) {
    await t.test(change.name, async () => {
      const native = nativeSide();
      const view = await openPage({ bridge: native.bridge });
      const check = await checkHeld(view, native);
      const work = await change.start(view, native);
      const reload = deferred();
      native.gate = reload;
      work.resolve();
      await view.settle();
      check.reject(TEXT);
      await view.settle();

      assert.deepEqual(await liveControls(view), ["check", "beta"], "the reload after the change is still unanswered");
      assert.equal(await view.page.locator("#beta").isChecked(), change.channel === "beta");
      assert.equal(await view.text("#app-count"), change.count);
      await forceInstall(view);
      await view.settle();
      assert.equal(native.bridge.callsOf("install_app").length, change.name === "install" ? 1 : 0);

      native.gate = null;
      reload.resolve();
      await view.settle();
      assert.deepEqual((await view.cardButtons())[0], change.after);
      assert.equal(await view.page.locator("#beta").isChecked(), change.channel === "beta");
      assert.equal(await view.text("#app-count"), change.count);
      await view.close();
    });
  }
});

test("when the reload after a switch fails, the box shows the channel the switch left", async (t) => {
  const refusal = "Die Einstellungen sind beschädigt: C:\\settings.json";
  // After an answered switch the cards drawn belong to the channel left behind and stay locked; after a refusal
  // they are still the native side's and come back.
  const locked = ["check", "beta"];
  const given = ["check", "Aktualisieren und neu starten", "Installieren", "Öffnen", "Deinstallieren", "beta"];
  const cases = [
    { from: "stable", to: "beta", refusal: null, ticked: true, count: "2 Apps · Testkanal", live: locked },
    { from: "stable", to: "beta", refusal, ticked: false, count: "2 Apps", live: given },
    { from: "beta", to: "stable", refusal: null, ticked: false, count: "2 Apps", live: locked },
    { from: "beta", to: "stable", refusal, ticked: true, count: "2 Apps · Testkanal", live: given },
  ];
  for (const item of cases) {
    await t.test(`${item.from} to ${item.to}, ${item.refusal ? "refused" : "answered"}`, async () => {
      const native = nativeSide();
      native.channel = item.from;
      native.bridge.on("set_channel", (args) => {
        native.fail = TEXT;
        if (item.refusal) throw item.refusal;
        native.channel = args.channel;
        return null;
      });
      const view = await openPage({ bridge: native.bridge });
      await view.click("nav button[data-view='settings']");
      await view.click("#beta");
      assert.deepEqual(native.bridge.callsOf("set_channel").map((call) => call.args), [{ channel: item.to }]);
      assert.deepEqual(native.bridge.callsOf("overview").map((call) => call.args.refresh), [true, false]);
      assert.equal(await view.text("#warning"), TEXT, "the reload has failed");
      assert.equal(await view.page.locator("#beta").isChecked(), item.ticked);
      assert.equal(await view.text("#app-count"), item.count);
      assert.equal(await view.text("#message"), item.refusal ?? "");
      assert.deepEqual(await liveControls(view), item.live);
      await view.close();
    });
  }
});

test("while an older overview is unanswered, an action's end shows at once and its card waits only for the reload", async (t) => {
  const actions = [
    {
      name: "install",
      command: "install_app",
      async start(view) {
        await view.click("#apps > li[data-id='notizen'] button");
      },
      result: "Notizen 1.4.0 ist installiert.",
      card: 0,
      after: [{ text: "Öffnen", style: "", disabled: false }, { text: "Deinstallieren", style: "quiet", disabled: false }],
    },
    {
      name: "uninstall",
      command: "uninstall_app",
      async start(view) {
        await view.click("#apps > li[data-id='paint'] button.quiet");
        await view.click("#apps > li[data-id='paint'] .confirm button.danger");
      },
      result: "MalBrett wurde deinstalliert.",
      card: 1,
      after: [{ text: "Installieren", style: "", disabled: false }],
    },
  ];
  for (const action of actions) {
    await t.test(action.name, async () => {
      const native = nativeSide();
      native.bridge.on("progress", () => ({ id: "x", phase: action.name, done: 0, total: 0 }));
      const view = await openPage({ bridge: native.bridge });
      // This check is never answered.
      await checkHeld(view, native);
      const work = native.hold(action.command);
      await action.start(view);
      assert.equal(await view.page.locator(".progress-box").count(), 1);

      const reload = deferred();
      native.gate = reload;
      work.resolve();
      await view.settle();
      assert.equal(await view.page.locator(".progress-box").count(), 0);
      assert.equal(await view.text("#message"), action.result);
      assert.deepEqual(await liveControls(view), ["check", "beta"]);

      native.gate = null;
      reload.resolve();
      await view.settle();
      assert.deepEqual((await view.cardButtons())[action.card], action.after);
      assert.equal(await view.page.locator("#self button").isEnabled(), true);
      await view.close();
    });
  }
});

test("while an older overview is unanswered, a start's guard ends with the reload after it or with its usual time", async (t) => {
  // The native side answers an overview from memory only after a server check in flight: the reload after a start
  // then waits as long as the check, up to a minute on a bad link.
  for (const reload of ["answered", "failed", "held behind the check"]) {
    await t.test(`reload ${reload}`, async () => {
      const native = nativeSide();
      const view = await openPage({ bridge: native.bridge });
      // This check is never answered.
      await checkHeld(view, native);
      if (reload === "held behind the check") native.gate = deferred();
      await view.page.locator(OPEN).dblclick();
      await view.settle();
      await view.click(OPEN);
      assert.equal(native.bridge.callsOf("launch_app").length, 1, "a double click and a third click are one start");
      if (reload === "failed") native.fail = TEXT;
      await view.advance(1500);
      assert.deepEqual(native.bridge.callsOf("overview").map((call) => call.args.refresh), [true, true, false]);
      await view.advance(2500);
      await view.click(OPEN);
      assert.equal(native.bridge.callsOf("launch_app").length, 2, "a press 4 s after the first starts the app again");
      await view.close();
    });
  }
});

test("Updates suchen pressed while an overview from memory is in flight asks the server", async (t) => {
  const inFlight = [
    ["the reload on focus", (view) => view.focusWindow()],
    [
      "the reload after a start",
      async (view) => {
        await view.click(OPEN);
        await view.advance(1500);
      },
    ],
  ];
  for (const [name, ask] of inFlight) {
    await t.test(name, async () => {
      const native = nativeSide();
      const view = await openPage({ bridge: native.bridge });
      await view.page.clock.fastForward(3 * 60 * 1000);
      const memory = deferred();
      native.gate = memory;
      await ask(view);
      native.gate = null;
      assert.deepEqual(native.bridge.callsOf("overview").map((call) => call.args.refresh), [true, false]);
      await view.click("#check");
      memory.resolve();
      await view.settle();
      assert.deepEqual(native.bridge.callsOf("overview").map((call) => call.args.refresh), [true, false, true]);
      assert.equal(await view.text("#connection"), "Zuletzt geprüft um 09:08 Uhr.");
      await view.close();
    });
  }
});
