// First load, the overview's connection line, counts, warnings and notices, and every outside text shown as text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Bridge, deferred, openPage, ORIGIN, useBrowser } from "./harness.mjs";
import { app, overview, SAMPLE_APPS } from "./fixtures.mjs";

useBrowser();

test("before the first overview answers only the apps view shows, with the search line", async () => {
  const answer = deferred();
  const view = await openPage({ bridge: new Bridge({ overview: () => answer.promise }) });
  assert.equal(await view.hidden("#view-apps"), false);
  assert.equal(await view.hidden("#view-settings"), true);
  for (const hidden of ["#warning", "#message", "#self", "#restricted", "#apps"]) {
    assert.equal(await view.hidden(hidden), true, hidden);
  }
  assert.equal(await view.text("#connection"), "Suche nach Apps …");
  assert.deepEqual(view.bridge.calls.map((call) => [call.command, call.args]), [["overview", { refresh: true }]]);
  assert.equal(await view.page.title(), "Quorvex");
  assert.equal(await view.page.locator("html").getAttribute("lang"), "de");
  answer.resolve(overview({ apps: SAMPLE_APPS }));
  await view.settle();
  assert.equal(await view.text("#connection"), "Zuletzt geprüft um 09:05 Uhr.");
  assert.equal(await view.text("#app-count"), "4 Apps");
  assert.equal(await view.text("#own-version"), "Quorvex 0.3.0");
  assert.deepEqual(view.errors, []);
  await view.close();
});

test("the page loads nothing but its own files and runs under its content security policy", async () => {
  const view = await openPage({ bridge: new Bridge({ overview: () => overview({ apps: SAMPLE_APPS }) }) });
  await view.page.evaluate(() => document.fonts.ready);
  const fonts = await view.page.evaluate(() =>
    [...document.fonts].filter((face) => face.status === "loaded").map((face) => face.family.replaceAll('"', "")),
  );
  assert.deepEqual(fonts.sort(), ["Archivo", "Geist Mono", "Inter"]);
  assert.ok(view.requests.every((url) => url.startsWith(`${ORIGIN}/`)), view.requests.join(" "));
  // An inline script added to the document must not run.
  const inlineRan = await view.page.evaluate(async () => {
    const script = document.createElement("script");
    script.textContent = "window.__inline = true";
    document.body.append(script);
    await new Promise((resolve) => queueMicrotask(resolve));
    return window.__inline === true;
  });
  assert.equal(inlineRan, false);
  assert.deepEqual(view.errors.filter((text) => !text.includes("Content Security Policy")), []);
  await view.close();
});

test("the connection line and count follow the overview", async (t) => {
  const cases = [
    {
      name: "online, several apps",
      answer: overview({ apps: SAMPLE_APPS }),
      connection: "Zuletzt geprüft um 09:05 Uhr.",
      count: "4 Apps",
    },
    {
      name: "offline, no apps",
      answer: overview({ online: false, warning: "Der Update-Server ist nicht erreichbar. Prüfe deine Internetverbindung." }),
      connection:
        "Keine Prüfung möglich. Angezeigt wird der zuletzt gespeicherte Stand. Zurzeit werden keine Apps angeboten.",
      count: "0 Apps",
      warning: "Der Update-Server ist nicht erreichbar. Prüfe deine Internetverbindung.",
    },
    {
      name: "online, no apps",
      answer: overview(),
      connection: "Zuletzt geprüft um 09:05 Uhr. Zurzeit werden keine Apps angeboten.",
      count: "0 Apps",
    },
    { name: "one app", answer: overview({ apps: [app()] }), connection: "Zuletzt geprüft um 09:05 Uhr.", count: "1 App" },
    {
      name: "one app on the test channel",
      answer: overview({ apps: [app()], channel: "beta" }),
      connection: "Zuletzt geprüft um 09:05 Uhr.",
      count: "1 App · Testkanal",
    },
    {
      name: "restricted by the administrator",
      answer: overview({
        restricted: true,
        warning: "Die Vorgabe deines Administrators ist fehlerhaft. Es werden keine Apps angezeigt.",
      }),
      connection: "Zuletzt geprüft um 09:05 Uhr. Zurzeit werden keine Apps angeboten.",
      count: "0 Apps",
      warning: "Die Vorgabe deines Administrators ist fehlerhaft. Es werden keine Apps angezeigt.",
      restricted: true,
    },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      const view = await openPage({ bridge: new Bridge({ overview: () => item.answer }) });
      assert.equal(await view.text("#connection"), item.connection);
      assert.equal(await view.text("#app-count"), item.count);
      assert.equal(await view.hidden("#apps"), item.answer.apps.length === 0);
      assert.equal(await view.page.locator("#apps > li").count(), item.answer.apps.length);
      assert.equal(await view.hidden("#warning"), !item.warning);
      assert.equal(await view.text("#warning"), item.warning ?? "");
      assert.equal(await view.hidden("#restricted"), !item.restricted);
      await view.close();
    });
  }
});

test("a failing first overview leaves an empty page with the error as warning and no connection line", async () => {
  const text = "Die Einstellungen sind beschädigt: C:\\Users\\a\\settings.json";
  const view = await openPage({
    bridge: new Bridge({
      overview: () => {
        throw text;
      },
    }),
  });
  assert.equal(await view.text("#warning"), text);
  assert.equal(await view.hidden("#warning"), false);
  assert.equal(await view.text("#connection"), "");
  assert.equal(await view.hidden("#connection"), true);
  assert.equal(await view.hidden("#apps"), true);
  assert.equal(await view.text("#app-count"), "");
  await view.close();
});

test("a later failing overview keeps the drawn page and shows the error", async () => {
  let fail = false;
  const view = await openPage({
    bridge: new Bridge({
      overview: () => {
        if (fail) throw "Noch kein Katalog geladen.";
        return overview({ apps: SAMPLE_APPS });
      },
    }),
  });
  fail = true;
  await view.click("#check");
  assert.equal(await view.text("#warning"), "Noch kein Katalog geladen.");
  assert.equal(await view.text("#connection"), "");
  assert.equal(await view.page.locator("#apps > li").count(), 4);
  await view.close();
});

test("a one-time notice shows once in the message toast, and a click hides it", async (t) => {
  for (const error of [false, true]) {
    await t.test(error ? "as error" : "as news", async () => {
      let notice = { text: "Quorvex wurde auf 0.3.0 aktualisiert.", error };
      const view = await openPage({
        bridge: new Bridge({
          overview: () => {
            const answer = overview({ notice });
            notice = null;
            return answer;
          },
        }),
      });
      assert.equal(await view.text("#message"), "Quorvex wurde auf 0.3.0 aktualisiert.");
      assert.equal(await view.page.locator("#message").getAttribute("class"), error ? "notice error" : "notice");
      await view.click("#message");
      assert.equal(await view.hidden("#message"), true);
      await view.close();
    });
  }
});

test("200 apps draw 200 cards in the given order with two-digit and longer numbers", async () => {
  const apps = Array.from({ length: 200 }, (_, index) =>
    app({ id: `app${index}`, name: `App Nummer${index}`, version: `1.0.${index}` }),
  );
  const view = await openPage({ bridge: new Bridge({ overview: () => overview({ apps }) }) });
  assert.equal(await view.text("#app-count"), "200 Apps");
  const numbers = await view.texts("#apps > li .number");
  assert.equal(numbers.length, 200);
  assert.deepEqual([numbers[0], numbers[8], numbers[9], numbers[99], numbers[199]], ["01", "09", "10", "100", "200"]);
  const headings = await view.texts("#apps > li h3");
  assert.equal(headings[150], "App Nummer150");
  await view.close();
});

test("texts with markup from the catalog and the native side are shown as text", async () => {
  const markup = '<img src="x" onerror="window.__hit=1"><b>fett</b>';
  const hostile = app({
    id: "hostile",
    name: `${markup} App`,
    description: markup,
    version: "1.0.0",
    notes: `<script>window.__hit=2</script>${markup}`,
    installed: "<i>0.9.0</i>",
    canUninstall: true,
    status: "update",
  });
  const view = await openPage({
    bridge: new Bridge({
      overview: () =>
        overview({
          apps: [hostile],
          warning: markup,
          notice: { text: markup, error: false },
          ownVersion: "<u>0.3.0</u>",
          selfUpdate: { version: "<em>9</em>", notes: markup, mandatory: false, possible: true },
        }),
    }),
  });
  const injected = await view.page.evaluate(
    () => document.querySelectorAll(":is(#apps, #self, .toasts, #own-version) :is(img, b, i, u, em, script)").length,
  );
  assert.equal(injected, 0);
  assert.equal(await view.page.evaluate(() => window.__hit), undefined);
  assert.equal(await view.text("#apps > li .description"), markup);
  assert.equal(await view.text("#apps > li h3"), `${markup} App`);
  assert.equal(await view.text("#apps > li .notes"), `<script>window.__hit=2</script>${markup}`);
  assert.equal(await view.text("#warning"), markup);
  assert.equal(await view.text("#message"), markup);
  assert.equal(await view.text("#own-version"), "Quorvex <u>0.3.0</u>");
  assert.equal(await view.text("#self h2"), "Quorvex <em>9</em> ist verfügbar");
  await view.close();
});
