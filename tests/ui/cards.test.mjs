// The app cards: buttons by status, name parts and initials, tones, tags with German sizes and dates, hints,
// release notes that stay open across a redraw.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, openPage, useBrowser } from "./harness.mjs";
import { app, overview } from "./fixtures.mjs";

useBrowser();

const STATUS_CASES = [
  {
    status: "notInstalled",
    fields: {},
    badge: "Nicht installiert",
    buttons: [{ text: "Installieren", style: "" }],
  },
  {
    status: "update",
    fields: { installed: "1.3.0", canUninstall: true },
    badge: "Update verfügbar",
    buttons: [
      { text: "Auf 1.4.0 aktualisieren", style: "" },
      { text: "Öffnen", style: "secondary" },
      { text: "Deinstallieren", style: "quiet" },
    ],
  },
  {
    status: "mandatory",
    fields: { installed: "1.0.0", canUninstall: true },
    badge: "Pflicht-Update",
    buttons: [
      { text: "Auf 1.4.0 aktualisieren", style: "" },
      { text: "Deinstallieren", style: "quiet" },
    ],
    hint: "Dieses Update ist nötig, bevor du die App wieder über den Launcher öffnest.",
  },
  {
    status: "current",
    fields: { installed: "1.4.0", canUninstall: false },
    badge: "Aktuell",
    buttons: [{ text: "Öffnen", style: "" }],
  },
  {
    status: "newer",
    fields: { installed: "2.0.0", canUninstall: true },
    badge: "Neuer als angeboten",
    buttons: [
      { text: "Öffnen", style: "" },
      { text: "Deinstallieren", style: "quiet" },
    ],
  },
  {
    status: "unknown",
    fields: { installed: "kaputt", canUninstall: true, running: true },
    badge: "Version unbekannt",
    buttons: [
      { text: "Öffnen", style: "" },
      { text: "Deinstallieren", style: "quiet" },
    ],
    hint: "Läuft gerade. Vor einem Update oder dem Deinstallieren bitte selbst schließen.",
  },
];

test("every status shows its badge, hint and buttons", async () => {
  const apps = STATUS_CASES.map((item, index) => app({ id: `app${index}`, status: item.status, ...item.fields }));
  const view = await openPage({ bridge: new Bridge({ overview: () => overview({ apps }) }) });
  const buttons = await view.cardButtons();
  const badges = await view.page
    .locator("#apps > li .tag.status")
    .evaluateAll((nodes) => nodes.map((node) => [node.textContent, node.className]));
  const hints = await view.page
    .locator("#apps > li")
    .evaluateAll((cards) => cards.map((card) => [...card.querySelectorAll(".hint")].map((node) => node.textContent)));
  STATUS_CASES.forEach((item, index) => {
    assert.deepEqual(
      buttons[index],
      item.buttons.map((entry) => ({ ...entry, disabled: false })),
      item.status,
    );
    assert.deepEqual(badges[index], [item.badge, `tag status ${item.status}`]);
    assert.deepEqual(hints[index], item.hint ? [item.hint] : [], item.status);
  });
  // An installed version without an uninstaller offers no uninstall; none installed shows no installed tag.
  const tags = await view.texts("#apps > li:nth-child(1) .tag");
  assert.deepEqual(tags, ["Nicht installiert", "Angeboten 1.4.0", "1.12.2026", "1,5 MB"]);
  assert.deepEqual(await view.texts("#apps > li:nth-child(2) .tag"), [
    "Update verfügbar",
    "Installiert 1.3.0",
    "Angeboten 1.4.0",
    "1.12.2026",
    "1,5 MB",
  ]);
  await view.close();
});

test("names split into two parts, with initials, numbers and tones", async () => {
  const cases = [
    // name, id, heading parts, initials, tone
    ["DatenWerk", "datenwerk", ["Daten", "Werk"], "DW", "tone-violet"],
    ["Veltrona Studio Pro", "veltrona", ["Veltrona Studio ", "Pro"], "VP", "tone-blue"],
    ["Brevaskor", "brevaskor", ["Brevaskor", ""], "BR", "tone-orange"],
    ["eBook", "a", ["eBook", ""], "EB", "tone-violet"],
    ["eBookLeser", "b", ["eBook", "Leser"], "EL", "tone-blue"],
    ["GrößeÜbersicht", "c", ["Größe", "Übersicht"], "GÜ", "tone-orange"],
    [" Leer", "d", [" Leer", ""], " L", "tone-green"],
    ["X", "constructor", ["X", ""], "X", "tone-blue"],
  ];
  const apps = cases.map(([name, id]) => app({ id, name }));
  const view = await openPage({ bridge: new Bridge({ overview: () => overview({ apps }) }) });
  const cards = await view.page.locator("#apps > li").evaluateAll((items) =>
    items.map((item) => ({
      first: item.querySelector("h3").firstChild.textContent,
      second: item.querySelector("h3 .second")?.textContent ?? "",
      initials: item.querySelector(".initials").textContent,
      hiddenInitials: item.querySelector(".initials").getAttribute("aria-hidden"),
      number: item.querySelector(".number").textContent,
      tone: [...item.classList].find((name) => name.startsWith("tone-")),
    })),
  );
  cases.forEach(([name, , parts, initials, tone], index) => {
    assert.deepEqual(
      cards[index],
      {
        first: parts[0],
        second: parts[1],
        initials,
        hiddenInitials: "true",
        number: String(index + 1).padStart(2, "0"),
        tone,
      },
      name,
    );
  });
  await view.close();
});

test("sizes and publication dates read in German, the same in every time zone", async (t) => {
  const sizes = [
    [1572864, "1,5 MB"],
    [1048576, "1 MB"],
    [1610612736, "1.536 MB"],
    [0, "0 MB"],
    [52377, "0 MB"],
    [1153434, "1,1 MB"],
    [1101005, "1,1 MB"],
    [1099511627776, "1.048.576 MB"],
  ];
  const dates = [
    ["2026-12-01", "1.12.2026"],
    ["2025-03-07", "7.3.2025"],
    ["2024-02-29", "29.2.2024"],
    ["2026-11-28T23:30:00-05:00", "28.11.2026"],
    ["2026-01-01T00:15:00Z", "1.1.2026"],
    ["2026-01-01T00:15", "1.1.2026"],
    ["2026-06-30T12:00:00.123+02:00", "30.6.2026"],
    ["07.03.2025", null],
    ["1", null],
    ["2025-02-29", null],
    ["2026-13-01", null],
    ["2026-12", null],
    ["2026-12-01T25:00", null],
    ["März 2025", null],
    ["", null],
    ["2026-12-01 ", null],
  ];
  for (const timezoneId of ["Europe/Berlin", "America/Los_Angeles", "Pacific/Kiritimati"]) {
    await t.test(timezoneId, async () => {
      const apps = [
        ...sizes.map(([size], index) => app({ id: `size${index}`, size, publishedAt: "" })),
        ...dates.map(([publishedAt], index) => app({ id: `date${index}`, publishedAt })),
      ];
      const view = await openPage({ timezoneId, bridge: new Bridge({ overview: () => overview({ apps }) }) });
      const tags = await view.page
        .locator("#apps > li .tags")
        .evaluateAll((nodes) => nodes.map((node) => [...node.children].map((tag) => tag.textContent)));
      sizes.forEach(([size, text], index) => {
        assert.deepEqual(tags[index], ["Nicht installiert", "Angeboten 1.4.0", text], String(size));
      });
      dates.forEach(([publishedAt, text], index) => {
        const expected = ["Nicht installiert", "Angeboten 1.4.0", ...(text ? [text] : []), "1,5 MB"];
        assert.deepEqual(tags[sizes.length + index], expected, publishedAt);
      });
      await view.close();
    });
  }
});

test("release notes keep their line breaks and stay open across a redraw; a confirmation box does not", async () => {
  const apps = [
    app({ id: "eins", name: "Eins", installed: "1.4.0", canUninstall: true, status: "current" }),
    app({ id: "zwei", name: "Zwei", version: "2.0.0" }),
  ];
  const view = await openPage({ bridge: new Bridge({ overview: () => overview({ apps }) }) });
  assert.deepEqual(await view.texts("#apps > li summary"), ["Neu in 1.4.0", "Neu in 2.0.0"]);
  assert.equal(await view.page.locator("#apps > li .notes").first().evaluate((node) => getComputedStyle(node).whiteSpace), "pre-wrap");
  await view.click("#apps > li:nth-child(2) summary");
  await view.click("#apps > li:nth-child(1) button.quiet");
  assert.equal(await view.page.locator(".confirm").count(), 1);
  // A reload draws every card anew: open notes stay open, the confirmation is gone.
  await view.click("#check");
  assert.equal(view.bridge.callsOf("overview").length, 2);
  const open = await view.page.locator("#apps > li details").evaluateAll((nodes) => nodes.map((node) => node.open));
  assert.deepEqual(open, [false, true]);
  assert.equal(await view.page.locator(".confirm").count(), 0);
  await view.close();
});
