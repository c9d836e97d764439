"use strict";

// The launcher's page. It learns everything from the native commands and is never pushed to: it asks for the
// overview at start, on a timer, on focus and after every action. Every text that comes from the catalog or the
// native side is set as text, never parsed as markup.

const CHECK_EVERY = 30 * 60 * 1000;
const FOCUS_REFRESH_AFTER = 5 * 60 * 1000;
const POLL_PAUSE = 250;
const LAUNCH_RELOAD_DELAY = 1500;
const SELF_UPDATE_HOLD = 15000;
const OWN_ID = "quorvex";

// Maps, not object literals, so that an app id such as "constructor" finds nothing inherited.
const BADGES = new Map([
  ["notInstalled", "Nicht installiert"],
  ["current", "Aktuell"],
  ["update", "Update verfügbar"],
  ["mandatory", "Pflicht-Update"],
  ["newer", "Neuer als angeboten"],
  ["unknown", "Version unbekannt"],
]);
const TONES = new Map([
  ["veltrona", "blue"],
  ["brevaskor", "orange"],
]);
const OTHER_TONES = ["green", "violet", "blue", "orange"];

let data = null;
let active = null;
let loading = false;
let lastCheck = 0;
// Settles once the overview call in flight has been answered and drawn.
let loaded = Promise.resolve();
// The text of the last failed overview, until one succeeds: redraws from the older overview keep it in view.
let failure = null;
// Counts the changing actions (and channel switches) that have ended. An overview asked before the last of them
// ended shows a state the action may have changed, so its buttons stay disabled until the reload that follows.
let changesEnded = 0;
let stale = false;
// A double click on "Öffnen" is one intention, and `launch_app` answers as soon as the program runs, so the app is
// not started again before the reload that follows its start.
const launching = new Set();
// The channel asked for while a switch is unanswered: a second switch would only be refused as busy, so the box
// stays locked, and a redraw meanwhile shows the box as the user set it.
let switching = null;
// A control that had the focus and is drawn disabled (during an action, say), to be focused again when a later
// redraw enables it, unless the user has moved the focus since.
let lostFocus = null;

const byId = (id) => document.getElementById(id);

function invoke(command, args) {
  // A missing bridge becomes a rejection like any other failure instead of an exception in the caller.
  return new Promise((resolve, reject) => {
    window.__QUORVEX_INTERNALS__.invoke(command, args).then(resolve, reject);
  });
}

function messageOf(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return "Unbekannter Fehler";
}

function sleep(milliseconds) {
  return new Promise((resolve) => setTimeout(resolve, milliseconds));
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function actionsLocked() {
  return active !== null || stale;
}

function button(text, style, onClick) {
  const node = element("button", style, text);
  node.type = "button";
  node.disabled = actionsLocked();
  node.addEventListener("click", onClick);
  return node;
}

function show(target, text, error) {
  target.replaceChildren(...sentence(text || ""));
  target.hidden = !text;
  if (target.id === "message") target.className = error ? "notice error" : "notice";
}

// A catalog text inside one of the page's sentences is set between directional isolates, so that a right-to-left
// name does not pull the words and numbers beside it into its own direction ("… 1.4.0 ist installiert."). Isolate
// marks of the text's own are dropped: one of them could end the isolation early.
function isolated(text) {
  return `\u2068${text.replace(/[\u2066-\u2069]/g, "")}\u2069`;
}

// A sentence as nodes: each isolated part becomes a <bdi>, which isolates it as the marks would but leaves them out
// of the text that is read aloud, copied or compared.
function sentence(text) {
  return text
    .split(/\u2068([^\u2068\u2069]*)\u2069/)
    .map((part, index) => (index % 2 === 1 ? element("bdi", "", part) : part))
    .filter((part) => part !== "");
}

function twoDigits(number) {
  return String(number).padStart(2, "0");
}

// German number with at most one decimal: 1,5 / 1 / 1.536. Written out by hand so that every engine gives the
// same text whatever its locale data.
function megabytes(bytes) {
  const tenths = Math.round((Number(bytes) / 1048576) * 10);
  const whole = Math.floor(tenths / 10);
  const decimal = tenths % 10;
  const grouped = String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return `${grouped}${decimal ? `,${decimal}` : ""} MB`;
}

// Engines read free-form date texts differently, and a date-only ISO text goes through UTC and shows the day
// before west of it. So only the ISO date and date-time forms count as dates, checked here, and the calendar date
// is shown as written, whatever the time zone.
const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,9})?)?(?:Z|[+-](\d{2}):(\d{2}))?)?$/;

function daysInMonth(year, month) {
  if (month === 2) return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

function germanDate(text) {
  const match = ISO_DATE.exec(text);
  if (!match) return null;
  const [, yearText, monthText, dayText, hour, minute, second, offsetHour, offsetMinute] = match;
  const year = Number(yearText);
  const month = Number(monthText);
  const day = Number(dayText);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (hour !== undefined && (Number(hour) > 23 || Number(minute) > 59)) return null;
  if (second !== undefined && Number(second) > 59) return null;
  if (offsetHour !== undefined && (Number(offsetHour) > 23 || Number(offsetMinute) > 59)) return null;
  return `${day}.${month}.${yearText}`;
}

function nameParts(name) {
  const space = name.lastIndexOf(" ");
  if (space > 0) return [name.slice(0, space + 1), name.slice(space + 1)];
  const camel = /[a-zäöüß][A-ZÄÖÜ]/.exec(name.slice(1));
  if (camel) {
    const split = 1 + camel.index + 1;
    return [name.slice(0, split), name.slice(split)];
  }
  return [name, ""];
}

// Characters as people see them: a flag, an emoji with its skin tone or a letter with its combining accent is one,
// though it is made of several code points.
const graphemes = new Intl.Segmenter("de", { granularity: "grapheme" });

function leading(text, count) {
  const found = [];
  for (const { segment } of graphemes.segment(text)) {
    if (found.length === count) break;
    found.push(segment);
  }
  return found.join("");
}

function initials(name, first, second) {
  const letters = second ? leading(first, 1) + leading(second, 1) : leading(name, 2);
  return letters.toUpperCase();
}

function toneOf(id) {
  if (TONES.has(id)) return TONES.get(id);
  let sum = 0;
  for (let index = 0; index < id.length; index += 1) sum += id.charCodeAt(index);
  return OTHER_TONES[sum % OTHER_TONES.length];
}

// The progress is polled four times a second, far more often than anyone can listen. The screen reader's region
// takes each new phase at once, and the download only when it has moved on by a tenth and a few seconds have passed.
const ANNOUNCE_PAUSE = 5000;
const NOTHING_HEARD = { id: null, phase: null, tenth: 0, at: 0 };
let heard = NOTHING_HEARD;

function announceProgress(state, text) {
  const tenth = state.phase === "download" && state.total > 0 ? Math.floor((state.done / state.total) * 10) : 0;
  const now = Date.now();
  const fresh = state.id !== heard.id || state.phase !== heard.phase;
  if (!fresh && !(tenth > heard.tenth && now - heard.at >= ANNOUNCE_PAUSE)) return;
  heard = { id: state.id, phase: state.phase, tenth, at: now };
  if (text) byId("progress-status").textContent = text;
}

// When the progress box leaves the page, the action is over: its last phase is no longer read out to someone who
// comes across the region later, and the next action's first phase is heard even when the last one ended in it.
function forgetProgressWithItsBox() {
  new MutationObserver(() => {
    if (heard === NOTHING_HEARD || byId("progress")) return;
    heard = NOTHING_HEARD;
    byId("progress-status").textContent = "";
  }).observe(byId("view-apps"), { childList: true, subtree: true });
}

function progressBox() {
  const box = element("div", "progress-box");
  const bar = element("progress");
  bar.id = "progress";
  bar.setAttribute("aria-label", "Fortschritt");
  const text = element("p", "progress-text");
  text.id = "progress-text";
  box.append(bar, text);
  return box;
}

function notesSection(title, notes) {
  const section = element("details");
  section.append(element("summary", "", title), element("p", "notes", notes));
  return section;
}

function card(app, index) {
  const item = element("li", `card tone-${toneOf(app.id)}`);
  item.dataset.id = app.id;
  const [first, second] = nameParts(app.name);

  const art = element("div", "art");
  art.append(element("span", "number", twoDigits(index + 1)));
  const mark = element("span", "initials", initials(app.name, first, second));
  mark.setAttribute("aria-hidden", "true");
  art.append(mark);

  const body = element("div", "body");
  const heading = element("h3", "", first);
  if (second) heading.append(element("span", "second", second));
  body.append(heading, element("p", "description", app.description));

  const tags = element("div", "tags");
  const badge = element("span", "tag status", BADGES.get(app.status) ?? "");
  if (/^[A-Za-z]+$/.test(app.status)) badge.classList.add(app.status);
  tags.append(badge);
  if (app.installed != null) tags.append(element("span", "tag", `Installiert ${app.installed}`));
  tags.append(element("span", "tag", `Angeboten ${app.version}`));
  const published = germanDate(app.publishedAt);
  if (published) tags.append(element("span", "tag", published));
  tags.append(element("span", "tag", megabytes(app.size)));
  body.append(tags, notesSection(`Neu in ${app.version}`, app.notes));

  if (app.running) {
    body.append(element("p", "hint", "Läuft gerade. Vor einem Update oder dem Deinstallieren bitte selbst schließen."));
  }
  if (app.status === "mandatory") {
    body.append(element("p", "hint bad", "Dieses Update ist nötig, bevor du die App wieder über den Launcher öffnest."));
  }
  if (active && active.id === app.id) body.append(progressBox());

  const actions = element("div", "actions");
  const update = `Auf ${app.version} aktualisieren`;
  if (app.status === "notInstalled") {
    actions.append(button("Installieren", "", () => installApp(app)));
  } else if (app.status === "update") {
    actions.append(button(update, "", () => installApp(app)), button("Öffnen", "secondary", () => openApp(app)));
  } else if (app.status === "mandatory") {
    actions.append(button(update, "", () => installApp(app)));
  } else {
    actions.append(button("Öffnen", "", () => openApp(app)));
  }
  if (app.installed != null && app.canUninstall) {
    const uninstall = button("Deinstallieren", "quiet", () => confirmUninstall(app, body, uninstall));
    actions.append(uninstall);
  }

  item.append(art, body, actions);
  return item;
}

function renderSelf() {
  const banner = byId("self");
  const update = data.selfUpdate;
  if (!update) {
    banner.hidden = true;
    banner.replaceChildren();
    return;
  }
  const previous = banner.querySelector("details");
  const notes = notesSection("Was ist neu?", update.notes);
  notes.open = previous ? previous.open : false;

  banner.className = update.mandatory ? "banner mandatory" : "banner";
  banner.hidden = false;
  const parts = [
    element("span", "tag", update.mandatory ? "Pflicht-Update" : "Update verfügbar"),
    element("h2", "", `Quorvex ${update.version} ist verfügbar`),
    notes,
    element(
      "p",
      "",
      update.possible
        ? "Der Launcher schließt sich, wird aktualisiert und startet neu. Geöffnete Apps laufen weiter."
        : "Dieses Programm läuft nicht aus seiner Installation. Installiere die neue Version von Hand.",
    ),
  ];
  const start = button("Aktualisieren und neu starten", "", () => updateLauncher(update));
  start.disabled = actionsLocked() || !update.possible;
  parts.push(start);
  if (active && active.id === OWN_ID) parts.push(progressBox());
  banner.replaceChildren(...parts);
}

function render() {
  const focused = controlKey(document.activeElement) ?? (document.activeElement === document.body ? lostFocus : null);
  if (data !== null) drawOverview();
  if (failure !== null) {
    byId("connection").textContent = "";
    show(byId("warning"), failure);
  }
  if (focused) refocus(focused);
}

function drawOverview() {
  renderSelf();
  byId("own-version").textContent = `Quorvex ${data.ownVersion}`;

  const list = byId("apps");
  const open = new Set();
  for (const item of list.children) {
    if (item.querySelector("details")?.open) open.add(item.dataset.id);
  }
  list.replaceChildren(...data.apps.map(card));
  for (const item of list.children) {
    if (open.has(item.dataset.id)) item.querySelector("details").open = true;
  }

  let connection;
  if (data.online) {
    const time = new Date(lastCheck);
    connection = `Zuletzt geprüft um ${twoDigits(time.getHours())}:${twoDigits(time.getMinutes())} Uhr.`;
  } else {
    connection = "Keine Prüfung möglich. Angezeigt wird der zuletzt gespeicherte Stand.";
  }
  if (data.apps.length === 0) connection += " Zurzeit werden keine Apps angeboten.";
  byId("connection").textContent = connection;

  const count = data.apps.length;
  byId("app-count").textContent =
    `${count} ${count === 1 ? "App" : "Apps"}${data.channel === "beta" ? " · Testkanal" : ""}`;

  show(byId("warning"), data.warning);
  const beta = byId("beta");
  beta.checked = (switching ?? data.channel) === "beta";
  beta.disabled = active !== null || switching !== null;
  byId("check").disabled = active !== null;
  byId("restricted").hidden = data.restricted !== true;
}

// Cards and the banner are built anew on every redraw, so the focused control is found again by its place (the
// card's app id, or the banner) and by what it is and says.
function controlKey(node) {
  const place = node?.closest?.("#apps > li, #self");
  if (!place || !node.matches("button, summary")) return null;
  // A confirmation does not outlive a redraw: the focus goes where cancelling it would put it.
  const target = node.closest(".confirm") ? place.querySelector(".actions button.quiet") : node;
  if (!target) return null;
  return { place: place.id === "self" ? null : place.dataset.id, tag: target.localName, text: target.textContent };
}

function refocus(key) {
  const place =
    key.place === null ? byId("self") : [...byId("apps").children].find((item) => item.dataset.id === key.place);
  const control = [...(place?.querySelectorAll(key.tag) ?? [])].find(
    (node) => node.textContent === key.text && !node.closest(".confirm"),
  );
  if (control && !control.disabled) {
    control.focus({ preventScroll: true });
    lostFocus = null;
  } else {
    // Only a control that is merely disabled can come back; one that is gone is given up.
    lostFocus = control ? key : null;
  }
}

function load(fromServer) {
  if (loading) return undefined;
  loading = true;
  loaded = overviewAndDraw(fromServer).finally(() => {
    loading = false;
  });
  return loaded;
}

async function overviewAndDraw(fromServer) {
  const asked = changesEnded;
  let result;
  try {
    result = await invoke("overview", { refresh: fromServer });
  } catch (error) {
    failure = messageOf(error);
    // No newer state is to be had, so the controls come back on the last one drawn and the user can try again.
    stale = false;
    render();
    return;
  }
  failure = null;
  data = result;
  stale = asked !== changesEnded;
  if (fromServer || lastCheck === 0) lastCheck = Date.now();
  render();
  if (result.notice) show(byId("message"), result.notice.text, result.notice.error);
}

// The reload that follows something the user did must not be dropped like a focus or timer request. An overview
// already in flight may have been asked before the change and would draw the old state, so it is waited out and
// the overview asked again.
async function reloadAfterChange() {
  while (loading) await loaded;
  await load(false);
}

const PHASE_TEXTS = new Map([
  ["install", "Prüfe und installiere …"],
  ["uninstall", "Deinstalliere …"],
  ["restart", "Prüfe das Update und starte neu …"],
]);

// Each poll touches only the attributes and text that changed, so the rest of the page stays still.
function showProgress(state) {
  const bar = byId("progress");
  const line = byId("progress-text");
  if (!bar) return;
  let text;
  if (state.phase === "download") {
    setAttribute(bar, "max", String(state.total));
    setAttribute(bar, "value", String(state.done));
    text = `Lade … ${megabytes(state.done)} von ${megabytes(state.total)}`;
  } else {
    if (bar.hasAttribute("value")) bar.removeAttribute("value");
    text = PHASE_TEXTS.get(state.phase) ?? "";
  }
  if (line && line.textContent !== text) line.textContent = text;
  announceProgress(state, text);
}

function setAttribute(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

async function pollProgress(action) {
  while (active === action) {
    let state = null;
    try {
      state = await invoke("progress", {});
    } catch {
      state = null;
    }
    if (state && active === action) showProgress(state);
    await sleep(POLL_PAUSE);
  }
}

async function act(app, work, success) {
  if (actionsLocked()) return;
  const action = { id: app.id };
  active = action;
  show(byId("message"), "");
  render();
  pollProgress(action);

  let result;
  let failed = false;
  try {
    await work();
    result = success;
  } catch (error) {
    result = messageOf(error);
    failed = true;
  }
  active = null;
  changesEnded += 1;
  await reloadAfterChange();
  show(byId("message"), result, failed);
}

function installApp(app) {
  act(
    app,
    () => invoke("install_app", { id: app.id, version: app.version }),
    `${isolated(app.name)} ${app.version} ist installiert.`,
  );
}

let confirmations = 0;

// The question is a dialog that holds the focus until it is answered: Tab stays on its two buttons, and Escape or
// "Abbrechen" closes it and gives the focus back to "Deinstallieren".
function confirmUninstall(app, body, opener) {
  // One question at a time: a dialog that claims the page beside another would leave two modal questions open.
  document.querySelector(".confirm")?.remove();
  const box = element("div", "confirm");
  const question = element("p");
  question.append(...sentence(`${isolated(app.name)} auf diesem PC deinstallieren?`));
  confirmations += 1;
  question.id = `confirm-question-${confirmations}`;
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-modal", "true");
  box.setAttribute("aria-labelledby", question.id);
  const cancel = () => {
    box.remove();
    opener.focus();
  };
  const buttons = element("div", "buttons");
  const first = button("Abbrechen", "secondary", cancel);
  const last = button("Ja, deinstallieren", "danger", () =>
    act(app, () => invoke("uninstall_app", { id: app.id }), `${isolated(app.name)} wurde deinstalliert.`),
  );
  buttons.append(first, last);
  box.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      cancel();
    } else if (event.key === "Tab" && document.activeElement === (event.shiftKey ? first : last)) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    }
  });
  box.append(question, buttons);
  body.append(box);
  first.focus();
}

function openApp(app) {
  if (launching.has(app.id)) return;
  launching.add(app.id);
  show(byId("message"), "");
  invoke("launch_app", { id: app.id })
    .then(
      async () => {
        await sleep(LAUNCH_RELOAD_DELAY);
        await reloadAfterChange();
      },
      (error) => show(byId("message"), messageOf(error), true),
    )
    .finally(() => launching.delete(app.id));
}

function updateLauncher(update) {
  // The launcher ends itself during the hold; until then nothing may start.
  act(
    { id: OWN_ID },
    async () => {
      await invoke("update_launcher", { version: update.version });
      await sleep(SELF_UPDATE_HOLD);
    },
    "Das Update läuft. Der Launcher startet gleich neu.",
  );
}

function showView(name, pressed) {
  for (const view of document.querySelectorAll(".view")) view.hidden = view.id !== `view-${name}`;
  for (const navigation of document.querySelectorAll("[data-view]")) {
    if (navigation === pressed) navigation.setAttribute("aria-current", "page");
    else navigation.removeAttribute("aria-current");
  }
  window.scrollTo(0, 0);
}

const darkPreference = window.matchMedia("(prefers-color-scheme: dark)");
const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");

function storedTheme() {
  try {
    const value = window.localStorage.getItem("theme");
    return value === "dark" || value === "light" ? value : null;
  } catch {
    return null;
  }
}

function applyTheme() {
  document.documentElement.dataset.theme = storedTheme() ?? (darkPreference.matches ? "dark" : "light");
}

function toggleTheme() {
  const next = document.documentElement.dataset.theme === "dark" ? "light" : "dark";
  try {
    window.localStorage.setItem("theme", next);
  } catch {
    // Without storage the choice cannot outlive the page; it still applies now.
    document.documentElement.dataset.theme = next;
    return;
  }
  applyTheme();
}

function onFocus() {
  if (active !== null || document.querySelector(".confirm")) return;
  load(Date.now() - lastCheck > FOCUS_REFRESH_AFTER);
}

// The message's close button goes with the message. Pressed by keyboard, it gives the focus back to the control
// the user came from, which would otherwise fall to the page's start.
function wireMessageClose() {
  const close = byId("message-close");
  let cameFrom = null;
  close.addEventListener("focus", (event) => {
    cameFrom = event.relatedTarget;
  });
  close.addEventListener("click", (event) => {
    const byKeyboard = event.detail === 0 && document.activeElement === close;
    show(byId("message"), "");
    if (byKeyboard && cameFrom?.isConnected && !cameFrom.disabled) cameFrom.focus();
  });
}

// A held key sends keydown after keydown, and a button answers each Enter with a click: a command refused at once
// would be sent again and again. One press is one command, so the repeats are swallowed before they reach it.
function ignoreHeldKeys(event) {
  if (event.repeat && (event.key === "Enter" || event.key === " ") && event.target.closest?.("button, summary")) {
    event.preventDefault();
  }
}

// The toasts lie over the window's bottom: their room there, in the custom property --toasts, lets the style sheet
// keep the page's end and a control reached by Tab clear of them. They change size with their texts and the window.
function keepRoomForToasts() {
  const toasts = document.querySelector(".toasts");
  new ResizeObserver(() => {
    const room = toasts.offsetHeight ? toasts.offsetHeight + parseFloat(getComputedStyle(toasts).bottom) : 0;
    document.documentElement.style.setProperty("--toasts", `${room}px`);
  }).observe(toasts);
}

function wire() {
  for (const navigation of document.querySelectorAll("[data-view]")) {
    navigation.addEventListener("click", () => showView(navigation.dataset.view, navigation));
  }
  for (const jump of document.querySelectorAll("[data-jump]")) {
    jump.addEventListener("click", () => {
      byId(jump.dataset.jump)?.scrollIntoView({ behavior: reducedMotion.matches ? "auto" : "smooth" });
    });
  }
  byId("check").addEventListener("click", () => {
    show(byId("message"), "");
    byId("connection").textContent = "Suche nach Updates …";
    load(true);
  });
  byId("beta").addEventListener("change", (event) => {
    if (switching !== null) return;
    const box = event.target;
    switching = box.checked ? "beta" : "stable";
    box.disabled = true;
    show(byId("message"), "");
    invoke("set_channel", { channel: switching })
      .then(
        () => {
          lastCheck = Date.now();
        },
        (error) => show(byId("message"), messageOf(error), true),
      )
      .then(() => {
        switching = null;
        changesEnded += 1;
        box.disabled = active !== null;
        return reloadAfterChange();
      });
  });
  byId("message").addEventListener("click", () => show(byId("message"), ""));
  wireMessageClose();
  keepRoomForToasts();
  document.addEventListener("keydown", ignoreHeldKeys, true);
  forgetProgressWithItsBox();
  document.addEventListener("focusin", () => {
    lostFocus = null;
  });
  byId("theme").addEventListener("click", toggleTheme);
  darkPreference.addEventListener("change", applyTheme);
  window.addEventListener("focus", onFocus);
  setInterval(() => {
    if (active === null) load(true);
  }, CHECK_EVERY);
}

wire();
applyTheme();
load(true);
