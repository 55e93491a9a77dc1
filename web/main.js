// The page's behaviour: screens, calls of the native commands, the status poll, French formatting.
// Every text that comes from the native side is inserted as text, never as HTML.
"use strict";

const STATE_LABELS = {
  idle: "à jour",
  scanning: "analyse en cours",
  syncing: "synchronisation",
  "sync-preparing": "préparation",
  "sync-waiting": "en attente",
  cleaning: "nettoyage",
  error: "erreur",
};

const POLL_INTERVAL_MS = 3000;

// The shell's call operation, taken once at load. Outside the web view (unit tests) there is none.
const invoke = (function () {
  const bridge = typeof window !== "undefined" && window.__ZIRORA__ && window.__ZIRORA__.core;
  if (bridge && typeof bridge.invoke === "function") {
    return bridge.invoke.bind(bridge);
  }
  return function () {
    return Promise.reject("bridge unavailable");
  };
})();

let screens = null;
let el = null;
let pollTimer = null;
let etaTracker = null;

// String.prototype.trim covers blanks, tabs, line ends, the no-break space, every Unicode space
// separator and the byte-order mark.
function trimText(text) {
  return String(text).trim();
}

// A failed call's text as it comes; an Error from the bridge itself gives its message.
function errorText(err) {
  if (err instanceof Error) {
    return err.message;
  }
  return String(err);
}

function showScreen(key) {
  for (const name of Object.keys(screens)) {
    if (name === key) {
      screens[name].classList.add("active");
    } else {
      screens[name].classList.remove("active");
    }
  }
}

function formatBytes(bytes) {
  if (bytes === undefined || bytes === null || !(bytes > 0)) {
    return "0 o";
  }
  const units = ["o", "Ko", "Mo", "Go", "To"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 10 || unit === 0 ? 0 : 1;
  return value.toFixed(digits) + " " + units[unit];
}

function formatDuration(seconds) {
  if (seconds < 5) {
    return "quelques secondes";
  }
  if (seconds < 60) {
    return Math.ceil(seconds) + " s";
  }
  const minutes = seconds / 60;
  if (minutes < 60) {
    return Math.ceil(minutes) + " min";
  }
  const hours = minutes / 60;
  return hours.toFixed(1) + " h";
}

function estimateEta(needBytes) {
  const now = Date.now();
  if (needBytes <= 0) {
    etaTracker = null;
    return "À jour";
  }
  if (etaTracker === null) {
    etaTracker = { time: now, needBytes: needBytes, rate: 0 };
    return "Calcul en cours…";
  }
  const elapsed = (now - etaTracker.time) / 1000;
  if (elapsed >= 2) {
    const delta = etaTracker.needBytes - needBytes;
    if (delta > 0) {
      const instant = delta / elapsed;
      etaTracker.rate = etaTracker.rate > 0 ? 0.6 * etaTracker.rate + 0.4 * instant : instant;
    }
    etaTracker.time = now;
    etaTracker.needBytes = needBytes;
  }
  if (etaTracker.rate <= 0) {
    return "Calcul en cours…";
  }
  return formatDuration(needBytes / etaTracker.rate);
}

function valueOrZero(value) {
  return value === undefined || value === null ? 0 : value;
}

// Whole-number arithmetic: done / total * 100 in floating point loses exact halves (23 of 40 gives 57).
function progressPercent(done, total) {
  if (total <= 0) {
    return 100;
  }
  const scaled = done * 100;
  const rest = scaled % total;
  const percent = (scaled - rest) / total + (2 * rest >= total ? 1 : 0);
  return Math.min(100, percent);
}

function stateLabel(state) {
  return Object.prototype.hasOwnProperty.call(STATE_LABELS, state) ? STATE_LABELS[state] : state;
}

function showConnection(connected) {
  const dot = document.createElement("span");
  dot.className = connected ? "dot ok" : "dot error";
  el.statusConnected.textContent = "";
  el.statusConnected.appendChild(dot);
  el.statusConnected.appendChild(document.createTextNode(connected ? "Dorodazé" : "Hors ligne"));
}

async function checkForUpdate() {
  try {
    const update = await invoke("check_for_update");
    if (update !== null && typeof update === "object") {
      el.updateText.textContent = "Version " + update.version + " disponible.";
      el.updateBanner.classList.remove("hidden");
    }
  } catch (_) {
    // A failed check (offline, server unreachable) never interrupts normal use.
  }
}

async function refreshStatus() {
  let status;
  try {
    status = await invoke("get_sync_status");
  } catch (err) {
    el.statusError.textContent = errorText(err);
    return;
  }
  if (!status.enrolled) {
    stopPolling();
    showScreen("login");
    return;
  }
  if (!status.has_folder) {
    stopPolling();
    showScreen("folder");
    return;
  }
  el.statusFolder.textContent = status.folder_path;
  el.statusFolder.title = status.folder_path;
  showConnection(status.connected === true);
  el.statusState.textContent = stateLabel(status.state);
  const total = valueOrZero(status.global_files);
  const done = valueOrZero(status.in_sync_files);
  el.statusFiles.textContent = done + " / " + total;
  el.statusNeedFiles.textContent = String(valueOrZero(status.need_files));
  el.statusNeedBytes.textContent = formatBytes(valueOrZero(status.need_bytes));
  el.progressFill.style.width = progressPercent(done, total) + "%";
  el.statusEta.textContent = estimateEta(valueOrZero(status.need_bytes));
  el.statusError.textContent = "";
}

function startStatusScreen() {
  showScreen("status");
  etaTracker = null;
  refreshStatus();
  // Each run starts on time, whether or not the previous call has answered.
  stopPolling();
  pollTimer = setInterval(refreshStatus, POLL_INTERVAL_MS);
}

function stopPolling() {
  if (pollTimer !== null) {
    clearInterval(pollTimer);
    pollTimer = null;
  }
}

function findElements() {
  const byId = (id) => document.getElementById(id);
  screens = {
    login: byId("login-screen"),
    folder: byId("folder-screen"),
    status: byId("status-screen"),
  };
  el = {
    updateBanner: byId("update-banner"),
    updateText: byId("update-text"),
    updateBtn: byId("update-btn"),
    username: byId("username"),
    password: byId("password"),
    deviceName: byId("device-name"),
    loginError: byId("login-error"),
    loginBtn: byId("login-btn"),
    folderPath: byId("folder-path"),
    chooseFolderBtn: byId("choose-folder-btn"),
    folderError: byId("folder-error"),
    startSyncBtn: byId("start-sync-btn"),
    cancelLoginBtn: byId("cancel-login-btn"),
    statusFolder: byId("status-folder"),
    statusConnected: byId("status-connected"),
    statusState: byId("status-state"),
    progressFill: byId("progress-fill"),
    statusFiles: byId("status-files"),
    statusNeedFiles: byId("status-need-files"),
    statusNeedBytes: byId("status-need-bytes"),
    statusEta: byId("status-eta"),
    statusError: byId("status-error"),
    openFolderBtn: byId("open-folder-btn"),
    rescanBtn: byId("rescan-btn"),
    reportToggleBtn: byId("report-toggle-btn"),
    reportForm: byId("report-form"),
    reportMessage: byId("report-message"),
    reportError: byId("report-error"),
    reportSuccess: byId("report-success"),
    reportSendBtn: byId("report-send-btn"),
    disconnectBtn: byId("disconnect-btn"),
  };
}

function bindHandlers() {
  el.loginBtn.addEventListener("click", async () => {
    el.loginError.textContent = "";
    const username = trimText(el.username.value);
    const password = el.password.value;
    const deviceName = trimText(el.deviceName.value);
    if (username === "" || password === "") {
      el.loginError.textContent = "Identifiant et mot de passe requis.";
      return;
    }
    el.loginBtn.disabled = true;
    el.loginBtn.textContent = "Connexion en cours…";
    try {
      await invoke("login", { username: username, password: password, deviceName: deviceName });
      el.password.value = "";
      showScreen("folder");
    } catch (err) {
      el.loginError.textContent = errorText(err);
    } finally {
      el.loginBtn.disabled = false;
      el.loginBtn.textContent = "Se connecter";
    }
  });

  el.chooseFolderBtn.addEventListener("click", async () => {
    let folder;
    try {
      folder = await invoke("choose_sync_folder");
    } catch (_) {
      return;
    }
    if (typeof folder === "string" && folder !== "") {
      el.folderPath.value = folder;
      el.startSyncBtn.disabled = false;
    }
  });

  el.startSyncBtn.addEventListener("click", async () => {
    el.folderError.textContent = "";
    const folderPath = trimText(el.folderPath.value);
    if (folderPath === "") {
      return;
    }
    el.startSyncBtn.disabled = true;
    el.startSyncBtn.textContent = "Démarrage…";
    try {
      await invoke("set_sync_folder", { folderPath: folderPath });
      startStatusScreen();
    } catch (err) {
      el.folderError.textContent = errorText(err);
    } finally {
      el.startSyncBtn.disabled = false;
      el.startSyncBtn.textContent = "Commencer la synchronisation";
    }
  });

  el.cancelLoginBtn.addEventListener("click", async () => {
    try {
      await invoke("disconnect");
    } catch (_) {
      // Leaving the folder screen does not depend on the server's answer.
    }
    showScreen("login");
  });

  el.openFolderBtn.addEventListener("click", async () => {
    el.statusError.textContent = "";
    try {
      await invoke("open_sync_folder");
    } catch (err) {
      el.statusError.textContent = errorText(err);
    }
  });

  el.rescanBtn.addEventListener("click", async () => {
    el.statusError.textContent = "";
    try {
      await invoke("force_rescan");
    } catch (err) {
      el.statusError.textContent = errorText(err);
    }
  });

  el.disconnectBtn.addEventListener("click", async () => {
    if (!window.confirm("Déconnecter cet appareil ? La synchronisation s'arrêtera.")) {
      return;
    }
    try {
      await invoke("disconnect");
    } catch (err) {
      el.statusError.textContent = errorText(err);
      return;
    }
    stopPolling();
    etaTracker = null;
    showScreen("login");
  });

  el.updateBtn.addEventListener("click", async () => {
    el.updateBtn.disabled = true;
    el.updateBtn.textContent = "Téléchargement…";
    try {
      await invoke("install_update");
    } catch (err) {
      el.updateBtn.disabled = false;
      el.updateBtn.textContent = "Mettre à jour et redémarrer";
      el.updateText.textContent = "Échec de la mise à jour : " + errorText(err);
    }
  });

  el.reportToggleBtn.addEventListener("click", () => {
    const hidden = el.reportForm.classList.toggle("hidden");
    if (!hidden) {
      el.reportMessage.focus();
    }
  });

  el.reportSendBtn.addEventListener("click", async () => {
    el.reportError.textContent = "";
    el.reportSuccess.classList.add("hidden");
    const message = trimText(el.reportMessage.value);
    if (message === "") {
      el.reportError.textContent = "Décris brièvement le problème avant d'envoyer.";
      return;
    }
    el.reportSendBtn.disabled = true;
    el.reportSendBtn.textContent = "Envoi…";
    try {
      await invoke("report_issue", { message: message });
      el.reportMessage.value = "";
      el.reportSuccess.classList.remove("hidden");
    } catch (err) {
      el.reportError.textContent = errorText(err);
    } finally {
      el.reportSendBtn.disabled = false;
      el.reportSendBtn.textContent = "Envoyer le rapport";
    }
  });
}

async function init() {
  findElements();
  bindHandlers();
  checkForUpdate();
  let local;
  try {
    local = await invoke("get_local_state");
  } catch (_) {
    // Without the stored state no screen can be chosen.
    return;
  }
  const folder = local.sync_folder_path || "";
  if (local.enrolled === true && folder !== "") {
    startStatusScreen();
  } else if (local.enrolled === true) {
    showScreen("folder");
  } else {
    showScreen("login");
  }
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { formatBytes, formatDuration, estimateEta, trimText, STATE_LABELS };
} else if (typeof document !== "undefined") {
  init();
}
