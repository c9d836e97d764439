// The page asks again every 30 minutes and when the window gains focus, but never into a running action, and
// focus leaves an open confirmation alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const MINUTE = 60 * 1000;
const PAINT = app({ id: "paint", name: "MalBrett", installed: "1.4.0", canUninstall: true, status: "current" });

function refreshes(bridge) {
  return bridge.callsOf("overview").map((call) => call.args.refresh);
}

test("every 30 minutes from the start the overview is fetched from the server", async () => {
  const bridge = new Bridge({ overview: () => overview({ apps: [PAINT] }) });
  const view = await openPage({ bridge });
  await view.page.clock.fastForward(29 * MINUTE);
  await view.settle();
  assert.deepEqual(refreshes(bridge), [true]);
  await view.page.clock.fastForward(1 * MINUTE);
  await view.settle();
  assert.deepEqual(refreshes(bridge), [true, true]);
  assert.equal(await view.text("#connection"), "Zuletzt geprüft um 09:35 Uhr.");
  // An open confirmation does not stop the timer.
  await view.click("#apps > li button.quiet");
  await view.page.clock.fastForward(30 * MINUTE);
  await view.settle();
  assert.deepEqual(refreshes(bridge), [true, true, true]);
  await view.close();
});

test("focus reloads from memory within 5 minutes of the last check and from the server after that", async () => {
  const bridge = new Bridge({ overview: () => overview({ apps: [PAINT] }) });
  const view = await openPage({ bridge });
  await view.page.clock.fastForward(5 * MINUTE);
  await view.focusWindow();
  assert.deepEqual(refreshes(bridge), [true, false]);
  assert.equal(await view.text("#connection"), "Zuletzt geprüft um 09:05 Uhr.", "a reload from memory is no check");
  await view.page.clock.fastForward(1000);
  await view.focusWindow();
  assert.deepEqual(refreshes(bridge), [true, false, true]);
  assert.equal(await view.text("#connection"), "Zuletzt geprüft um 09:10 Uhr.");

  // Not while a confirmation box is open.
  await view.click("#apps > li button.quiet");
  await view.page.clock.fastForward(10 * MINUTE);
  await view.focusWindow();
  assert.deepEqual(refreshes(bridge), [true, false, true]);
  assert.equal(await view.page.locator(".confirm").count(), 1);
  await view.close();
});

test("neither timer nor focus reloads while an action runs", async () => {
  const uninstall = deferred();
  const bridge = new Bridge({ overview: () => overview({ apps: [PAINT] }), uninstall_app: () => uninstall.promise });
  const view = await openPage({ bridge });
  await view.click("#apps > li button.quiet");
  await view.click("#apps > li .confirm button.danger");
  await view.page.clock.fastForward(31 * MINUTE);
  await view.settle();
  await view.focusWindow();
  assert.deepEqual(refreshes(bridge), [true]);
  uninstall.resolve(null);
  await view.settle();
  assert.deepEqual(refreshes(bridge), [true, false]);
  await view.close();
});
