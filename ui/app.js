"use strict";

// The launcher's page. It learns everything from the native commands and is never pushed to: it asks for the
// overview at start, on a timer, on focus and after every action. Every text that comes from the catalog or the
// native side is set as text, never parsed as markup.
//
// What the page knows lives in the state below. Events (a click, a key, an answer, a timer, focus) change it, and
// `render` draws the whole page from it. Overview requests are numbered in the order asked; an answer is drawn only
// when it was asked after the one drawn and after the last change ended, so nothing older than what is drawn, and
// nothing from before a change, comes back.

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

// The page's state, all of it. Events (a click, a key, an answer, a timer, focus) change it in the functions under
// "Events" below, and `render` draws the page from it.

// The last overview drawn, and the number of the request it answered.
let data = null;
let drawnNumber = 0;
// The overview requests in flight, by number. Numbers count up in the order asked, so a higher number was asked
// later. Each request notes whether it asks the server and whether the user asked for it (a check, or the reload
// after a change or a start).
const requests = new Map();
let lastAsked = 0;
// The number of the last request asked before the last change ended (0 before any change). An answer up to it may
// show what the change has changed.
let changeEndedAfter = 0;
// The change in flight, or null: `{ id }` for an install, update, uninstall or the launcher's own update (the app it
// works on, "quorvex" for the launcher), `{ channel }` for a channel switch (the channel asked for). The native side
// runs one at a time, so the page does too.
let active = null;
// The channel the native side follows as far as the page knows: from the last overview drawn, or what the last
// `set_channel` left. While a switch is unanswered the page shows the channel asked for.
let channel = null;
// Apps whose start is not yet followed by a reload, each with the number of that reload once it is asked. A double
// click on "Öffnen" is one intention, and `launch_app` answers as soon as the program runs, before the overview can
// show it running.
const starts = new Map();
let lastCheck = 0;
// The last failed overview ({ text, number }) until a later one answers: redraws keep its text in view.
let failure = null;
// A control that had the focus and is drawn disabled or gone, to be focused (or the one in its place) as soon as it
// can be, unless the user moves the focus first.
let focusToKeep = null;
// What the screen reader's progress region last announced (see `announceProgress`).
const NOTHING_HEARD = { id: null, phase: null, tenth: 0, at: 0 };
let heard = NOTHING_HEARD;

// An answer is drawn only when it was asked after the one drawn and after the last change ended: an older one may go
// back behind what is drawn or show the state from before the change.
function isFresh(number) {
  return number > drawnNumber && number > changeEndedAfter;
}

// Whether the drawn overview's buttons must stay locked. A list of another channel than the one the native side
// follows offers versions it would refuse. Otherwise the drawn overview may show what the last change has changed
// while a request asked after that change is still coming; once every such request has failed, no newer state is
// to be had and the drawn one is given back.
function drawnIsStale() {
  if (data === null) return false;
  if (data.channel !== channel) return true;
  if (drawnNumber > changeEndedAfter) return false;
  for (const number of requests.keys()) if (number > changeEndedAfter) return true;
  return false;
}

function actionsLocked() {
  return active !== null || drawnIsStale();
}

function switchInFlight() {
  return active !== null && "channel" in active;
}

function actionRunning() {
  return active !== null && !switchInFlight();
}

function channelShown() {
  return switchInFlight() ? active.channel : channel;
}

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

function announceProgress(state, text) {
  const tenth = state.phase === "download" && state.total > 0 ? Math.floor((state.done / state.total) * 10) : 0;
  const now = Date.now();
  const fresh = state.id !== heard.id || state.phase !== heard.phase;
  if (!fresh && !(tenth > heard.tenth && now - heard.at >= ANNOUNCE_PAUSE)) return;
  heard = { id: state.id, phase: state.phase, tenth, at: now };
  if (text) byId("progress-status").textContent = text;
}

// Once no action runs, its last phase is no longer read out to someone who comes across the region later, and the
// next action's first phase is heard even when the last one ended in it.
function forgetProgress() {
  if (heard === NOTHING_HEARD) return;
  heard = NOTHING_HEARD;
  byId("progress-status").textContent = "";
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

// Draws the whole page from the state. Cards and the banner are built anew, so the focus is carried over by what
// the focused control is (see `controlKey`).
function render() {
  const focused = controlKey(document.activeElement) ?? (focusIsLost() ? focusToKeep : null);
  if (data !== null) drawOverview();
  drawControls();
  if (!actionRunning()) forgetProgress();
  focusToKeep = focused ? refocus(focused) : null;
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

  const count = data.apps.length;
  byId("app-count").textContent =
    `${count} ${count === 1 ? "App" : "Apps"}${channelShown() === "beta" ? " · Testkanal" : ""}`;
  byId("restricted").hidden = data.restricted !== true;
}

// The parts of the page that live outside the overview's cards: the connection line, the warning, the update check
// and the channel box.
function drawControls() {
  const connection = byId("connection");
  if (userCheckInFlight()) connection.textContent = "Suche nach Updates …";
  else if (failure !== null) connection.textContent = "";
  else if (data !== null) connection.textContent = connectionLine();
  show(byId("warning"), failure?.text ?? data?.warning);

  const beta = byId("beta");
  beta.checked = channelShown() === "beta";
  beta.disabled = active !== null;
  byId("check").disabled = active !== null;
}

function userCheckInFlight() {
  for (const request of requests.values()) if (request.fromServer && request.byUser) return true;
  return false;
}

function connectionLine() {
  let line;
  if (data.online) {
    const time = new Date(lastCheck);
    line = `Zuletzt geprüft um ${twoDigits(time.getHours())}:${twoDigits(time.getMinutes())} Uhr.`;
  } else {
    line = "Keine Prüfung möglich. Angezeigt wird der zuletzt gespeicherte Stand.";
  }
  if (data.apps.length === 0) line += " Zurzeit werden keine Apps angeboten.";
  return line;
}

function focusIsLost() {
  return document.activeElement === null || document.activeElement === document.body;
}

// What a focused control is, so that it can be found again after a redraw: a control with an id by its id; one in
// a card or the banner by its place (the card's app id and position, or the banner), its kind, its text and its
// position among its kind there.
function controlKey(node) {
  if (!node?.matches?.("button, summary, input")) return null;
  const place = node.closest("#apps > li, #self");
  if (!place) return node.id ? { id: node.id } : null;
  // A confirmation does not outlive a redraw: the focus goes where cancelling it would put it.
  const target = node.closest(".confirm") ? place.querySelector(".actions button.quiet") : node;
  if (!target) return null;
  return {
    place: place.id === "self" ? null : place.dataset.id,
    position: [...byId("apps").children].indexOf(place),
    tag: target.localName,
    text: target.textContent,
    index: controlsOf(place, target.localName).indexOf(target),
  };
}

function controlsOf(place, tag) {
  const selector = tag === "button" ? ".actions button, :scope > button" : tag;
  return [...place.querySelectorAll(selector)].filter((node) => !node.closest(".confirm"));
}

// Focuses the control the key names, or the one that took its place: in the same card or banner the control of the
// same kind with the same text, else the one at its position, else the last; when the card has left the list, the
// first button of the card now at its position, or of the last card. Returns the key when that control is drawn
// disabled, to be tried again at the next redraw, else null.
function refocus(key) {
  let target;
  if (key.id !== undefined) {
    target = byId(key.id);
  } else {
    const cards = [...byId("apps").children];
    const place = key.place === null ? byId("self") : cards.find((item) => item.dataset.id === key.place);
    if (place && !place.hidden) {
      const same = controlsOf(place, key.tag);
      target =
        same.find((node) => node.textContent === key.text) ??
        same[Math.min(key.index, same.length - 1)] ??
        controlsOf(place, "summary")[0];
    } else {
      const neighbour = cards[Math.min(Math.max(key.position, 0), cards.length - 1)];
      target = neighbour ? controlsOf(neighbour, "button")[0] : byId("check");
    }
  }
  if (!target) return null;
  if (target.disabled) return key;
  target.focus({ preventScroll: true });
  return null;
}

// Events of the overview. Requests the page makes of itself (at start, on the timer, on focus) are dropped while
// another overview is in flight, whose answer serves as well; a request the user made is always asked, at once, and
// the numbers sort out the answers, whatever order they come in.
function load(fromServer, byUser = false) {
  if (!byUser && requests.size > 0) return 0;
  lastAsked += 1;
  const number = lastAsked;
  requests.set(number, { fromServer, byUser });
  invoke("overview", { refresh: fromServer }).then(
    (result) => overviewAnswered(number, result),
    (error) => overviewFailed(number, messageOf(error)),
  );
  return number;
}

function overviewAnswered(number, result) {
  const request = requests.get(number);
  requests.delete(number);
  if (request.fromServer || lastCheck === 0) lastCheck = Date.now();
  if (isFresh(number)) {
    data = result;
    drawnNumber = number;
    if (!switchInFlight()) channel = result.channel;
    if (failure !== null && failure.number < number) failure = null;
  }
  startsReloaded(number);
  render();
  // The native side hands the notice out once, so it is shown even from an answer that is not drawn.
  if (result.notice) show(byId("message"), result.notice.text, result.notice.error);
}

function overviewFailed(number, text) {
  requests.delete(number);
  if (isFresh(number)) failure = { text, number };
  startsReloaded(number);
  render();
}

// A start's guard ends with the reload after it, or with any overview asked later, which shows as much.
function startsReloaded(number) {
  for (const [id, reload] of starts) {
    if (reload !== null && reload <= number) starts.delete(id);
  }
}

// The end of any change: from now on only answers asked after it are drawn, and the reload that shows its outcome
// is asked at once.
function changeEnded() {
  active = null;
  changeEndedAfter = lastAsked;
  load(false, true);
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
  // The end shows at once; the cards wait for the reload to be live again.
  changeEnded();
  show(byId("message"), result, failed);
  render();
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
  if (starts.has(app.id)) return;
  starts.set(app.id, null);
  show(byId("message"), "");
  invoke("launch_app", { id: app.id }).then(
    async () => {
      await sleep(LAUNCH_RELOAD_DELAY);
      starts.set(app.id, load(false, true));
    },
    (error) => {
      starts.delete(app.id);
      show(byId("message"), messageOf(error), true);
    },
  );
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

// Not into a running action or an open question. A channel switch lets the reload come: everything stays locked
// while it is unanswered, and the box shows the channel asked for.
function onFocus() {
  if (actionRunning() || document.querySelector(".confirm")) return;
  load(Date.now() - lastCheck > FOCUS_REFRESH_AFTER);
}

function checkForUpdates() {
  show(byId("message"), "");
  // A server check asked after the last change and still in flight does what the user asks; any other request may
  // not ask the server or may be older than the change, so a new one goes out.
  let serverCheck = null;
  for (const [number, request] of requests) {
    if (request.fromServer && number > changeEndedAfter) serverCheck = request;
  }
  if (serverCheck) serverCheck.byUser = true;
  else load(true, true);
  render();
}

function switchChannel(box) {
  if (active !== null) {
    render();
    return;
  }
  const asked = box.checked ? "beta" : "stable";
  active = { channel: asked };
  show(byId("message"), "");
  render();
  invoke("set_channel", { channel: asked })
    .then(
      () => {
        channel = asked;
        // The switch has fetched the new channel's catalog from the server.
        lastCheck = Date.now();
      },
      (error) => show(byId("message"), messageOf(error), true),
    )
    .then(() => {
      changeEnded();
      render();
    });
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
  byId("check").addEventListener("click", checkForUpdates);
  byId("beta").addEventListener("change", (event) => switchChannel(event.target));
  byId("message").addEventListener("click", () => show(byId("message"), ""));
  wireMessageClose();
  keepRoomForToasts();
  document.addEventListener("keydown", ignoreHeldKeys, true);
  document.addEventListener("focusin", () => {
    focusToKeep = null;
  });
  byId("theme").addEventListener("click", toggleTheme);
  darkPreference.addEventListener("change", applyTheme);
  window.addEventListener("focus", onFocus);
  setInterval(() => {
    if (!actionRunning()) load(true);
  }, CHECK_EVERY);
}

wire();
applyTheme();
load(true);
