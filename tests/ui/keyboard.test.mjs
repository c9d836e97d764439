// The page by keyboard and for screen readers: the uninstall question as a dialog, focus rings that show on every
// background, the focus kept across redraws, and a named progress bar.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const NOTIZEN = app({ id: "notizen", name: "Notizen", version: "1.4.0" });
const PAINT = app({ id: "paint", name: "MalBrett", version: "2.0.0", installed: "2.0.0", canUninstall: true, status: "current" });
const OFFER = { version: "0.4.0", notes: "Schneller.", mandatory: false, possible: true };
const PAINT_CARD = "#apps > li[data-id='paint']";

// What has the focus: its text and the card (or banner) it sits in.
function focused(view) {
  return view.page.evaluate(() => {
    const node = document.activeElement;
    const place = node?.closest("#apps > li, #self, .bar");
    return {
      text: node?.textContent ?? null,
      place: place ? place.dataset.id || place.id || place.className : null,
      inDialog: Boolean(node?.closest("[role='dialog']")),
    };
  });
}

test("the uninstall question is a named dialog that takes the focus, keeps it, and closes on Escape", async (t) => {
  for (const theme of ["light", "dark"]) {
    for (const [close, key] of [
      ["Escape", "Escape"],
      ["Abbrechen", "Enter"],
    ]) {
      await t.test(`${theme}, closed by ${close}`, async () => {
        const bridge = new Bridge({ overview: () => overview({ apps: [NOTIZEN, PAINT] }) });
        const view = await openPage({ bridge, theme });
        await view.page.locator(`${PAINT_CARD} button.quiet`).focus();
        await view.page.keyboard.press("Enter");
        const dialog = view.page.getByRole("dialog", { name: "MalBrett auf diesem PC deinstallieren?" });
        assert.equal(await dialog.count(), 1);
        assert.equal(await dialog.getAttribute("aria-modal"), "true");
        assert.deepEqual(await focused(view), { text: "Abbrechen", place: "paint", inDialog: true });
        await view.screenshot(`dialog-${theme}`, ".confirm");

        const round = [];
        for (const press of ["Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
          await view.page.keyboard.press(press);
          round.push((await focused(view)).text);
        }
        assert.deepEqual(round, ["Ja, deinstallieren", "Abbrechen", "Ja, deinstallieren", "Abbrechen"]);

        await view.page.keyboard.press(key);
        await view.settle();
        assert.equal(await view.page.locator(".confirm").count(), 0);
        assert.deepEqual(await focused(view), { text: "Deinstallieren", place: "paint", inDialog: false });
        assert.equal(bridge.callsOf("uninstall_app").length, 0);
        await view.close();
      });
    }
  }
});

const parse = (colour) => {
  const [red, green, blue, alpha = 1] = colour.match(/[\d.]+/g).map(Number);
  return { red, green, blue, alpha };
};

function luminance({ red, green, blue }) {
  const linear = (value) => {
    const channel = value / 255;
    return channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

function contrast(first, second) {
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// The focus ring as drawn: its colour, width and offset from the computed style, the colour it is drawn on (the
// control's own background when the ring lies inside it, else what is behind the control), the box it covers and
// the box that must hold it: the scrolling navigation, or the bar at the window's top edge.
function ringOf(view, selector) {
  return view.page.evaluate((target) => {
    const node = document.querySelector(target);
    node.focus();
    const style = getComputedStyle(node);
    const offset = parseFloat(style.outlineOffset);
    const width = parseFloat(style.outlineWidth);
    let behind = offset + width <= 0 ? node : node.parentElement;
    while (behind && /^rgba\(.*, 0\)$|^transparent$/.test(getComputedStyle(behind).backgroundColor)) {
      behind = behind.parentElement;
    }
    const box = node.getBoundingClientRect();
    const reach = offset + width;
    const clip = (node.closest("nav") ?? node.closest(".bar"))?.getBoundingClientRect();
    return {
      visible: node.matches(":focus-visible"),
      style: style.outlineStyle,
      width,
      colour: style.outlineColor,
      background: getComputedStyle(behind ?? document.documentElement).backgroundColor,
      ring: { left: box.left - reach, top: box.top - reach, right: box.right + reach, bottom: box.bottom + reach },
      clip: clip && { left: clip.left, top: clip.top, right: clip.right, bottom: clip.bottom },
    };
  }, selector);
}

test("the focus ring shows at 3:1 or more on the banner and in the bar, and the bar cuts none of it", async (t) => {
  const controls = [
    ["banner button", "#self button", false],
    ["banner notes", "#self summary", false],
    ["banner button, mandatory", "#self button", true],
    ["banner notes, mandatory", "#self summary", true],
    ["current navigation", "nav button[data-view='apps']", false],
    ["other navigation", "nav button[data-view='settings']", false],
    ["theme", "#theme", false],
    ["update check", "#check", false],
    ["card button", "#apps > li button", false],
  ];
  for (const theme of ["light", "dark"]) {
    for (const width of [1120, 560]) {
      await t.test(`${theme} ${width}`, async () => {
        for (const mandatory of [false, true]) {
          const bridge = new Bridge({
            overview: () => overview({ apps: [PAINT], selfUpdate: { ...OFFER, mandatory } }),
          });
          const view = await openPage({ bridge, theme, width });
          await view.page.keyboard.press("Tab");
          for (const [name, selector] of controls.filter((control) => control[2] === mandatory)) {
            const ring = await ringOf(view, selector);
            assert.equal(ring.visible, true, name);
            assert.notEqual(ring.style, "none", name);
            assert.ok(ring.width >= 2, `${name}: ${ring.width} px`);
            const ratio = contrast(parse(ring.colour), parse(ring.background));
            assert.ok(ratio >= 3, `${name}: ${ring.colour} on ${ring.background} is ${ratio.toFixed(2)}:1`);
            if (ring.clip) {
              for (const side of ["left", "top"]) assert.ok(ring.ring[side] >= ring.clip[side] - 0.01, `${name} ${side}`);
              for (const side of ["right", "bottom"]) assert.ok(ring.ring[side] <= ring.clip[side] + 0.01, `${name} ${side}`);
            }
          }
          if (width === 1120) {
            await view.page.locator("#self button").focus();
            await view.screenshot(`focus-banner-${theme}${mandatory ? "-mandatory" : ""}`, "#self");
            if (!mandatory) {
              await view.page.locator("nav button[data-view='apps']").focus();
              await view.screenshot(`focus-navigation-${theme}`);
            }
          }
          await view.close();
        }
      });
    }
  }
});

test("a redraw keeps the focus on the same control", async (t) => {
  const controls = [
    ["a card's button", `${PAINT_CARD} button:text-is('Öffnen')`, { text: "Öffnen", place: "paint" }],
    ["a card's notes", `${PAINT_CARD} summary`, { text: "Neu in 2.0.0", place: "paint" }],
    ["the banner's button", "#self button", { text: "Aktualisieren und neu starten", place: "self" }],
    ["the banner's notes", "#self summary", { text: "Was ist neu?", place: "self" }],
    ["the update check", "#check", { text: "Updates suchen", place: "bar" }],
  ];
  for (const [name, selector, expected] of controls) {
    await t.test(name, async () => {
      const bridge = new Bridge({ overview: () => overview({ apps: [NOTIZEN, PAINT], selfUpdate: OFFER }) });
      const view = await openPage({ bridge });
      await view.page.locator(selector).focus();
      await view.focusWindow();
      assert.equal(bridge.callsOf("overview").length, 2);
      assert.deepEqual(await focused(view), { ...expected, inDialog: false });
      await view.close();
    });
  }
});

test("the focus comes back after an action to the control that is still there", async (t) => {
  const cases = [
    ["a failed install", "#apps > li[data-id='notizen'] button", "Installieren", "notizen", false],
    ["a failed uninstall, from the dialog", `${PAINT_CARD} .confirm button.danger`, "Deinstallieren", "paint", true],
  ];
  for (const [name, selector, text, place, dialog] of cases) {
    await t.test(name, async () => {
      const work = deferred();
      const bridge = new Bridge({
        overview: () => overview({ apps: [NOTIZEN, PAINT] }),
        install_app: () => work.promise,
        uninstall_app: () => work.promise,
      });
      const view = await openPage({ bridge });
      if (dialog) {
        await view.page.locator(`${PAINT_CARD} button.quiet`).focus();
        await view.page.keyboard.press("Enter");
      }
      await view.page.locator(selector).focus();
      await view.page.keyboard.press("Enter");
      await view.settle();
      assert.equal(await view.page.locator(".progress-box").count(), 1);
      work.reject("Die App konnte nicht entfernt werden.");
      await view.settle();
      assert.deepEqual(await focused(view), { text, place, inDialog: false });
      await view.close();
    });
  }
});

test("the progress bar has a name for screen readers", async (t) => {
  for (const [name, press, selfUpdate] of [
    ["in a card", "#apps > li button", null],
    ["in the banner", "#self button", OFFER],
  ]) {
    await t.test(name, async () => {
      const work = deferred();
      const bridge = new Bridge({
        overview: () => overview({ apps: [NOTIZEN], selfUpdate }),
        install_app: () => work.promise,
        update_launcher: () => work.promise,
      });
      const view = await openPage({ bridge });
      await view.click(press);
      assert.equal(await view.page.getByRole("progressbar", { name: "Fortschritt" }).count(), 1);
      await view.close();
    });
  }
});
