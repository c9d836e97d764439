// One action at a time: install, uninstall with its confirmation, starting an app, the launcher's own update with
// its hold, the channel switch and the update check.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, START, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const NOTIZEN = app({ id: "notizen", name: "Notizen", version: "1.4.0" });
const PAINT = app({ id: "paint", name: "MalBrett", version: "2.0.0", installed: "2.0.0", canUninstall: true, status: "current" });
const MIB = 1048576;

function allDisabled(view) {
  return view.page.evaluate(() =>
    [...document.querySelectorAll("main button, #check, #beta")].filter((node) => !node.closest(".hero")).every((node) => node.getAttribute("aria-disabled") === "true"),
  );
}

async function progressView(view) {
  return view.page.evaluate(() => {
    const bar = document.getElementById("progress");
    const text = document.getElementById("progress-text");
    return bar && { max: bar.getAttribute("max"), value: bar.getAttribute("value"), text: text.textContent };
  });
}

test("an install runs alone, polls progress every 250 ms, shows its result at once and frees the cards with the reload", async () => {
  const install = deferred();
  let progress = null;
  let reload = null;
  const bridge = new Bridge({
    overview: () => reload?.promise ?? overview({ apps: [NOTIZEN, PAINT] }),
    progress: () => progress,
    install_app: () => install.promise,
  });
  const view = await openPage({ bridge });
  progress = { id: "notizen", phase: "download", done: 0, total: 3 * MIB };
  await view.click("#apps > li:nth-child(1) button");

  assert.deepEqual(bridge.callsOf("install_app").map((call) => call.args), [{ id: "notizen", version: "1.4.0" }]);
  assert.equal(await allDisabled(view), true);
  assert.equal(await view.page.locator("#apps > li:nth-child(1) .progress-box").count(), 1);
  assert.equal(await view.page.locator("#apps > li:nth-child(2) .progress-box").count(), 0);
  assert.deepEqual(await progressView(view), { max: String(3 * MIB), value: "0", text: "Lade … 0 MB von 3 MB" });

  progress = { ...progress, done: 1.5 * MIB };
  await view.advance(250);
  assert.deepEqual(await progressView(view), { max: String(3 * MIB), value: String(1.5 * MIB), text: "Lade … 1,5 MB von 3 MB" });

  // A click that reaches an install button despite its disabled state starts nothing.
  await view.page.evaluate(() => {
    const node = document.querySelector("#apps > li:nth-child(1) button");
    node.disabled = false;
    node.click();
  });
  await view.settle();
  assert.equal(bridge.callsOf("install_app").length, 1);

  progress = { id: "notizen", phase: "install", done: 3 * MIB, total: 3 * MIB };
  await view.advance(750);
  assert.deepEqual(await progressView(view), { max: String(3 * MIB), value: null, text: "Prüfe und installiere …" });
  assert.equal(await view.page.locator("#progress").evaluate((node) => node.matches(":indeterminate")), true);
  const times = bridge.callsOf("progress").map((call) => call.at - START);
  assert.deepEqual(times, [0, 250, 500, 750, 1000]);
  assert.equal(await view.hidden("#message"), true);

  // The answer arrives: the result shows at once, the cards, drawn from before the install, wait for the reload.
  reload = deferred();
  install.resolve(null);
  await view.settle();
  assert.deepEqual(bridge.callsOf("overview").at(-1).args, { refresh: false });
  assert.equal(await view.text("#message"), "Notizen 1.4.0 ist installiert.");
  assert.equal(await view.page.locator("#message").getAttribute("class"), "notice");
  assert.equal(await view.page.locator(".progress-box").count(), 0);
  assert.ok((await view.cardButtons()).flat().every((entry) => entry.disabled));
  assert.equal(await view.page.locator("#check").isEnabled(), true);
  reload.resolve(overview({ apps: [{ ...NOTIZEN, installed: "1.4.0", status: "current" }, PAINT] }));
  reload = null;
  await view.settle();
  assert.equal(await view.text("#message"), "Notizen 1.4.0 ist installiert.");
  assert.deepEqual(await view.cardButtons().then((cards) => cards[0]), [{ text: "Öffnen", style: "", disabled: false }]);
  const polls = bridge.callsOf("progress").length;
  await view.advance(1000);
  assert.equal(bridge.callsOf("progress").length, polls, "polling ends with the action");
  await view.close();
});

test("a failed install shows the native text as an error, and a click on it hides it", async () => {
  const text = "Das Angebot hat sich gerade geändert. Prüfe die neue Version und klicke erneut.";
  const bridge = new Bridge({
    overview: () => overview({ apps: [NOTIZEN] }),
    progress: () => {
      throw "kaputt";
    },
    install_app: () => {
      throw text;
    },
  });
  const view = await openPage({ bridge });
  await view.click("#apps > li button");
  assert.equal(await view.text("#message"), text);
  assert.equal(await view.page.locator("#message").getAttribute("class"), "notice error");
  assert.equal(await view.page.locator("#apps > li button").isEnabled(), true);
  await view.click("#message");
  assert.equal(await view.hidden("#message"), true);
  await view.close();
});

test("uninstalling asks first, in the card, and runs only on yes", async () => {
  const uninstall = deferred();
  let progress = null;
  const bridge = new Bridge({
    overview: () => overview({ apps: [NOTIZEN, PAINT] }),
    progress: () => progress,
    uninstall_app: () => uninstall.promise,
  });
  const view = await openPage({ bridge });
  const card = "#apps > li:nth-child(2)";
  await view.click(`${card} button.quiet`);
  await view.click(`${card} button.quiet`);
  assert.equal(await view.page.locator(`${card} .confirm`).count(), 1, "a second click replaces the box");
  assert.equal(await view.text(`${card} .confirm p`), "MalBrett auf diesem PC deinstallieren?");
  assert.deepEqual(await view.texts(`${card} .confirm button`), ["Abbrechen", "Ja, deinstallieren"]);
  assert.deepEqual(
    await view.page.locator(`${card} .confirm button`).evaluateAll((nodes) => nodes.map((node) => node.className)),
    ["secondary", "danger"],
  );
  await view.click(`${card} .confirm button.secondary`);
  assert.equal(await view.page.locator(".confirm").count(), 0);
  assert.equal(bridge.callsOf("uninstall_app").length, 0);

  await view.click(`${card} button.quiet`);
  progress = { id: "paint", phase: "uninstall", done: 0, total: 0 };
  await view.click(`${card} .confirm button.danger`);
  await view.advance(250);
  assert.deepEqual(bridge.callsOf("uninstall_app").map((call) => call.args), [{ id: "paint" }]);
  assert.deepEqual(await progressView(view), { max: null, value: null, text: "Deinstalliere …" });
  assert.equal(await view.page.locator(".confirm").count(), 0);

  uninstall.resolve(null);
  await view.settle();
  assert.equal(await view.text("#message"), "MalBrett wurde deinstalliert.");
  await view.close();
});

test("starting an app reloads after 1.5 seconds without a message, a failure shows its text", async () => {
  let launch = () => null;
  const bridge = new Bridge({ overview: () => overview({ apps: [PAINT] }), launch_app: (args) => launch(args) });
  const view = await openPage({ bridge });
  await view.click("#apps > li button:text-is('Öffnen')");
  assert.deepEqual(bridge.callsOf("launch_app").map((call) => call.args), [{ id: "paint" }]);
  await view.advance(1250);
  assert.equal(bridge.callsOf("overview").length, 1);
  await view.advance(250);
  assert.deepEqual(bridge.callsOf("overview").map((call) => call.args), [{ refresh: true }, { refresh: false }]);
  assert.equal(await view.hidden("#message"), true);

  launch = () => {
    throw "Die App ist nicht installiert.";
  };
  await view.click("#apps > li button:text-is('Öffnen')");
  assert.equal(await view.text("#message"), "Die App ist nicht installiert.");
  assert.equal(await view.page.locator("#message").getAttribute("class"), "notice error");
  await view.advance(2000);
  assert.equal(bridge.callsOf("overview").length, 2);
  await view.close();
});

test("the launcher's update banner follows the offer", async (t) => {
  const cases = [
    {
      name: "optional and possible",
      offer: { version: "0.4.0", notes: "Schneller.\nSchöner.", mandatory: false, possible: true },
      className: "banner",
      tag: "Update verfügbar",
      sentence: "Der Launcher schließt sich, wird aktualisiert und startet neu. Geöffnete Apps laufen weiter.",
      enabled: true,
    },
    {
      name: "mandatory",
      offer: { version: "1.0.0", notes: "Pflicht.", mandatory: true, possible: true },
      className: "banner mandatory",
      tag: "Pflicht-Update",
      sentence: "Der Launcher schließt sich, wird aktualisiert und startet neu. Geöffnete Apps laufen weiter.",
      enabled: true,
    },
    {
      name: "not from its installation",
      offer: { version: "0.4.0", notes: "Schneller.", mandatory: false, possible: false },
      className: "banner",
      tag: "Update verfügbar",
      sentence: "Dieses Programm läuft nicht aus seiner Installation. Installiere die neue Version von Hand.",
      enabled: false,
    },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      const view = await openPage({ bridge: new Bridge({ overview: () => overview({ selfUpdate: item.offer }) }) });
      assert.equal(await view.hidden("#self"), false);
      assert.equal(await view.page.locator("#self").getAttribute("class"), item.className);
      assert.equal(await view.page.locator("#self").getAttribute("aria-label"), "Update des Quorvexs");
      assert.deepEqual(await view.texts("#self > *"), [
        item.tag,
        `Quorvex ${item.offer.version} ist verfügbar`,
        `Was ist neu?${item.offer.notes}`,
        item.sentence,
        "Aktualisieren und neu starten",
      ]);
      assert.equal(await view.page.locator("#self button").isEnabled(), item.enabled);
      await view.close();
    });
  }
});

test("the launcher update locks the page for 15 seconds after the setup has started", async () => {
  let offer = { version: "0.4.0", notes: "Neu.", mandatory: false, possible: true };
  let progress = null;
  const bridge = new Bridge({
    overview: () => overview({ apps: [NOTIZEN], selfUpdate: offer }),
    progress: () => progress,
    update_launcher: () => {
      progress = { id: "quorvex", phase: "restart", done: 5, total: 5 };
      return null;
    },
  });
  const view = await openPage({ bridge });
  await view.click("#self summary");
  await view.click("#self button");
  await view.advance(250);
  assert.deepEqual(bridge.callsOf("update_launcher").map((call) => call.args), [{ version: "0.4.0" }]);
  assert.equal(await view.page.locator("#self details").evaluate((node) => node.open), true, "notes stay open");
  assert.equal(await view.page.locator("#self .progress-box").count(), 1);
  assert.equal(await view.page.locator("#apps .progress-box").count(), 0);
  assert.deepEqual(await progressView(view), { max: null, value: null, text: "Prüfe das Update und starte neu …" });

  await view.advance(14500);
  assert.equal(await allDisabled(view), true);
  assert.equal(bridge.callsOf("overview").length, 1);
  await view.focusWindow();
  assert.equal(bridge.callsOf("overview").length, 1, "no reload on focus while the update runs");
  assert.equal(await view.hidden("#message"), true);

  offer = null;
  await view.advance(500);
  assert.equal(bridge.callsOf("overview").length, 2);
  assert.equal(await view.text("#message"), "Das Update läuft. Der Launcher startet gleich neu.");
  assert.equal(await view.hidden("#self"), true);
  assert.equal(await view.page.locator("#self").evaluate((node) => node.childElementCount), 0);
  await view.close();
});

test("the test channel box switches the channel and then shows the real one", async () => {
  let channel = "stable";
  let refuse = null;
  const bridge = new Bridge({
    overview: () => overview({ channel, apps: [NOTIZEN] }),
    set_channel: (args) => {
      if (refuse) throw refuse;
      channel = args.channel;
      return null;
    },
  });
  const view = await openPage({ bridge });
  await view.click("nav button[data-view='settings']");
  assert.equal(await view.page.locator("#beta").isChecked(), false);

  await view.page.clock.fastForward(7 * 60 * 1000);
  await view.click("#beta");
  assert.deepEqual(bridge.callsOf("set_channel").map((call) => call.args), [{ channel: "beta" }]);
  assert.deepEqual(bridge.callsOf("overview").at(-1).args, { refresh: false });
  assert.equal(await view.page.locator("#beta").isChecked(), true);
  assert.equal(await view.text("#app-count"), "1 App · Testkanal");
  assert.equal(await view.text("#connection"), "Zuletzt geprüft um 09:12 Uhr.", "the switch counts as a check");

  refuse = "Die Einstellungen sind beschädigt: C:\\settings.json";
  await view.click("#beta");
  assert.deepEqual(bridge.callsOf("set_channel").at(-1).args, { channel: "stable" });
  assert.equal(await view.text("#message"), refuse);
  assert.equal(await view.page.locator("#beta").isChecked(), true, "the box follows the reload, not the click");
  assert.equal(bridge.callsOf("overview").length, 3);
  await view.close();
});

test("the update check asks the server and says so meanwhile", async () => {
  let answer = null;
  const bridge = new Bridge({ overview: () => answer?.promise ?? overview({ apps: [NOTIZEN] }) });
  const view = await openPage({ bridge });
  answer = deferred();
  await view.page.clock.fastForward(3 * 60 * 1000);
  await view.click("#check");
  assert.equal(await view.text("#connection"), "Suche nach Updates …");
  await view.click("#check");
  assert.equal(bridge.callsOf("overview").length, 2, "a second check while one runs is dropped");
  answer.resolve(overview({ apps: [NOTIZEN] }));
  await view.settle();
  assert.deepEqual(bridge.callsOf("overview").at(-1).args, { refresh: true });
  assert.equal(await view.text("#connection"), "Zuletzt geprüft um 09:08 Uhr.");
  await view.close();
});

test("a double click on Öffnen starts the app once; a click after the reload that follows starts it again", async () => {
  let launch = deferred();
  const bridge = new Bridge({ overview: () => overview({ apps: [PAINT] }), launch_app: () => launch.promise });
  const view = await openPage({ bridge });
  const open = view.page.locator("#apps > li button:text-is('Öffnen')");
  await open.dblclick();
  await view.settle();
  assert.equal(bridge.callsOf("launch_app").length, 1);
  await view.click("#apps > li button:text-is('Öffnen')");
  assert.equal(bridge.callsOf("launch_app").length, 1, "nor does a third click while the start is unanswered");

  launch.resolve(null);
  await view.settle();
  launch = deferred();
  await view.click("#apps > li button:text-is('Öffnen')");
  assert.equal(bridge.callsOf("launch_app").length, 1, "nor a click after the answer, before the reload");
  await view.advance(1500);
  await view.click("#apps > li button:text-is('Öffnen')");
  assert.equal(bridge.callsOf("launch_app").length, 2);

  launch.reject("Die App ist nicht installiert.");
  await view.settle();
  assert.equal(await view.text("#message"), "Die App ist nicht installiert.");
  launch = deferred();
  await view.click("#apps > li button:text-is('Öffnen')");
  assert.equal(bridge.callsOf("launch_app").length, 3, "a refused start does not block the next one");
  await view.close();
});

test("while a channel switch is unanswered the box is locked, shows the user's choice, and no second switch goes out", async () => {
  let channel = "stable";
  let answer = deferred();
  const bridge = new Bridge({
    overview: () => overview({ channel, apps: [NOTIZEN] }),
    set_channel: async (args) => {
      await answer.promise;
      channel = args.channel;
      return null;
    },
  });
  const view = await openPage({ bridge });
  await view.click("nav button[data-view='settings']");
  await view.click("#beta");
  assert.deepEqual(bridge.callsOf("set_channel").map((call) => call.args), [{ channel: "beta" }]);
  assert.equal(await view.page.locator("#beta").isDisabled(), true);
  await view.page.locator("#beta").click({ force: true });
  await view.settle();
  await view.focusWindow();
  assert.equal(bridge.callsOf("overview").length, 2, "a reload meanwhile draws the page again");
  assert.equal(await view.page.locator("#beta").isDisabled(), true);
  assert.equal(await view.page.locator("#beta").isChecked(), true, "as the user set it, not as the native side had it");
  assert.equal(bridge.callsOf("set_channel").length, 1);

  answer.resolve();
  await view.settle();
  assert.equal(await view.page.locator("#beta").isEnabled(), true);
  assert.equal(await view.page.locator("#beta").isChecked(), true);
  assert.equal(await view.hidden("#message"), true);
  answer = deferred();
  await view.click("#beta");
  assert.deepEqual(bridge.callsOf("set_channel").at(-1).args, { channel: "stable" });
  assert.equal(bridge.callsOf("set_channel").length, 2);
  await view.focusWindow();
  assert.equal(await view.page.locator("#beta").isChecked(), false);
  answer.resolve();
  await view.settle();
  assert.equal(await view.page.locator("#beta").isChecked(), false);
  await view.close();
});

test("an action's result shows at once and its cards come from an overview asked after it ended, even during a slow check", async () => {
  let installed = false;
  let slow = null;
  const bridge = new Bridge({
    overview: () => {
      const now = overview({ apps: [installed ? { ...NOTIZEN, installed: "1.4.0", status: "current" } : NOTIZEN] });
      return slow ? slow.promise.then(() => now) : now;
    },
    install_app: () => {
      installed = true;
      return null;
    },
  });
  const view = await openPage({ bridge });
  const check = deferred();
  slow = check;
  await view.click("#check");
  slow = null;
  await view.click("#apps > li button:text-is('Installieren')");
  assert.equal(bridge.callsOf("install_app").length, 1);
  assert.equal(await view.text("#message"), "Notizen 1.4.0 ist installiert.", "the check that began before it is unanswered");
  assert.deepEqual(bridge.callsOf("overview").map((call) => call.args), [{ refresh: true }, { refresh: true }, { refresh: false }]);
  assert.equal(await view.text("#apps > li .tag.status"), "Aktuell");

  check.resolve();
  await view.settle();
  assert.equal(bridge.callsOf("overview").length, 3);
  assert.equal(await view.text("#message"), "Notizen 1.4.0 ist installiert.");
  assert.equal(await view.text("#apps > li .tag.status"), "Aktuell");
  assert.deepEqual(await view.cardButtons(), [[{ text: "Öffnen", style: "", disabled: false }]]);
  await view.close();
});
