"use strict";
// The node list: every running node's caller and activity, live; a node
// that pages is marked, rings, and raises a notification; Enter opens it.

let nodes = [];
const paging = new Set();  // nodes known to page, so each page is told once
let heard = false;           // a door's tone came: its own tune plays

function pagingNode() {
  // The node that has paged longest, as the console's list picks it.
  let best = null;
  for (const n of nodes) if (n.paging && (!best || n.paged_since < best.paged_since)) best = n;
  return best;
}

function since(t) {
  if (!t) return "-";
  const d = new Date(t * 1000);
  const p = (v) => String(v).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

function notify(n) {
  if (!("Notification" in window) || Notification.permission !== "granted") return;
  try {
    const note = new Notification(`Node ${n.node} pages`, {
      body: `${n.caller} is paging you`,
      tag: `duolin-node-${n.node}`,
      requireInteraction: true,
    });
    note.onclick = () => {
      window.focus();
      location.href = `/node/${n.node}`;
    };
  } catch (e) {
    // A browser that shows notifications only from a service worker: the
    // page's mark and sound still tell.
  }
}

function show(msg) {
  nodes = msg.nodes;
  const state = document.getElementById("state");
  const table = document.getElementById("nodes");
  const body = table.querySelector("tbody");
  body.textContent = "";
  if (nodes.length === 0) {
    state.textContent = (msg.trouble ? msg.trouble + ". " : "") + "No running nodes; waiting for one to start.";
    table.hidden = true;
  } else {
    state.textContent = `Nodes in ${msg.dir}`;
    table.hidden = false;
  }
  const now = new Set();
  for (const n of nodes) {
    const tr = document.createElement("tr");
    tr.dataset.node = n.node;
    if (n.paging) tr.className = "paging";
    const cells = [n.node, n.caller, n.activity, since(n.since), n.paging ? `PAGING ${n.left} s left` : ""];
    if (n.trouble) cells.splice(1, 4, n.trouble, "", "", "");
    cells.forEach((v, i) => {
      const td = document.createElement("td");
      if (i === 0) {
        const a = document.createElement("a");
        a.href = `/node/${n.node}`;
        a.textContent = `Node ${v}`;
        td.appendChild(a);
      } else {
        td.textContent = v;
      }
      tr.appendChild(td);
    });
    body.appendChild(tr);
    if (n.paging) {
      now.add(n.node);
      if (!paging.has(n.node)) {
        notify(n);
        if (!heard) Speaker.ring();
      }
    }
  }
  paging.clear();
  now.forEach((n) => paging.add(n));
  const p = pagingNode();
  const banner = document.getElementById("banner");
  banner.hidden = !p;
  if (p) banner.textContent = `>>> Node ${p.node} pages: ${p.caller}, ${p.left} s left. Enter answers. <<<`;
  document.title = p ? `Node ${p.node} pages — DUOLIN` : "DUOLIN nodes";
}

function open(node) {
  location.href = `/node/${node}`;
}

function connect() {
  const ws = socketTo("/ws/list");
  ws.onmessage = (ev) => {
    if (typeof ev.data !== "string") return;
    const msg = JSON.parse(ev.data);
    if (msg.t === "nodes") show(msg);
    if (msg.t === "tone") {
      heard = true;
      Speaker.tone(msg.hz);
    }
  };
  ws.onclose = () => {
    Speaker.tone(0);
    document.getElementById("state").textContent = "duolin-web does not answer; trying again…";
    setTimeout(connect, 2000);
  };
}

document.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === "Enter") {
    const p = pagingNode();
    if (p) open(p.node);
    else if (nodes.length === 1) open(nodes[0].node);
    else return;
    e.preventDefault();
  } else if (/^[1-9]$/.test(e.key) && nodes.some((n) => n.node === Number(e.key))) {
    open(Number(e.key));
    e.preventDefault();
  }
});

document.getElementById("allow").addEventListener("click", () => {
  Speaker.allow();
  if ("Notification" in window && Notification.permission === "default") Notification.requestPermission();
});
document.addEventListener("pointerdown", () => Speaker.allow(), { once: true });
connect();
