"use strict";
// Fixture page script: tells the test when the page has painted its first frame.
window.fixtureScriptRan = true;
document.addEventListener("DOMContentLoaded", () => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
        window.webkit.messageHandlers.quorvexTest?.postMessage("painted " + location.href);
    }));
});
