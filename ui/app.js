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
// How long the reload after a start usually takes at most; a start's guard does not wait longer for it.
const LAUNCH_RELOAD_ANSWER = 1000;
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
const NOTHING_HEARD = { id: null, phase: null, tenth: 0, at: 0 };

// The page's state, all of it. Events change it in the functions under "Events" below and then call `render`, which
// draws everything here: what a control may do, what is open, what is shown as a message and which view.

// What is drawn: the last overview and the number of the request it answered; the last failed overview
// ({ text, number }) until a later one answers, whose text redraws keep in view.
let data = null;
let drawnNumber = 0;
let failure = null;
// What each card and the banner were drawn from, by node. A part whose drawing would come out the same is left as it
// is: its open notes, its progress bar and the focus inside it stay, and no screen reader hears it again.
const drawn = new WeakMap();
// What is asked: the overview requests in flight, by number. Numbers count up in the order asked, so a higher number
// was asked later. Each request notes whether it asks the server and whether the user asked for it (a check, or the
// reload after a change or a start).
const requests = new Map();
let lastAsked = 0;
// The number of the last request asked before the last change ended (0 before any change). An answer up to it may
// show what the change has changed.
let changeEndedAfter = 0;
// The time of the last server check.
let lastCheck = 0;
// The change in flight, or null: `{ id }` for an install, update, uninstall or the launcher's own update (the app it
// works on, "quorvex" for the launcher), `{ channel }` for a channel switch (the channel asked for). The native side
// runs one at a time, so the page does too.
let active = null;
// The channel the native side follows as far as the page knows: from the last overview drawn, or what the last
// `set_channel` left. While a switch is unanswered the page shows the channel asked for.
let channel = null;
// Apps whose start is guarded, each as `{ reload }`: the number of the reload after the start once it is asked. A
// double click on "Öffnen" is one intention, and `launch_app` answers as soon as the program runs, before the
// overview can show it running. The guard ends with that reload, or at the reload's usual time when the reload waits
// behind a slow server check.
const starts = new Map();
// What is open: the app whose uninstall question is asked, as `{ id }`, or null.
let question = null;
// What is shown: the result or notice in the message toast (`{ text, error }`) or null, and the view ("apps" or
// "settings").
let message = null;
let view = "apps";
// What the screen reader's progress region last announced (see `announceProgress`).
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

// What each control may do now. The drawing and the click ask the same question, so that a control is drawn live
// exactly when its click acts.
function mayAct() {
  return !actionsLocked();
}

function mayStart(app) {
  return mayAct() && !starts.has(app.id);
}

// The update check and the channel box wait only for a change, not for an overview.
function mayChange() {
  return active === null;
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

// A locked control is marked for assistive technology and drawn dimmed, but stays focusable: the focus of someone
// who pressed it stays where they are while the change runs, and Tab goes on from there. Its click does nothing,
// since every handler asks the same question that drew it.
function setLive(node, live) {
  if (live) node.removeAttribute("aria-disabled");
  else if (node.getAttribute("aria-disabled") !== "true") node.setAttribute("aria-disabled", "true");
}

function button(text, style, onClick, live = true) {
  const node = element("button", style, text);
  node.type = "button";
  setLive(node, live);
  node.addEventListener("click", onClick);
  return node;
}

// Texts are written only when they change: the connection line, the warning and the message are live regions, and
// a screen reader reads a region again whenever its nodes are replaced, even with the same words.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function show(target, text, error) {
  const parts = sentence(text || "");
  const plain = parts.map((part) => (typeof part === "string" ? part : part.textContent)).join("");
  if (target.textContent !== plain || target.childNodes.length !== parts.length) target.replaceChildren(...parts);
  if (target.hidden !== !text) target.hidden = !text;
  const look = error ? "notice error" : "notice";
  if (target.id === "message" && target.className !== look) target.className = look;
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
  // Focusable by script only: when a control of the card is gone, the focus can rest on the card itself, where a key
  // press acts on nothing.
  item.tabIndex = -1;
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
  if (question?.id === app.id) body.append(questionBox(app));
  if (active?.id === app.id) body.append(progressBox());

  const live = mayAct();
  const actions = element("div", "actions");
  const update = `Auf ${app.version} aktualisieren`;
  const install = () => installApp(app);
  const open = () => openApp(app);
  if (app.status === "notInstalled") {
    actions.append(button("Installieren", "", install, live));
  } else if (app.status === "update") {
    actions.append(button(update, "", install, live), button("Öffnen", "secondary", open, mayStart(app)));
  } else if (app.status === "mandatory") {
    actions.append(button(update, "", install, live));
  } else {
    actions.append(button("Öffnen", "", open, mayStart(app)));
  }
  if (app.installed != null && app.canUninstall) {
    actions.append(button("Deinstallieren", "quiet", () => confirmUninstall(app), live));
  }

  item.append(art, body, actions);
  return item;
}

// The uninstall question is a dialog that holds the focus until it is answered: Tab stays on its two buttons, and
// Escape or "Abbrechen" closes it, which gives the focus back to "Deinstallieren".
function questionBox(app) {
  const box = element("div", "confirm");
  const text = element("p");
  text.append(...sentence(`${isolated(app.name)} auf diesem PC deinstallieren?`));
  text.id = "confirm-question";
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-modal", "true");
  box.setAttribute("aria-labelledby", text.id);
  const buttons = element("div", "buttons");
  // Closing the question is always possible; answering it is an action like any other.
  const first = button("Abbrechen", "secondary", closeQuestion);
  const last = button("Ja, deinstallieren", "danger", () => uninstallApp(app), mayAct());
  buttons.append(first, last);
  box.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      closeQuestion();
    } else if (event.key === "Tab" && document.activeElement === (event.shiftKey ? first : last)) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    }
  });
  box.append(text, buttons);
  return box;
}

function renderSelf() {
  const banner = byId("self");
  const update = data.selfUpdate;
  if (!update) {
    if (!banner.hidden) banner.hidden = true;
    if (banner.childElementCount) banner.replaceChildren();
    drawn.delete(banner);
    return;
  }
  const live = mayAct() && update.possible;
  const running = active?.id === OWN_ID;
  if (!redrawn(banner, [update, live, running])) return;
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
    button("Aktualisieren und neu starten", "", () => updateLauncher(update), live),
  ];
  if (running) parts.push(progressBox());
  banner.replaceChildren(...parts);
}

function redrawn(node, from) {
  const key = JSON.stringify(from);
  if (drawn.get(node) === key) return false;
  drawn.set(node, key);
  return true;
}

// Draws the whole page from the state. A part that changed is built anew, so the focus is carried over by what the
// focused control is (see `controlKey`).
function render() {
  const before = document.activeElement;
  const key = controlKey(before);
  drawView();
  if (data !== null) drawOverview();
  drawControls();
  show(byId("message"), message?.text, message?.error);
  if (!actionRunning()) forgetProgress();
  if (key && document.activeElement !== before) refocus(key);
  keepRoomForToasts();
}

function drawView() {
  for (const section of document.querySelectorAll(".view")) {
    const hidden = section.id !== `view-${view}`;
    if (section.hidden !== hidden) section.hidden = hidden;
  }
  for (const navigation of document.querySelectorAll("[data-view]")) {
    if (navigation.dataset.view === view) navigation.setAttribute("aria-current", "page");
    else navigation.removeAttribute("aria-current");
  }
}

function drawOverview() {
  renderSelf();
  setText(byId("own-version"), `Quorvex ${data.ownVersion}`);

  const list = byId("apps");
  const old = new Map([...list.children].map((item) => [item.dataset.id, item]));
  const items = data.apps.map((app, index) => {
    const from = [app, index, mayAct(), mayStart(app), active?.id === app.id, question?.id === app.id];
    const kept = old.get(app.id);
    if (kept && drawn.get(kept) === JSON.stringify(from)) return kept;
    const item = card(app, index);
    redrawn(item, from);
    if (kept?.querySelector("details")?.open) item.querySelector("details").open = true;
    return item;
  });
  // Only what changed is put in or taken out: a node taken out loses the focus.
  items.forEach((item, index) => {
    if (list.children[index] !== item) list.insertBefore(item, list.children[index] ?? null);
  });
  while (list.children.length > items.length) list.lastElementChild.remove();

  const count = data.apps.length;
  setText(byId("app-count"), `${count} ${count === 1 ? "App" : "Apps"}${channelShown() === "beta" ? " · Testkanal" : ""}`);
  const restricted = byId("restricted");
  if (restricted.hidden !== (data.restricted !== true)) restricted.hidden = data.restricted !== true;
}

// The parts of the page that live outside the overview's cards: the connection line, the warning, the update check
// and the channel box.
function drawControls() {
  const connection = byId("connection");
  if (userCheckInFlight()) setText(connection, "Suche nach Updates …");
  else if (failure !== null) setText(connection, "");
  else if (data !== null) setText(connection, connectionLine());
  show(byId("warning"), failure?.text ?? data?.warning);

  const beta = byId("beta");
  const ticked = channelShown() === "beta";
  if (beta.checked !== ticked) beta.checked = ticked;
  setLive(beta, mayChange());
  setLive(byId("check"), mayChange());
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

// What a focused control is, so that it can be found again after a redraw: a control with an id by its id; a card by
// its app id and position; one in a card or the banner by its place (the card's app id and position, or the
// banner), its kind, its text and its position among its kind there.
function controlKey(node) {
  if (!node || node === document.body) return null;
  const place = node.closest("#apps > li, #self");
  const position = place ? [...byId("apps").children].indexOf(place) : -1;
  if (node === place) return { place: place.dataset.id, position, tag: "li" };
  if (!node.matches("button, summary, input")) return node.id ? { id: node.id } : null;
  if (!place) return node.id ? { id: node.id } : null;
  // A question does not outlive its card's redraw: the focus goes where closing it would put it.
  const target = node.closest(".confirm") ? place.querySelector(".actions button.quiet") : node;
  if (!target) return null;
  return {
    place: place.id === "self" ? null : place.dataset.id,
    position,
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
// same kind with the same text, else the one at its position, else the last. When the card or the banner has gone,
// a key press meant for it may not reach another app: the focus goes to the card now in its place, or to the list's
// heading strip, where Enter and Space do nothing and Tab goes on into the list.
function refocus(key) {
  let target = null;
  if (key.id !== undefined) {
    target = byId(key.id);
  } else {
    const cards = [...byId("apps").children];
    const place = key.place === null ? byId("self") : cards.find((item) => item.dataset.id === key.place);
    if (place && !place.hidden) {
      if (key.tag === "li") {
        target = place;
      } else {
        const same = controlsOf(place, key.tag);
        target =
          same.find((node) => node.textContent === key.text) ??
          same[Math.min(key.index, same.length - 1)] ??
          controlsOf(place, "summary")[0];
      }
    } else if (key.place !== null) {
      target = cards[Math.min(key.position, cards.length - 1)] ?? null;
    }
    if (!target || target.getClientRects().length === 0) target = byId("app-list");
  }
  target?.focus({ preventScroll: true });
}

// The toasts lie over the window's bottom: their room there, in the custom property --toasts, lets the style sheet
// keep the page's end and a control reached by Tab clear of them. A control that keeps the focus while a toast comes
// up over it (an action's result where the user pressed Enter) is scrolled clear of them as well.
function keepRoomForToasts() {
  const toasts = document.querySelector(".toasts");
  // Without a toast there is nothing to measure, and no layout is forced before the first paint.
  const shown = !byId("warning").hidden || !byId("message").hidden;
  const room = shown && toasts.offsetHeight ? toasts.offsetHeight + parseFloat(getComputedStyle(toasts).bottom) : 0;
  const value = `${room}px`;
  if (document.documentElement.style.getPropertyValue("--toasts") !== value) {
    document.documentElement.style.setProperty("--toasts", value);
  }
  // In a low window a long text scrolls inside its toast; Tab then reaches it, so that the keyboard can scroll it.
  for (const notice of [byId("warning"), byId("message")]) {
    const scrolls = room > 0 && !notice.hidden && notice.scrollHeight > notice.clientHeight;
    if (scrolls && notice.tabIndex !== 0) notice.tabIndex = 0;
    else if (!scrolls && notice.hasAttribute("tabindex")) notice.removeAttribute("tabindex");
  }
  const focused = document.activeElement;
  if (!room || !focused || focused === document.body || focused.closest(".toasts, .bar")) return;
  const box = focused.getBoundingClientRect();
  const cover = toasts.getBoundingClientRect();
  if (box.bottom > cover.top && box.top < cover.bottom && box.right > cover.left && box.left < cover.right) {
    focused.scrollIntoView({ block: "nearest" });
  }
}

// Events of the overview. Requests the page makes of itself (at start, on the timer, on focus) are dropped while
// another overview is in flight, whose answer serves as well; a request the user made is always asked, at once, and
// the numbers sort out the answers, whatever order they come in. A request in flight may lock the drawn cards (see
// `drawnIsStale`), so asking is drawn like any other change.
function load(fromServer, byUser = false) {
  if (!byUser && requests.size > 0) return 0;
  lastAsked += 1;
  const number = lastAsked;
  requests.set(number, { fromServer, byUser });
  invoke("overview", { refresh: fromServer }).then(
    (result) => overviewAnswered(number, result),
    (error) => overviewFailed(number, messageOf(error)),
  );
  render();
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
    // The question was asked about the row drawn before; the new one may offer something else.
    question = null;
  }
  startsReloaded(number);
  // The native side hands the notice out once, so it is shown even from an answer that is not drawn.
  if (result.notice) message = { text: result.notice.text, error: result.notice.error === true };
  render();
}

function overviewFailed(number, text) {
  requests.delete(number);
  if (isFresh(number)) failure = { text, number };
  startsReloaded(number);
  render();
}

// A start's guard ends with the reload after it, or with any overview asked later, which shows as much.
function startsReloaded(number) {
  for (const [id, start] of starts) {
    if (start.reload !== null && start.reload <= number) starts.delete(id);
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
  if (line) setText(line, text);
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
  if (!mayAct()) return;
  const action = { id: app.id };
  active = action;
  question = null;
  message = null;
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
  message = { text: result, error: failed };
  changeEnded();
  render();
}

function installApp(app) {
  act(
    app,
    () => invoke("install_app", { id: app.id, version: app.version }),
    `${isolated(app.name)} ${app.version} ist installiert.`,
  );
}

// One question at a time: asking about another app closes the one open.
function confirmUninstall(app) {
  if (!mayAct()) return;
  question = { id: app.id };
  render();
  document.querySelector(".confirm button")?.focus();
}

function closeQuestion() {
  question = null;
  render();
}

function uninstallApp(app) {
  act(app, () => invoke("uninstall_app", { id: app.id }), `${isolated(app.name)} wurde deinstalliert.`);
}

function openApp(app) {
  if (!mayStart(app)) return;
  const start = { reload: null };
  starts.set(app.id, start);
  message = null;
  render();
  invoke("launch_app", { id: app.id }).then(
    async () => {
      await sleep(LAUNCH_RELOAD_DELAY);
      if (starts.get(app.id) !== start) return;
      start.reload = load(false, true);
      await sleep(LAUNCH_RELOAD_ANSWER);
      startEnded(app.id, start);
    },
    (error) => {
      message = { text: messageOf(error), error: true };
      startEnded(app.id, start);
    },
  );
}

function startEnded(id, start) {
  if (starts.get(id) === start) starts.delete(id);
  render();
}

function updateLauncher(update) {
  if (!update.possible) return;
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

function showView(name) {
  view = name;
  render();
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
  if (actionRunning() || question !== null) return;
  load(Date.now() - lastCheck > FOCUS_REFRESH_AFTER);
}

function checkForUpdates() {
  if (!mayChange()) return;
  message = null;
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

// A click on the locked box must not tick it: the box shows the channel the page knows, not the click.
function guardChannelBox(event) {
  if (!mayChange()) event.preventDefault();
}

function switchChannel(box) {
  if (!mayChange()) {
    render();
    return;
  }
  const asked = box.checked ? "beta" : "stable";
  active = { channel: asked };
  message = null;
  render();
  invoke("set_channel", { channel: asked })
    .then(
      () => {
        channel = asked;
        // The switch has fetched the new channel's catalog from the server.
        lastCheck = Date.now();
      },
      (error) => {
        message = { text: messageOf(error), error: true };
      },
    )
    .then(() => {
      changeEnded();
      render();
    });
}

function hideMessage() {
  message = null;
  render();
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
    hideMessage();
    if (byKeyboard && cameFrom?.isConnected) cameFrom.focus();
  });
}

// A held key sends keydown after keydown, and a button answers each Enter with a click: a command refused at once
// would be sent again and again. One press is one command, so the repeats are swallowed before they reach it.
function ignoreHeldKeys(event) {
  if (event.repeat && (event.key === "Enter" || event.key === " ") && event.target.closest?.("button, summary")) {
    event.preventDefault();
  }
}

function wire() {
  for (const navigation of document.querySelectorAll("[data-view]")) {
    navigation.addEventListener("click", () => showView(navigation.dataset.view));
  }
  for (const jump of document.querySelectorAll("[data-jump]")) {
    jump.addEventListener("click", () => {
      byId(jump.dataset.jump)?.scrollIntoView({ behavior: reducedMotion.matches ? "auto" : "smooth" });
    });
  }
  byId("check").addEventListener("click", checkForUpdates);
  byId("beta").addEventListener("click", guardChannelBox);
  byId("beta").addEventListener("change", (event) => switchChannel(event.target));
  byId("message").addEventListener("click", hideMessage);
  wireMessageClose();
  // The toasts change size with their texts and with the window.
  new ResizeObserver(keepRoomForToasts).observe(document.querySelector(".toasts"));
  document.addEventListener("keydown", ignoreHeldKeys, true);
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
