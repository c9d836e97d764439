"use strict";
// Placeholder page: lists the overview's apps.
const status = document.getElementById("status");
const list = document.getElementById("apps");
window.__QUORVEX_INTERNALS__.invoke("overview", { refresh: true }).then((overview) => {
    status.textContent = overview.warning ?? "";
    for (const app of overview.apps ?? []) {
        const item = document.createElement("li");
        item.textContent = `${app.name} – ${app.status}`;
        list.append(item);
    }
}, (text) => {
    status.textContent = text;
});
