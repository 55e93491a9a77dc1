// Calls the bridge and reports each outcome through the test command table.
"use strict";
(async function () {
  const core = window.__ZIRORA__.core;
  const outcome = async (name, args) => {
    try {
      return { ok: await core.invoke(name, args) };
    } catch (e) {
      return { err: e };
    }
  };
  const report = (key, value) => core.invoke("test_report", { text: key + "=" + JSON.stringify(value) });
  await report("inline", window.inlineRan === true);
  await report("plugin", await outcome("plugin:x|y", {}));
  await report("nope", await outcome("nope", {}));
  // A raw message, as a script of the page could post it past the bridge script: 100,000 levels deep.
  const deep = '{"cmd":"test_worker_echo","args":{"value":' + "[".repeat(100000) + "]".repeat(100000) + "}}";
  await report("deep", JSON.parse(await window.webkit.messageHandlers.zirora.postMessage(deep)));
  await report("worker", await outcome("test_worker_echo", { value: "from a worker" }));
  await report("done", true);
})();
