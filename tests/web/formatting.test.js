"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./page_harness.js");

test("formatBytes", async (t) => {
  const { formatBytes } = loadPage({ withDocument: false }).context;
  const cases = [
    [0, "0 o"],
    [-5, "0 o"],
    [undefined, "0 o"],
    [null, "0 o"],
    [512, "512 o"],
    [1023, "1023 o"],
    [1024, "1.0 Ko"],
    [1536, "1.5 Ko"],
    [10239, "10.0 Ko"], // under 10 when the number of decimals is chosen
    [10240, "10 Ko"],
    [1048576, "1.0 Mo"],
    [1.25 * 1024 * 1024 * 1024, "1.3 Go"], // a half goes up
    [3 * 1024 ** 4, "3.0 To"],
    [2048 * 1024 ** 4, "2048 To"], // no unit after To
  ];
  for (const [input, expected] of cases) {
    await t.test(String(input), () => assert.equal(formatBytes(input), expected));
  }
});

test("formatDuration", async (t) => {
  const { formatDuration } = loadPage({ withDocument: false }).context;
  const cases = [
    [0, "quelques secondes"],
    [4.9, "quelques secondes"],
    [5, "5 s"],
    [59.2, "60 s"],
    [60, "1 min"],
    [61, "2 min"],
    [3599, "60 min"],
    [3600, "1.0 h"],
    [5400, "1.5 h"],
  ];
  for (const [input, expected] of cases) {
    await t.test(String(input), () => assert.equal(formatDuration(input), expected));
  }
});

test("estimateEta", async (t) => {
  const page = () => {
    const p = loadPage({ withDocument: false });
    return { eta: p.context.estimateEta, clock: p.clock };
  };

  await t.test("first call and a call under 2 s later are still computing", () => {
    const { eta, clock } = page();
    assert.equal(eta(10_000), "Calcul en cours…");
    clock.now += 1999;
    assert.equal(eta(5_000), "Calcul en cours…");
  });

  await t.test("a measured speed gives the remaining time", () => {
    const { eta, clock } = page();
    eta(100_000);
    clock.now += 2000;
    // 10 000 bytes in 2 s: 5 000 B/s, 90 000 left -> 18 s
    assert.equal(eta(90_000), "18 s");
  });

  await t.test("the speed is a moving average of 0.6 old and 0.4 new", () => {
    const { eta, clock } = page();
    eta(1_000_000);
    clock.now += 2000;
    eta(980_000); // 10 000 B/s
    clock.now += 2000;
    // instant 20 000 B/s -> 0.6 * 10 000 + 0.4 * 20 000 = 14 000 B/s; 940 000 / 14 000 = 67.1 s
    assert.equal(eta(940_000), "2 min");
  });

  await t.test("bytes that did not fall keep the rate", () => {
    const { eta, clock } = page();
    eta(100_000);
    clock.now += 2000;
    assert.equal(eta(90_000), "18 s"); // 5 000 B/s
    clock.now += 5000;
    assert.equal(eta(95_000), "19 s"); // rose: rate stays 5 000 B/s
    clock.now += 3000;
    assert.equal(eta(95_000), "19 s"); // unchanged: rate stays
  });

  await t.test("no bytes that did fall yet keeps computing", () => {
    const { eta, clock } = page();
    eta(50_000);
    clock.now += 4000;
    assert.equal(eta(50_000), "Calcul en cours…");
  });

  await t.test("0 bytes needed is up to date and resets the estimate", () => {
    const { eta, clock } = page();
    eta(100_000);
    clock.now += 2000;
    eta(90_000);
    assert.equal(eta(0), "À jour");
    assert.equal(eta(-1), "À jour");
    clock.now += 2000;
    assert.equal(eta(80_000), "Calcul en cours…");
  });
});

test("trimming removes spaces, separators and the byte-order mark, nothing else", async (t) => {
  const { trimText } = loadPage({ withDocument: false }).context;
  const cases = [
    ["blanks", "  alice  ", "alice"],
    ["tab and line ends", "\t\r\nalice\n\r\t", "alice"],
    ["no-break space", "\u00a0alice\u00a0", "alice"],
    ["em space and ideographic space", "\u2003alice\u3000", "alice"],
    ["narrow no-break space", "\u202falice\u205f", "alice"],
    ["line and paragraph separators", "\u2028alice\u2029", "alice"],
    ["byte-order mark", "\ufeffalice\ufeff", "alice"],
    ["inner blanks kept", " a b ", "a b"],
    ["zero-width space kept", "\u200balice", "\u200balice"],
    ["only separators", "\u00a0\u2003\ufeff", ""],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.equal(trimText(input), expected));
  }
});

test("the script loads as a module without a document and exports its formatters", () => {
  const page = require("../../web/main.js");
  assert.equal(page.formatBytes(1536), "1.5 Ko");
  assert.equal(page.formatDuration(61), "2 min");
  assert.equal(page.estimateEta(0), "À jour");
  assert.equal(page.trimText("\ufeff x \u00a0"), "x");
});
