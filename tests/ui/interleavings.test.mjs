// Random interleavings of what a user and the native side do: clicks on every control whether drawn live or not,
// window focus, the clock, and answers that come late, fail or come in any order. Through all of them a control is
// drawn live exactly when its click acts, no change is sent while the native side is busy with another, and once
// every request has answered nothing stays locked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const BUSY = "Es läuft schon eine Installation oder Deinstallation.";
const OFFERS = [
  app({ id: "notizen", name: "Notizen", version: "1.4.0" }),
  app({ id: "paint", name: "MalBrett", version: "2.0.0" }),
];
const SELF = { version: "0.4.0", notes: "Neu.", mandatory: false, possible: true };
const STEPS = 70;
const SEEDS = [1, 2, 3, 4, 5, 6];

function randomFrom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let value = state;
    value = Math.imul(value ^ (value >>> 15), value | 1);
    value ^= value + Math.imul(value ^ (value >>> 7), value | 61);
    return ((value ^ (value >>> 14)) >>> 0) / 4294967296;
  };
}

// A native side that holds every answer until the test lets it go, and refuses a change while one runs, as its
// single-action guard does.
function nativeSide() {
  const native = { installed: new Set(["paint"]), channel: "stable", busy: false, refused: [], held: [] };
  const hold = (command) => {
    const gate = deferred();
    native.held.push({ command, gate });
    return gate.promise;
  };
  const row = (offered) =>
    native.installed.has(offered.id)
      ? { ...offered, installed: offered.version, canUninstall: true, status: "current" }
      : offered;
  const change = (command, apply) => {
    if (native.busy) {
      native.refused.push(command);
      throw BUSY;
    }
    native.busy = true;
    return hold(command)
      .then(() => {
        apply();
        return null;
      })
      .finally(() => {
        native.busy = false;
      });
  };
  native.bridge = new Bridge({
    overview: () =>
      hold("overview").then(() => overview({ channel: native.channel, apps: OFFERS.map(row), selfUpdate: SELF })),
    install_app: (args) => change("install_app", () => native.installed.add(args.id)),
    uninstall_app: (args) => change("uninstall_app", () => native.installed.delete(args.id)),
    update_launcher: () => change("update_launcher", () => {}),
    set_channel: (args) => change("set_channel", () => (native.channel = args.channel)),
    launch_app: () => null,
  });
  return native;
}

// The controls a click may reach now: each by a selector of its own, whether it is drawn live, and what its click
// would show if it acted.
function controls(view) {
  return view.page.evaluate(() => {
    const found = [];
    for (const node of document.querySelectorAll("#apps button, #self button, #beta")) {
      const card = node.closest("#apps > li")?.dataset.id ?? null;
      const within = card ? `#apps > li[data-id='${card}'] ${node.closest(".confirm") ? ".confirm" : ".actions"}` : "#self >";
      found.push({
        selector: node.id ? `#${node.id}` : `${within} button:text-is('${node.textContent}')`,
        text: node.id || node.textContent,
        card,
        live: !node.disabled && node.getAttribute("aria-disabled") !== "true",
      });
    }
    return found;
  });
}

function commandsOf(bridge) {
  return bridge.calls.filter((call) => !["overview", "progress"].includes(call.command)).length;
}

test("through random interleavings a control is live exactly when its click acts, and nothing stays locked", async (t) => {
  for (const seed of SEEDS) {
    await t.test(`seed ${seed}`, async () => {
      const random = randomFrom(seed);
      const pick = (list) => list[Math.floor(random() * list.length)];
      const native = nativeSide();
      const view = await openPage({ bridge: native.bridge, width: 1120 });
      const log = [];
      for (let step = 0; step < STEPS; step += 1) {
        const roll = random();
        if (roll < 0.45) {
          const all = await controls(view);
          if (all.length === 0) continue;
          const control = pick(all);
          const question = `#apps > li[data-id='${control.card}'] .confirm`;
          const askedBefore = control.card !== null && (await view.page.locator(question).count()) === 1;
          const sent = commandsOf(native.bridge);
          await view.page.locator(control.selector).first().evaluate((node) => node.click());
          await view.settle();
          log.push(`click ${control.card ?? ""}:${control.text} (${control.live ? "live" : "locked"})`);
          if (control.text === "Abbrechen") continue;
          let acted = commandsOf(native.bridge) > sent;
          if (control.text === "Deinstallieren") {
            // Asking again about the app already asked about shows nothing new.
            if (askedBefore) continue;
            acted = (await view.page.locator(question).count()) === 1;
          }
          assert.equal(acted, control.live, `${log.join("\n")}\n: drawn ${control.live ? "live" : "locked"}, acted ${acted}`);
        } else if (roll < 0.7 && native.held.length > 0) {
          const index = Math.floor(random() * native.held.length);
          const [{ command, gate }] = native.held.splice(index, 1);
          if (random() < 0.25) gate.reject(command === "overview" ? "Noch kein Katalog geladen." : "Das hat nicht geklappt.");
          else gate.resolve();
          await view.settle();
          log.push(`answer ${command}`);
        } else if (roll < 0.8) {
          await view.focusWindow();
          log.push("focus");
        } else if (roll < 0.87) {
          await view.click("#check");
          log.push("check");
        } else if (roll < 0.98) {
          const milliseconds = Math.floor(random() * 4000);
          await view.advance(milliseconds);
          log.push(`wait ${milliseconds}`);
        } else {
          await view.page.clock.fastForward(30 * 60 * 1000);
          await view.settle();
          log.push("30 minutes");
        }
        assert.deepEqual(native.refused, [], `${log.join("\n")}\n: a change was sent while another ran`);
      }

      // Every request answers, the launcher's hold runs out: nothing may stay locked.
      for (let round = 0; round < 50 && (native.held.length > 0 || round < 3); round += 1) {
        for (const { gate } of native.held.splice(0)) gate.resolve();
        await view.settle();
        await view.advance(16000, 1000);
      }
      const left = await controls(view);
      assert.ok(left.length > 0 && left.every((control) => control.live), `${log.join("\n")}\n${JSON.stringify(left)}`);
      await view.close();
    });
  }
});
