// Starts the Syncthing child through the agent and reports its process id.
"use strict";
(async function () {
  const core = window.__ZIRORA__.core;
  let outcome;
  try {
    outcome = { ok: await core.invoke("test_start_sidecar", {}) };
  } catch (e) {
    outcome = { err: e };
  }
  await core.invoke("test_report", { text: "sidecar=" + JSON.stringify(outcome) });
})();
