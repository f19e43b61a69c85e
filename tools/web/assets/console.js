"use strict";
// A node's console: the door's screen drawn cell for cell from its screen
// diffs, the console line below it, and the sysop's keys sent back as the
// bytes an xterm would send (duolin-web reads them with duolin-console's
// own key table).

const node = Number(location.pathname.split("/").pop());
const MSG_KEYS = 1, MSG_TAKE = 2, MSG_LOCK = 3, MSG_SHELL = 4;
const SCREEN = 4, SHELL_OUTPUT = 23;

const state = { rows: 25, caller: "", typing: false, locks: 0, paging: false, left: 0, ended: false, shell: false };
let cells = [];  // rows * 80 spans
let chars = [], attrs = [];
let cursor = { col: 1, row: 1, visible: true };
let ws = null;

const screenEl = document.getElementById("screen");
const lineEl = document.getElementById("line");
const noteEl = document.getElementById("note");
const shellEl = document.getElementById("shell");
document.getElementById("title").textContent = `Node ${node}`;
document.title = `Node ${node} — DUOLIN`;

function build(rows) {
  state.rows = rows;
  screenEl.textContent = "";
  cells = [];
  chars = new Array(rows * 80).fill(32);
  attrs = new Array(rows * 80).fill(7);
  for (let r = 0; r < rows; ++r) {
    const row = document.createElement("div");
    row.className = "row";
    for (let c = 0; c < 80; ++c) {
      const s = document.createElement("span");
      s.className = "f7 b0";
      s.textContent = " ";
      row.appendChild(s);
      cells.push(s);
    }
    screenEl.appendChild(row);
  }
}

function put(i, ch, attr) {
  if (chars[i] === ch && attrs[i] === attr) return;
  chars[i] = ch;
  attrs[i] = attr;
  cells[i].textContent = String.fromCodePoint(CP437[ch]);
  cells[i].className = `f${attr & 15} b${(attr >> 4) & 7}` + (attr & 0x80 ? " k" : "");
}

function placeCursor(col, row, visible) {
  const old = (cursor.row - 1) * 80 + cursor.col - 1;
  if (cells[old]) cells[old].classList.remove("cursor");
  cursor = { col, row, visible };
  const at = (row - 1) * 80 + col - 1;
  if (visible && cells[at]) cells[at].classList.add("cursor");
}

// The door's screen diff: flags, cursor column, row, visible, bells, runs.
function applyScreen(b) {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (b.length < 7) return;
  if (b[0] & 1) for (let i = 0; i < cells.length; ++i) put(i, 32, 7);
  const runs = v.getUint16(5, true);
  let off = 7;
  for (let r = 0; r < runs && off + 4 <= b.length; ++r) {
    const first = v.getUint16(off, true), count = v.getUint16(off + 2, true);
    off += 4;
    for (let k = 0; k < count && off + 2 <= b.length; ++k, off += 2) put(first + k, b[off], b[off + 1]);
  }
  placeCursor(b[1], b[2], b[3] !== 0);
  if (b[4] > 0) Speaker.ring();
}

// The shell's text as a terminal without a screen shows it: lines, the
// last one written where the cursor is (carriage return and backspace move
// it, what follows overwrites); its terminal codes are left out. The
// shell's output comes in pieces cut anywhere: a character or a code cut
// at a piece's end waits for its rest.
const shellView = {
  done: document.createTextNode(""),  // the lines above the cursor's, each with its newline
  open: document.createTextNode(""),  // the cursor's line
  line: "",
  col: 0,
  held: "",  // a code begun at the last piece's end
  decoder: new TextDecoder(),
  clear() {
    this.done.data = this.open.data = this.line = this.held = "";
    this.col = 0;
    this.decoder = new TextDecoder();
  },
  write(bytes) {
    let text = this.held + this.decoder.decode(bytes, { stream: true });
    text = text.replace(/\x1b\[[0-?]*[ -\/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[^[\]]/g, "");
    const cut = text.search(/\x1b(?:\[[0-?]*[ -\/]*|\][^\x07\x1b]*)?$/);
    this.held = cut >= 0 && text.length - cut < 256 ? text.slice(cut) : "";
    if (cut >= 0) text = text.slice(0, cut);
    for (const ch of text) {
      if (ch === "\n") {
        this.done.appendData(this.line.replace(/ +$/, "") + "\n");
        this.line = "";
        this.col = 0;
      } else if (ch === "\r") {
        this.col = 0;
      } else if (ch === "\b") {
        this.col = Math.max(0, this.col - 1);
      } else if (ch === "\t") {
        this.col = (Math.floor(this.col / 8) + 1) * 8;
      } else if (ch >= " " && ch !== "\x7f") {
        this.line = this.line.slice(0, this.col).padEnd(this.col) + ch + this.line.slice(this.col + 1);
        this.col += 1;
      }
    }
    const keep = 20000;
    if (this.done.length > keep) this.done.deleteData(0, this.done.data.indexOf("\n", this.done.length - keep) + 1);
    if (this.line.length > keep) {
      this.col = Math.max(0, this.col - (this.line.length - keep));
      this.line = this.line.slice(-keep);
    }
    // Blanks at the line's end show only as far as the cursor.
    this.open.data = this.line.slice(0, Math.max(this.col, this.line.replace(/ +$/, "").length));
    shellEl.scrollTop = shellEl.scrollHeight;
  },
};
shellEl.append(shellView.done, shellView.open);

function locksText(f) {
  const on = (bit) => (f & bit ? "on" : "off");
  return `Scroll:${on(0x10)} Num:${on(0x20)} Caps:${on(0x40)}`;
}

function drawLine() {
  let text;
  if (state.ended) {
    text = ` ${state.endText}`;
  } else if (state.paging) {
    text = ` Node ${node} PAGES | ${state.left} s left | ${state.typing ? "Enter answers" : "Type here, then Enter answers"} | ${state.caller}`;
  } else {
    text = ` Node ${node} | ${state.caller} | ${state.typing ? "typing" : "watching"} | ${locksText(state.locks)}`;
  }
  lineEl.textContent = text;
  lineEl.classList.toggle("paging", state.paging && !state.ended);
  document.getElementById("take").hidden = state.typing || state.ended;
  document.querySelectorAll("[data-lock]").forEach((b) => b.classList.toggle("on", (state.locks & Number(b.dataset.lock)) !== 0));
}

function note(text) {
  noteEl.textContent = text;
  noteEl.hidden = !text;
}

function send(type, bytes) {
  if (!ws || ws.readyState !== WebSocket.OPEN) return;
  const b = new Uint8Array(1 + bytes.length);
  b[0] = type;
  b.set(bytes, 1);
  ws.send(b);
}
const utf8 = new TextEncoder();
// duolin-web drops a browser whose message is above 1 KiB; a long text (a
// clip the phone's keyboard puts in at once) goes in pieces, each whole
// characters (a key's bytes are never cut: the server reads a message as
// whole keys).
const MAX_MESSAGE = 1024;
function sendKeys(seq) {
  const type = state.shell ? MSG_SHELL : MSG_KEYS;
  let piece = "", size = 0;
  for (const ch of seq) {
    const n = utf8.encode(ch).length;
    if (size + n > MAX_MESSAGE - 1) {
      send(type, utf8.encode(piece));
      piece = "";
      size = 0;
    }
    piece += ch;
    size += n;
  }
  if (piece) send(type, utf8.encode(piece));
}

// A key event as the bytes xterm sends for it: the F-keys and the cursor
// block with their modifier parameter, Alt as ESC before the key, Ctrl
// letters as control bytes.
const SS3 = { F1: "P", F2: "Q", F3: "R", F4: "S" };
const TILDE = { Insert: 2, Delete: 3, PageUp: 5, PageDown: 6, F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24 };
const CSI = { ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F" };
function keyBytes(e) {
  const altGr = e.getModifierState && e.getModifierState("AltGraph");
  const alt = e.altKey && !altGr, ctrl = e.ctrlKey && !altGr, shift = e.shiftKey;
  const mod = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
  const ESC = "\x1b";
  if (e.key in SS3) return mod === 1 ? ESC + "O" + SS3[e.key] : `${ESC}[1;${mod}${SS3[e.key]}`;
  if (e.key in TILDE) return mod === 1 ? `${ESC}[${TILDE[e.key]}~` : `${ESC}[${TILDE[e.key]};${mod}~`;
  if (e.key in CSI) return mod === 1 ? ESC + "[" + CSI[e.key] : `${ESC}[1;${mod}${CSI[e.key]}`;
  const pre = alt ? ESC : "";
  switch (e.key) {
    case "Enter": return pre + "\r";
    case "Escape": return pre + ESC;
    case "Backspace": return pre + (ctrl ? "\x08" : "\x7f");
    case "Tab": return shift ? ESC + "[Z" : pre + "\t";
  }
  if ([...e.key].length !== 1) return null;  // Shift, Control, dead keys and the like
  let ch = e.key;
  // Alt and Ctrl go by the key's place, not by what a layout's Option key makes.
  const m = /^Key([A-Z])$/.exec(e.code || "");
  if ((alt || ctrl) && m) ch = shift ? m[1] : m[1].toLowerCase();
  const d = /^Digit([0-9])$/.exec(e.code || "");
  if (alt && d && !shift) ch = d[1];
  if (ctrl) {
    const c = ch.toUpperCase().charCodeAt(0);
    if (c >= 0x40 && c <= 0x5f) ch = String.fromCharCode(c & 0x1f);
    else if (ch === " ") ch = "\x00";
    else return null;
  }
  return pre + ch;
}

document.addEventListener("keydown", (e) => {
  if (e.target && e.target.id === "typing") return;  // the soft keyboard's field
  if (e.metaKey) return;
  const seq = keyBytes(e);
  if (seq === null) return;
  e.preventDefault();
  Speaker.allow();
  sendKeys(seq);
});

// The on-screen keys: a tap sends the key, and the screen keeps the focus
// (on a desktop; a phone's soft keyboard stays where the user put it).
document.querySelectorAll("#touchkeys [data-seq]").forEach((b) => {
  b.addEventListener("pointerdown", (e) => e.preventDefault());
  b.addEventListener("click", (e) => {
    e.preventDefault();
    Speaker.allow();
    sendKeys(b.dataset.seq);
    if (!isTouch()) screenEl.focus();
  });
});
// The soft keyboard's text goes as it is typed; Enter and Backspace too.
const typing = document.getElementById("typing");
typing.addEventListener("input", (e) => {
  if (e.inputType === "deleteContentBackward") sendKeys("\x7f");
  else if (e.data) sendKeys(e.data);
  typing.value = "";
});
typing.addEventListener("keydown", (e) => {
  if (e.key === "Enter") { sendKeys("\r"); e.preventDefault(); }
  else if (e.key === "Backspace" && typing.value === "") { sendKeys("\x7f"); e.preventDefault(); }
});
document.querySelectorAll("[data-lock]").forEach((b) =>
  b.addEventListener("click", () => {
    send(MSG_LOCK, [Number(b.dataset.lock)]);
    screenEl.focus();
  }));
document.getElementById("take").addEventListener("click", () => {
  send(MSG_TAKE, []);
  screenEl.focus();
});

function onMessage(ev) {
  if (typeof ev.data !== "string") {
    const b = new Uint8Array(ev.data);
    if (b[0] === SCREEN) applyScreen(b.subarray(1));
    else if (b[0] === SHELL_OUTPUT) shellView.write(b.subarray(1));
    return;
  }
  const m = JSON.parse(ev.data);
  switch (m.t) {
    case "welcome": build(m.rows); break;
    case "info": state.caller = m.caller; break;
    case "locks": state.locks = m.flags; break;
    case "keyboard": state.typing = m.typing; break;
    case "page": state.paging = m.paging; state.left = m.left; break;
    case "tone": Speaker.tone(m.hz); break;
    case "note": note(m.text); break;
    case "shell":
      state.shell = m.on;
      shellEl.hidden = !m.on;
      if (m.on) shellView.clear();
      note(m.on ? "The sysop's shell: type to it; exit ends it." : "");
      break;
    case "end":
      state.ended = true;
      state.endText = m.text;
      Speaker.tone(0);
      break;
  }
  drawLine();
}

build(25);
drawLine();
ws = socketTo(`/ws/node/${node}`);
ws.onmessage = onMessage;
ws.onclose = () => {
  Speaker.tone(0);
  if (!state.ended) {
    state.ended = true;
    state.endText = "duolin-web closed the connection.";
    drawLine();
  }
};
if (isTouch()) document.body.classList.add("touch");
screenEl.focus();
