"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, deferred, settle, SCRIPT, StandInDocument } = require("./page_harness.js");
const { parseMarkup } = require("./page_markup.js");

const MARKUP = '<img src=x onerror="alert(1)"><b>gras</b>';

const NOT_ENROLLED = { enrolled: false, sync_folder_path: "" };
const ENROLLED = { enrolled: true, sync_folder_path: "" };
const WITH_FOLDER = { enrolled: true, sync_folder_path: "/home/u/Sync" };

function fullStatus(over = {}) {
  return {
    connected: true,
    enrolled: true,
    folder_path: "/home/u/Sync",
    global_bytes: 3000,
    global_files: 5,
    has_folder: true,
    in_sync_bytes: 3000,
    in_sync_files: 5,
    need_bytes: 0,
    need_files: 0,
    state: "idle",
    ...over,
  };
}

async function page(local, answers = {}, options = {}) {
  const p = loadPage({
    answers: {
      get_local_state: () => local,
      check_for_update: () => null,
      get_sync_status: () => fullStatus(),
      ...answers,
    },
    ...options,
  });
  await settle();
  return p;
}

test("start-up picks the screen from the stored state", async (t) => {
  const cases = [
    ["not enrolled", NOT_ENROLLED, ["login"], 0],
    ["enrolled without a folder", ENROLLED, ["folder"], 0],
    ["enrolled with a folder", WITH_FOLDER, ["status"], 1],
  ];
  for (const [name, local, screens, polls] of cases) {
    await t.test(name, async () => {
      const p = await page(local);
      assert.deepEqual(p.activeScreens(), screens);
      assert.equal(p.callsOf("get_sync_status").length, polls);
      assert.equal(p.callsOf("check_for_update").length, 1);
    });
  }

  await t.test("a failed get_local_state shows no screen", async () => {
    const p = await page(null, { get_local_state: () => Promise.reject("boom") });
    assert.deepEqual(p.activeScreens(), []);
  });
});

test("update banner", async (t) => {
  await t.test("an update shows its version", async () => {
    const p = await page(NOT_ENROLLED, { check_for_update: () => ({ version: "0.4.0", notes: "" }) });
    assert.equal(p.$("update-text").textContent, "Version 0.4.0 disponible.");
    assert.equal(p.$("update-banner").classList.contains("hidden"), false);
  });

  for (const [name, answer] of [
    ["no update", () => null],
    ["a failed check", () => Promise.reject("error sending request for url (https://x/)")],
  ]) {
    await t.test(name + " keeps it hidden and the page usable", async () => {
      const p = await page(NOT_ENROLLED, { check_for_update: answer });
      assert.equal(p.$("update-banner").classList.contains("hidden"), true);
      assert.equal(p.$("update-text").textContent, "—");
      assert.deepEqual(p.activeScreens(), ["login"]);
    });
  }

  await t.test("a failed installation restores the button and shows the error", async () => {
    const install = deferred();
    const p = await page(NOT_ENROLLED, {
      check_for_update: () => ({ version: "0.4.0", notes: "" }),
      install_update: () => install.promise,
    });
    const click = p.$("update-btn").click();
    assert.equal(p.$("update-btn").disabled, true);
    assert.equal(p.$("update-btn").textContent, "Téléchargement…");
    install.reject("no_pending_update");
    await click;
    assert.equal(p.$("update-btn").disabled, false);
    assert.equal(p.$("update-btn").textContent, "Mettre à jour et redémarrer");
    assert.equal(p.$("update-text").textContent, "Échec de la mise à jour : no_pending_update");
  });
});

test("sign-in", async (t) => {
  const fill = (p, username, password, device) => {
    p.$("username").value = username;
    p.$("password").value = password;
    p.$("device-name").value = device;
  };

  for (const [name, username, password] of [
    ["empty user name", "", "pw"],
    ["user name of blanks and separators", " \u00a0\ufeff\t", "pw"],
    ["empty password", "alice", ""],
  ]) {
    await t.test(name + " is refused on the page", async () => {
      const p = await page(NOT_ENROLLED, { login: () => ENROLLED });
      fill(p, username, password, "");
      await p.$("login-btn").click();
      assert.equal(p.$("login-error").textContent, "Identifiant et mot de passe requis.");
      assert.equal(p.callsOf("login").length, 0);
    });
  }

  await t.test("user and device names are trimmed, the password is sent as typed", async () => {
    const p = await page(NOT_ENROLLED, { login: () => ENROLLED });
    fill(p, "\u3000alice\u00a0\n", "  ", "\ufeff PC bureau \u2003");
    await p.$("login-btn").click();
    assert.deepEqual(p.callsOf("login")[0].args, { username: "alice", password: "  ", deviceName: "PC bureau" });
  });

  await t.test("an empty device name is sent as an empty text", async () => {
    const p = await page(NOT_ENROLLED, { login: () => ENROLLED });
    fill(p, "alice", "pw", "   ");
    await p.$("login-btn").click();
    assert.equal(p.callsOf("login")[0].args.deviceName, "");
  });

  await t.test("success empties the password and shows the folder screen", async () => {
    const answer = deferred();
    const p = await page(NOT_ENROLLED, { login: () => answer.promise });
    fill(p, "alice", "pw", "");
    p.$("login-error").textContent = "old";
    const click = p.$("login-btn").click();
    assert.equal(p.$("login-error").textContent, "");
    assert.equal(p.$("login-btn").disabled, true);
    assert.equal(p.$("login-btn").textContent, "Connexion en cours…");
    answer.resolve(ENROLLED);
    await click;
    assert.equal(p.$("password").value, "");
    assert.deepEqual(p.activeScreens(), ["folder"]);
    assert.equal(p.$("login-btn").disabled, false);
    assert.equal(p.$("login-btn").textContent, "Se connecter");
  });

  await t.test("a failure shows its text as it comes and keeps the password", async () => {
    const p = await page(NOT_ENROLLED, { login: () => Promise.reject("login_failed_401 Unauthorized") });
    fill(p, "alice", "wrong", "");
    await p.$("login-btn").click();
    assert.equal(p.$("login-error").textContent, "login_failed_401 Unauthorized");
    assert.equal(p.$("password").value, "wrong");
    assert.deepEqual(p.activeScreens(), ["login"]);
    assert.equal(p.$("login-btn").disabled, false);
    assert.equal(p.$("login-btn").textContent, "Se connecter");
  });
});

test("folder screen", async (t) => {
  await t.test("a chosen folder fills the field and enables the start button", async () => {
    const p = await page(ENROLLED, { choose_sync_folder: () => "/home/u/Sync" });
    await p.$("choose-folder-btn").click();
    assert.equal(p.$("folder-path").value, "/home/u/Sync");
    assert.equal(p.$("start-sync-btn").disabled, false);
  });

  await t.test("a cancelled picker changes nothing", async () => {
    const p = await page(ENROLLED, { choose_sync_folder: () => null });
    await p.$("choose-folder-btn").click();
    assert.equal(p.$("folder-path").value, "");
    assert.equal(p.$("start-sync-btn").disabled, true);
    assert.equal(p.$("folder-error").textContent, "");
  });

  await t.test("start sends the trimmed path and shows the status screen with polling", async () => {
    const answer = deferred();
    const p = await page(ENROLLED, { set_sync_folder: () => answer.promise });
    p.$("folder-path").value = " /home/u/Sync\u00a0";
    const click = p.$("start-sync-btn").click();
    assert.equal(p.$("start-sync-btn").textContent, "Démarrage…");
    assert.equal(p.$("start-sync-btn").disabled, true);
    answer.resolve(WITH_FOLDER);
    await click;
    await settle();
    assert.deepEqual(p.callsOf("set_sync_folder")[0].args, { folderPath: "/home/u/Sync" });
    assert.deepEqual(p.activeScreens(), ["status"]);
    assert.equal(p.callsOf("get_sync_status").length, 1);
    assert.equal(p.activeTimers().length, 1);
    assert.equal(p.$("start-sync-btn").textContent, "Commencer la synchronisation");
    assert.equal(p.$("start-sync-btn").disabled, false);
  });

  await t.test("an empty path sends nothing", async () => {
    const p = await page(ENROLLED, { set_sync_folder: () => WITH_FOLDER });
    p.$("folder-path").value = "  ";
    await p.$("start-sync-btn").click();
    assert.equal(p.callsOf("set_sync_folder").length, 0);
    assert.equal(p.$("folder-error").textContent, "");
  });

  await t.test("a refused folder shows its code", async () => {
    const p = await page(ENROLLED, { set_sync_folder: () => Promise.reject("home_root_not_allowed") });
    p.$("folder-path").value = "/home/u";
    await p.$("start-sync-btn").click();
    assert.equal(p.$("folder-error").textContent, "home_root_not_allowed");
    assert.deepEqual(p.activeScreens(), ["folder"]);
  });

  await t.test("cancel disconnects and shows sign-in, also when disconnect fails", async () => {
    for (const answer of [() => null, () => Promise.reject("config_dir_unavailable")]) {
      const p = await page(ENROLLED, { disconnect: answer });
      await p.$("cancel-login-btn").click();
      assert.equal(p.callsOf("disconnect").length, 1);
      assert.deepEqual(p.activeScreens(), ["login"]);
    }
  });
});

test("status screen values", async (t) => {
  const shown = (p) => ({
    folder: p.$("status-folder").textContent,
    title: p.$("status-folder").title,
    connected: p.$("status-connected").textContent,
    dot: p.$("status-connected").childNodes[0].className,
    state: p.$("status-state").textContent,
    files: p.$("status-files").textContent,
    needFiles: p.$("status-need-files").textContent,
    needBytes: p.$("status-need-bytes").textContent,
    width: p.$("progress-fill").style.width,
    eta: p.$("status-eta").textContent,
  });

  await t.test("an idle connected folder", async () => {
    const p = await page(WITH_FOLDER);
    assert.deepEqual(shown(p), {
      folder: "/home/u/Sync",
      title: "/home/u/Sync",
      connected: "Dorodazé",
      dot: "dot ok",
      state: "à jour",
      files: "5 / 5",
      needFiles: "0",
      needBytes: "0 o",
      width: "100%",
      eta: "À jour",
    });
  });

  await t.test("a syncing folder off line", async () => {
    const status = fullStatus({
      connected: false,
      state: "syncing",
      global_files: 3,
      in_sync_files: 2,
      need_files: 1,
      need_bytes: 1536,
    });
    const p = await page(WITH_FOLDER, { get_sync_status: () => status });
    const s = shown(p);
    assert.equal(s.connected, "Hors ligne");
    assert.equal(s.dot, "dot error");
    assert.equal(s.state, "synchronisation");
    assert.equal(s.files, "2 / 3");
    assert.equal(s.needFiles, "1");
    assert.equal(s.needBytes, "1.5 Ko");
    assert.equal(s.width, "67%");
    assert.equal(s.eta, "Calcul en cours…");
  });

  const table = [
    ["no files at all", { global_files: 0, in_sync_files: 0 }, "width", "100%"],
    ["more in sync than known", { global_files: 2, in_sync_files: 3 }, "width", "100%"],
    ["a half goes up", { global_files: 8, in_sync_files: 1 }, "width", "13%"],
    ["a half floating point would lose (23 of 40)", { global_files: 40, in_sync_files: 23 }, "width", "58%"],
    ["a half floating point would lose (29 of 200)", { global_files: 200, in_sync_files: 29 }, "width", "15%"],
    ["missing counts", { global_files: undefined, in_sync_files: undefined, need_files: undefined }, "files", "0 / 0"],
    ["every known state label", { state: "sync-preparing" }, "state", "préparation"],
    ["an unknown state as it comes", { state: "unknown" }, "state", "unknown"],
    ["a state named like an object member", { state: "constructor" }, "state", "constructor"],
  ];
  for (const [name, over, key, expected] of table) {
    await t.test(name, async () => {
      const p = await page(WITH_FOLDER, { get_sync_status: () => fullStatus(over) });
      assert.equal(shown(p)[key], expected);
    });
  }

  await t.test("the state labels", async () => {
    const labels = {
      idle: "à jour",
      scanning: "analyse en cours",
      syncing: "synchronisation",
      "sync-preparing": "préparation",
      "sync-waiting": "en attente",
      cleaning: "nettoyage",
      error: "erreur",
    };
    for (const [state, label] of Object.entries(labels)) {
      const p = await page(WITH_FOLDER, { get_sync_status: () => fullStatus({ state }) });
      assert.equal(p.$("status-state").textContent, label, state);
    }
  });
});

test("status poll", async (t) => {
  await t.test("a new call every 3000 ms without waiting for the previous answer", async () => {
    const pending = [];
    const p = await page(WITH_FOLDER, {
      get_sync_status: () => {
        const d = deferred();
        pending.push(d);
        return d.promise;
      },
    });
    assert.equal(pending.length, 1);
    p.advance(2999);
    assert.equal(pending.length, 1);
    p.advance(1);
    assert.equal(pending.length, 2);
    p.advance(6000);
    assert.equal(pending.length, 4);
    // answers are applied in the order they arrive
    pending[3].resolve(fullStatus({ in_sync_files: 4 }));
    await settle();
    assert.equal(p.$("status-files").textContent, "4 / 5");
    pending[0].resolve(fullStatus({ in_sync_files: 1 }));
    await settle();
    assert.equal(p.$("status-files").textContent, "1 / 5");
  });

  await t.test("a failed poll keeps the values and the next success empties the error", async () => {
    let answer = () => fullStatus({ in_sync_files: 3 });
    const p = await page(WITH_FOLDER, { get_sync_status: () => answer() });
    answer = () => Promise.reject("error sending request for url (http://127.0.0.1:8384/rest/db/status?folder=f)");
    p.advance(3000);
    await settle();
    assert.equal(p.$("status-error").textContent, "error sending request for url (http://127.0.0.1:8384/rest/db/status?folder=f)");
    assert.equal(p.$("status-files").textContent, "3 / 5");
    assert.deepEqual(p.activeScreens(), ["status"]);
    answer = () => fullStatus();
    p.advance(3000);
    await settle();
    assert.equal(p.$("status-error").textContent, "");
    assert.equal(p.$("status-files").textContent, "5 / 5");
  });

  for (const [name, status, screen] of [
    ["not enrolled goes to sign-in", { enrolled: false, has_folder: false }, "login"],
    ["no folder goes to the folder screen", { enrolled: true, has_folder: false }, "folder"],
  ]) {
    await t.test(name + " and stops polling", async () => {
      let answer = () => fullStatus();
      const p = await page(WITH_FOLDER, { get_sync_status: () => answer() });
      answer = () => status;
      p.advance(3000);
      await settle();
      assert.deepEqual(p.activeScreens(), [screen]);
      assert.equal(p.activeTimers().length, 0);
      const calls = p.callsOf("get_sync_status").length;
      p.advance(9000);
      assert.equal(p.callsOf("get_sync_status").length, calls);
    });
  }

  await t.test("the remaining time follows the measured speed across polls", async () => {
    let need = 100_000;
    const p = await page(WITH_FOLDER, { get_sync_status: () => fullStatus({ need_bytes: need }) });
    assert.equal(p.$("status-eta").textContent, "Calcul en cours…");
    need = 70_000; // 30 000 bytes in 3 s: 10 000 B/s
    p.advance(3000);
    await settle();
    assert.equal(p.$("status-eta").textContent, "7 s");
  });
});

test("status screen buttons", async (t) => {
  for (const [button, command] of [
    ["open-folder-btn", "open_sync_folder"],
    ["rescan-btn", "force_rescan"],
  ]) {
    await t.test(button + " answered", async () => {
      const p = await page(WITH_FOLDER, { [command]: () => null });
      p.$("status-error").textContent = "old";
      await p.$(button).click();
      assert.equal(p.callsOf(command).length, 1);
      assert.equal(p.$("status-error").textContent, "");
    });
    await t.test(button + " failed", async () => {
      const p = await page(WITH_FOLDER, { [command]: () => Promise.reject("rescan_failed_500 Internal Server Error") });
      await p.$(button).click();
      assert.equal(p.$("status-error").textContent, "rescan_failed_500 Internal Server Error");
    });
  }

  await t.test("declining the confirmation calls nothing", async () => {
    const p = await page(WITH_FOLDER, { disconnect: () => null }, { confirm: () => false });
    await p.$("disconnect-btn").click();
    assert.deepEqual(p.confirms, ["Déconnecter cet appareil ? La synchronisation s'arrêtera."]);
    assert.equal(p.callsOf("disconnect").length, 0);
    assert.deepEqual(p.activeScreens(), ["status"]);
  });

  await t.test("a confirmed disconnection stops polling and shows sign-in", async () => {
    const p = await page(WITH_FOLDER, { disconnect: () => null });
    await p.$("disconnect-btn").click();
    assert.deepEqual(p.activeScreens(), ["login"]);
    assert.equal(p.activeTimers().length, 0);
  });

  await t.test("a failed disconnection keeps the screen and the polling", async () => {
    const p = await page(WITH_FOLDER, { disconnect: () => Promise.reject("config_dir_unavailable") });
    await p.$("disconnect-btn").click();
    assert.equal(p.$("status-error").textContent, "config_dir_unavailable");
    assert.deepEqual(p.activeScreens(), ["status"]);
    assert.equal(p.activeTimers().length, 1);
  });
});

test("problem report", async (t) => {
  await t.test("the toggle shows the form with the focus and hides it again", async () => {
    const p = await page(WITH_FOLDER);
    await p.$("report-toggle-btn").click();
    assert.equal(p.$("report-form").classList.contains("hidden"), false);
    assert.equal(p.document.activeElement, p.$("report-message"));
    await p.$("report-toggle-btn").click();
    assert.equal(p.$("report-form").classList.contains("hidden"), true);
  });

  await t.test("an empty message is refused on the page", async () => {
    const p = await page(WITH_FOLDER, { report_issue: () => null });
    p.$("report-message").value = " \n\u00a0";
    await p.$("report-send-btn").click();
    assert.equal(p.$("report-error").textContent, "Décris brièvement le problème avant d'envoyer.");
    assert.equal(p.callsOf("report_issue").length, 0);
  });

  await t.test("a sent report empties the text and shows the success line", async () => {
    const answer = deferred();
    const p = await page(WITH_FOLDER, { report_issue: () => answer.promise });
    p.$("report-message").value = "\n Ça ne synchronise plus \n";
    const click = p.$("report-send-btn").click();
    assert.equal(p.$("report-send-btn").disabled, true);
    assert.equal(p.$("report-send-btn").textContent, "Envoi…");
    answer.resolve(null);
    await click;
    assert.deepEqual(p.callsOf("report_issue")[0].args, { message: "Ça ne synchronise plus" });
    assert.equal(p.$("report-message").value, "");
    assert.equal(p.$("report-success").classList.contains("hidden"), false);
    assert.equal(p.$("report-send-btn").disabled, false);
    assert.equal(p.$("report-send-btn").textContent, "Envoyer le rapport");
  });

  await t.test("a failure keeps the text and hides an earlier success", async () => {
    let answer = () => null;
    const p = await page(WITH_FOLDER, { report_issue: () => answer() });
    p.$("report-message").value = "un";
    await p.$("report-send-btn").click();
    answer = () => Promise.reject("report_failed_500 Internal Server Error");
    p.$("report-message").value = "deux";
    await p.$("report-send-btn").click();
    assert.equal(p.$("report-error").textContent, "report_failed_500 Internal Server Error");
    assert.equal(p.$("report-success").classList.contains("hidden"), true);
    assert.equal(p.$("report-message").value, "deux");
  });
});

test("native texts are inserted as text, never as markup", async (t) => {
  const failing = () => Promise.reject(MARKUP);
  const cases = [
    ["login-error", NOT_ENROLLED, { login: failing }, (p) => {
      p.$("username").value = "a";
      p.$("password").value = "b";
      return p.$("login-btn").click();
    }],
    ["folder-error", ENROLLED, { set_sync_folder: failing }, (p) => {
      p.$("folder-path").value = "/x";
      return p.$("start-sync-btn").click();
    }],
    ["status-error", WITH_FOLDER, { force_rescan: failing }, (p) => p.$("rescan-btn").click()],
    ["report-error", WITH_FOLDER, { report_issue: failing }, (p) => {
      p.$("report-message").value = "m";
      return p.$("report-send-btn").click();
    }],
  ];
  for (const [id, local, answers, act] of cases) {
    await t.test(id, async () => {
      const p = await page(local, answers);
      await act(p);
      assert.equal(p.$(id).textContent, MARKUP);
      assert.equal(p.$(id).childNodes.every((n) => n.nodeType === 3), true);
    });
  }

  await t.test("folder path, state and update version", async () => {
    const p = await page(WITH_FOLDER, {
      get_sync_status: () => fullStatus({ folder_path: MARKUP, state: MARKUP }),
      check_for_update: () => ({ version: MARKUP, notes: "" }),
    });
    assert.equal(p.$("status-folder").textContent, MARKUP);
    assert.equal(p.$("status-state").textContent, MARKUP);
    assert.equal(p.$("update-text").textContent, "Version " + MARKUP + " disponible.");
  });

  await t.test("the script has no HTML entry point", () => {
    assert.doesNotMatch(SCRIPT, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function/);
  });
});

test("every element the script looks up exists in index.html", () => {
  const ids = [...SCRIPT.matchAll(/byId\("([^"]+)"\)/g)].map((m) => m[1]);
  assert.ok(ids.length > 20);
  const document = new StandInDocument();
  for (const id of ids) assert.ok(document.getElementById(id), "index.html lacks " + id);
});

test("the page starts as index.html ships it", async (t) => {
  const document = new StandInDocument();
  const $ = (id) => document.getElementById(id);
  await t.test("hidden until needed", () => {
    for (const id of ["update-banner", "report-form", "report-success"]) {
      assert.equal($(id).classList.contains("hidden"), true, id);
    }
  });
  await t.test("start button disabled until a folder is chosen", () => {
    assert.equal($("start-sync-btn").disabled, true);
    assert.equal($("login-btn").disabled, false);
  });
  await t.test("status values are dashes", () => {
    for (const id of ["update-text", "status-folder", "status-connected", "status-state", "status-need-files",
                      "status-need-bytes", "status-eta"]) {
      assert.equal($(id).textContent, "—", id);
    }
    assert.equal($("status-files").textContent, "— / —");
    assert.equal($("progress-fill").style.width, "0%");
  });
  await t.test("texts keep their accents", () => {
    assert.equal($("update-btn").textContent, "Mettre à jour et redémarrer");
    assert.equal($("report-success").textContent, "Envoyé — merci, on regarde ça.");
  });
});

test("the markup reader refuses a broken page", () => {
  const rows = [
    ["misnested", "<div><span></div></span>"],
    ["never closed", "<section><div></div>"],
    ["stray close", "</div>"],
    ["unknown entity", "<p>&bogus;</p>"],
  ];
  for (const [name, html] of rows) assert.throws(() => parseMarkup(html), /index\.html/, name);
  const tree = parseMarkup('<p id="a" class="x  y" disabled>t&amp;<input value=\'v\'><br/>u</p>');
  const p = tree.children[0];
  assert.deepEqual(p.attributes, { id: "a", class: "x  y", disabled: "" });
  assert.deepEqual(p.children.map((c) => (typeof c === "string" ? c : c.tag)), ["t&", "input", "br", "u"]);
  assert.equal(p.children[1].attributes.value, "v");
});
