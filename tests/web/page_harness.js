// Loads web/main.js into its own context with a small stand-in document built from web/index.html,
// a scripted bridge, a hand-driven clock and hand-driven timers.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const { readPage } = require("./page_markup.js");

const SCRIPT_PATH = path.join(__dirname, "..", "..", "web", "main.js");
const SCRIPT = fs.readFileSync(SCRIPT_PATH, "utf8");

class ClassList {
  constructor() {
    this.names = new Set();
  }
  add(name) {
    this.names.add(name);
  }
  remove(name) {
    this.names.delete(name);
  }
  contains(name) {
    return this.names.has(name);
  }
  toggle(name) {
    if (this.names.has(name)) {
      this.names.delete(name);
      return false;
    }
    this.names.add(name);
    return true;
  }
}

class TextNode {
  constructor(text) {
    this.nodeType = 3;
    this.data = String(text);
  }
  get textContent() {
    return this.data;
  }
}

class Element {
  constructor(tag, id, ownerDocument) {
    this.nodeType = 1;
    this.tagName = tag.toUpperCase();
    this.id = id || "";
    this.ownerDocument = ownerDocument;
    this.classList = new ClassList();
    this.childNodes = [];
    this.listeners = {};
    this.value = "";
    this.title = "";
    this.disabled = false;
    this.style = {};
  }
  get className() {
    return [...this.classList.names].join(" ");
  }
  set className(text) {
    this.classList = new ClassList();
    for (const name of String(text).split(/\s+/)) {
      if (name) this.classList.add(name);
    }
  }
  get textContent() {
    return this.childNodes.map((n) => n.textContent).join("");
  }
  set textContent(text) {
    this.childNodes = text === "" || text === null || text === undefined ? [] : [new TextNode(text)];
  }
  // Markup must never reach the page: the stand-in refuses every HTML entry point.
  set innerHTML(_) {
    throw new Error("innerHTML used on #" + this.id);
  }
  set outerHTML(_) {
    throw new Error("outerHTML used on #" + this.id);
  }
  insertAdjacentHTML() {
    throw new Error("insertAdjacentHTML used on #" + this.id);
  }
  appendChild(node) {
    this.childNodes.push(node);
    return node;
  }
  append(...nodes) {
    for (const n of nodes) this.appendChild(typeof n === "string" ? new TextNode(n) : n);
  }
  replaceChildren(...nodes) {
    this.childNodes = [];
    this.append(...nodes);
  }
  addEventListener(type, fn) {
    (this.listeners[type] = this.listeners[type] || []).push(fn);
  }
  focus() {
    this.ownerDocument.activeElement = this;
  }
  // Runs the click handlers and gives back what they return (the async handlers' promises).
  click() {
    return Promise.all((this.listeners.click || []).map((fn) => fn({ type: "click", target: this })));
  }
}

// The page as web/index.html ships it: every element, its classes, its disabled flag, its inline
// style and its texts, so the tests start from the real markup and not from a copy of it.
const PAGE = readPage();

function styleOf(text) {
  const style = {};
  for (const declaration of (text || "").split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const name = declaration.slice(0, colon).trim().replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    style[name] = declaration.slice(colon + 1).trim();
  }
  return style;
}

class StandInDocument {
  constructor() {
    this.activeElement = null;
    this.elements = new Map();
    this.documentElement = this.build(PAGE).childNodes.find((n) => n.nodeType === 1);
  }
  build(node) {
    if (typeof node === "string") return new TextNode(node);
    const a = node.attributes;
    const e = new Element(node.tag, a.id, this);
    if ("class" in a) e.className = a.class;
    e.disabled = "disabled" in a;
    e.style = styleOf(a.style);
    if ("value" in a) e.value = a.value;
    if ("title" in a) e.title = a.title;
    for (const child of node.children) e.appendChild(this.build(child));
    if (e.id) {
      if (this.elements.has(e.id)) throw new Error("index.html: two elements with id " + e.id);
      this.elements.set(e.id, e);
    }
    return e;
  }
  getElementById(id) {
    return this.elements.get(id) || null;
  }
  createElement(tag) {
    return new Element(tag, "", this);
  }
  createTextNode(text) {
    return new TextNode(text);
  }
  write() {
    throw new Error("document.write used");
  }
}

// A promise whose settling the test decides.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise callback run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// Loads the script. `answers` maps a command name to a function (args, call) giving the
// command's value or a promise; a thrown value or a rejected promise is the command's failure.
function loadPage({ answers = {}, confirm = () => true, withDocument = true } = {}) {
  const calls = [];
  const timers = [];
  const clock = { now: 1_700_000_000_000 };
  const document = withDocument ? new StandInDocument() : undefined;
  const confirms = [];

  const bridge = {
    invoke(name, args) {
      // The bridge carries JSON, so the arguments are copied as JSON (and out of the script's realm).
      const call = { name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) };
      calls.push(call);
      const answer = answers[name];
      if (!answer) return Promise.reject("Command " + name + " not found");
      try {
        return Promise.resolve(answer(args, call));
      } catch (err) {
        return Promise.reject(err);
      }
    },
  };

  const context = {
    console,
    __clock: clock,
    setInterval(fn, ms) {
      const timer = { fn, ms, due: clock.now + ms, active: true };
      timers.push(timer);
      return timer;
    },
    clearInterval(timer) {
      if (timer) timer.active = false;
    },
    confirm(text) {
      confirms.push(text);
      return confirm(text);
    },
  };
  context.window = context;
  if (document) {
    context.document = document;
    context.__ZIRORA__ = { core: bridge };
  }
  vm.createContext(context);
  vm.runInContext("Date.now = function () { return __clock.now; };", context);
  vm.runInContext(SCRIPT, context, { filename: SCRIPT_PATH });

  return {
    context,
    document,
    calls,
    confirms,
    timers,
    clock,
    $: (id) => document.getElementById(id),
    callsOf: (name) => calls.filter((c) => c.name === name),
    activeScreens: () =>
      ["login", "folder", "status"].filter((k) => document.getElementById(k + "-screen").classList.contains("active")),
    activeTimers: () => timers.filter((t) => t.active),
    // Moves the clock on and fires each interval timer as often as it falls due.
    advance(ms) {
      const end = clock.now + ms;
      for (;;) {
        const next = timers.filter((t) => t.active && t.due <= end).sort((a, b) => a.due - b.due)[0];
        if (!next) break;
        clock.now = next.due;
        next.due += next.ms;
        next.fn();
      }
      clock.now = end;
    },
  };
}

module.exports = { loadPage, deferred, settle, SCRIPT, SCRIPT_PATH, StandInDocument };
