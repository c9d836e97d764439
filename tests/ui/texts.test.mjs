// Texts from the catalog as they meet the page's own: a long word, a right-to-left name inside a German sentence,
// and initials made of emoji and combining marks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const LONG = "Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichenverwaltungsprogramm";

// Opens the page with one app and brings about the place where its name shows inside a sentence.
const PLACES = [
  ["the card", async () => {}],
  ["the uninstall question", (view) => view.click("#apps > li button.quiet")],
  ["the install result", (view) => view.click("#apps > li button:text-is('Installieren')")],
  ["the uninstall result", async (view) => {
    await view.click("#apps > li button.quiet");
    await view.click(".confirm button.danger");
  }],
];

function bridgeFor(fields) {
  const installed = app({ id: "probe", version: "1.4.0", installed: "1.4.0", canUninstall: true, status: "current", ...fields });
  const offered = app({ id: "probe", version: "1.4.0", ...fields });
  // Offered but not installed shows "Installieren", installed shows "Deinstallieren": the card changes with the
  // place asked for.
  return (place) =>
    new Bridge({
      overview: () => overview({ apps: [place === "the install result" ? offered : installed] }),
      install_app: () => null,
      uninstall_app: () => null,
    });
}

test("a long one-word name wraps wherever it shows at 560 px", async (t) => {
  const bridges = bridgeFor({ name: LONG });
  for (const theme of ["light", "dark"]) {
    for (const [place, reach] of PLACES) {
      await t.test(`${theme}, ${place}`, async () => {
        const view = await openPage({ bridge: bridges(place), width: 560, theme });
        await view.page.evaluate(() => document.fonts.ready);
        await reach(view);
        const widths = await view.page.evaluate(() => ({
          page: document.documentElement.scrollWidth,
          window: window.innerWidth,
          card: document.querySelector("#apps > li").getBoundingClientRect().right,
        }));
        assert.ok(widths.page <= widths.window, `the page is ${widths.page} px wide in a ${widths.window} px window`);
        assert.ok(widths.card <= widths.window);
        if (place === "the uninstall question") {
          const dialog = await view.page.locator(".confirm").evaluate((node) => {
            const box = node.getBoundingClientRect();
            const card = node.closest("li").getBoundingClientRect();
            return { inside: box.left >= card.left && box.right <= card.right };
          });
          assert.deepEqual(dialog, { inside: true });
          await view.screenshot(`dialog-long-name-${theme}-560`, ".confirm");
        }
        await view.close();
      });
    }
  }
});

// Where, in window coordinates, the given texts are drawn inside `selector`: the box of all glyphs of each.
function drawn(view, selector, parts) {
  return view.page.locator(selector).evaluate((root, wanted) => {
    const nodes = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) nodes.push(walker.currentNode);
    const whole = nodes.map((node) => node.data).join("");
    const at = (offset) => {
      for (const node of nodes) {
        if (offset <= node.data.length) return [node, offset];
        offset -= node.data.length;
      }
      return null;
    };
    return wanted.map((part) => {
      const start = whole.indexOf(part);
      if (start < 0) return null;
      const boxes = [];
      // Glyph by glyph, since a mixed-direction text's range can cover more than its own characters.
      for (let index = start; index < start + part.length; index += 1) {
        const range = document.createRange();
        range.setStart(...at(index));
        range.setEnd(...at(index + 1));
        for (const rect of range.getClientRects()) if (rect.width > 0) boxes.push(rect);
      }
      return {
        left: Math.min(...boxes.map((box) => box.left)),
        right: Math.max(...boxes.map((box) => box.right)),
      };
    });
  }, parts);
}

test("a right-to-left name stays in its place inside a German sentence", async (t) => {
  const name = "עורך טקסט";
  const install = PLACES[2][1];
  for (const [place, reach, selector, catalogName, text, rest] of [
    ["the install result", install, "#message", name, `${name} 1.4.0 ist installiert.`, ["1.4.0", " ist installiert."]],
    ["the uninstall question", PLACES[1][1], ".confirm p", name, `${name} auf diesem PC deinstallieren?`, [" auf diesem PC deinstallieren?"]],
    ["the uninstall result", PLACES[3][1], "#message", name, `${name} wurde deinstalliert.`, [" wurde deinstalliert."]],
    // An isolate mark of the name's own would end the isolation before the name does; it is left out.
    ["the install result, a stray mark in the name", install, "#message", "עורך\u2069 טקסט", `${name} 1.4.0 ist installiert.`, ["1.4.0", " ist installiert."]],
  ]) {
    await t.test(place, async () => {
      const view = await openPage({ bridge: bridgeFor({ name: catalogName })(place.replace(/,.*/, "")) });
      await reach(view);
      // What the user copies and a test reads is the plain sentence.
      assert.equal(await view.text(selector), text);
      const [shown, ...after] = await drawn(view, selector, [name, ...rest]);
      let edge = shown.right;
      for (const [index, box] of after.entries()) {
        assert.ok(box.left >= edge - 0.5, `"${rest[index]}" drawn right of what comes before it`);
        edge = box.right;
      }
      if (place === "the uninstall question") {
        assert.equal(await view.page.getByRole("dialog", { name: text }).count(), 1);
      }
      await view.close();
    });
  }
});

test("initials take whole characters as people see them", async () => {
  const cases = [
    ["Veltrona Studio", "VS"],
    ["DatenWerk", "DW"],
    ["Notizen", "NO"],
    ["🇩🇪 Karten", "🇩🇪K"],
    ["👩‍💻Code", "👩‍💻C"],
    ["Karten 🇦🇹", "K🇦🇹"],
    ["E\u0301clair", "E\u0301C"],
    ["👍🏽 Daumen", "👍🏽D"],
  ];
  const apps = cases.map(([name], index) => app({ id: `app${index}`, name }));
  const view = await openPage({ bridge: new Bridge({ overview: () => overview({ apps }) }) });
  assert.deepEqual(
    await view.texts("#apps .initials"),
    cases.map(([, initials]) => initials),
  );
  await view.close();
});
