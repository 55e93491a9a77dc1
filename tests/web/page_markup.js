// Reads web/index.html into a plain tree of { tag, attributes, children } and texts, so the page
// tests start from the markup the agent ships. Enough HTML for our own page, not a general parser.
"use strict";

const fs = require("node:fs");
const path = require("node:path");

const PAGE_PATH = path.join(__dirname, "..", "..", "web", "index.html");

const VOID_TAGS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "wbr"]);
const ENTITIES = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function decode(text) {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return String.fromCodePoint(code);
    }
    if (!(name in ENTITIES)) throw new Error("index.html: unknown entity " + whole);
    return ENTITIES[name];
  });
}

function parseAttributes(text) {
  const attributes = {};
  const pattern = /([^\s=/]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?/g;
  for (const m of text.matchAll(pattern)) {
    attributes[m[1].toLowerCase()] = decode(m[2] ?? m[3] ?? m[4] ?? "");
  }
  return attributes;
}

// Returns the root node (tag "#document"). An unbalanced or misnested tag is an error, so a
// broken page fails the tests instead of giving them a wrong starting state.
function parseMarkup(html) {
  const root = { tag: "#document", attributes: {}, children: [] };
  const open = [root];
  const token = /<!--[\s\S]*?-->|<!doctype[^>]*>|<\/([a-z0-9]+)\s*>|<([a-z0-9]+)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]+))?)*)\s*(\/?)>/gi;
  let at = 0;
  for (const m of html.matchAll(token)) {
    const top = open[open.length - 1];
    if (m.index > at) top.children.push(decode(html.slice(at, m.index)));
    at = m.index + m[0].length;
    if (m[1]) {
      const tag = m[1].toLowerCase();
      if (top.tag !== tag) throw new Error("index.html: </" + tag + "> closes <" + top.tag + ">");
      open.pop();
    } else if (m[2]) {
      const node = { tag: m[2].toLowerCase(), attributes: parseAttributes(m[3]), children: [] };
      top.children.push(node);
      if (!VOID_TAGS.has(node.tag) && !m[4]) open.push(node);
    }
  }
  if (html.slice(at).trim() !== "") open[open.length - 1].children.push(decode(html.slice(at)));
  if (open.length !== 1) throw new Error("index.html: <" + open[open.length - 1].tag + "> is never closed");
  return root;
}

function readPage() {
  return parseMarkup(fs.readFileSync(PAGE_PATH, "utf8"));
}

module.exports = { parseMarkup, readPage, PAGE_PATH };
