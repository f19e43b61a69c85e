// The browser end of duolin-web's end-to-end tests and bench: Debian's
// chromium driven through playwright-core. One command a line on standard
// input (JSON); one answer a line on standard output: "OK <base64 of the
// value's JSON>" or "ERR <message>". Every wait has its own bound.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import readline from "node:readline";

function chromiumPath() {
  if (process.env.DUOLIN_CHROMIUM) return process.env.DUOLIN_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch (e) {
      // not this one
    }
  }
  throw new Error("no chromium on PATH (Debian's package chromium)");
}

let browser = null;
const contexts = [];
let page = null;  // the current page
const pages = [];

// Notifications the pages raise are recorded as well as shown.
const recordNotifications = () => {
  window.__notified = [];
  const Real = window.Notification;
  if (!Real) return;
  const Recorded = function (title, options) {
    window.__notified.push({ title, body: (options && options.body) || "" });
    return new Real(title, options);
  };
  Recorded.prototype = Real.prototype;
  Object.defineProperty(Recorded, "permission", { get: () => Real.permission });
  Recorded.requestPermission = (...a) => Real.requestPermission(...a);
  window.Notification = Recorded;
};

async function run(cmd) {
  const timeout = cmd.timeout || 20000;
  switch (cmd.op) {
    case "launch": {
      if (!browser) {
        browser = await chromium.launch({
          executablePath: chromiumPath(),
          headless: true,
          args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
        });
      }
      const opts = cmd.mobile
        ? { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 3 }
        : { viewport: { width: 1280, height: 900 } };
      const ctx = await browser.newContext(opts);
      await ctx.addInitScript(recordNotifications);
      if (cmd.origin) await ctx.grantPermissions(["notifications"], { origin: cmd.origin });
      contexts.push(ctx);
      page = await ctx.newPage();
      pages.push(page);
      return pages.length - 1;
    }
    case "use": page = pages[cmd.page]; return cmd.page;
    case "goto": await page.goto(cmd.url, { timeout }); return page.url();
    case "url": return page.url();
    case "wait": {
      // Until the selector's text has the wanted text in it.
      await page.waitForFunction(
        ([sel, text]) => { const e = document.querySelector(sel); return e && e.textContent.includes(text); },
        [cmd.selector, cmd.text], { timeout, polling: 20 });
      return true;
    }
    case "waitUrl": await page.waitForURL((u) => u.toString().includes(cmd.text), { timeout }); return page.url();
    case "text": return page.evaluate((sel) => { const e = document.querySelector(sel); return e ? e.textContent : null; }, cmd.selector);
    case "rows": return page.evaluate(() => [...document.querySelectorAll("#screen .row")].map((r) => r.textContent));
    case "cell": return page.evaluate(([r, c]) => {
      const s = document.querySelectorAll("#screen .row")[r - 1].children[c - 1];
      return { text: s.textContent, cls: s.className };
    }, [cmd.row, cmd.col]);
    case "press": await page.keyboard.press(cmd.key); return true;
    case "type": await page.keyboard.type(cmd.text); return true;
    // Text put in at once, as a phone's keyboard puts a word or a pasted clip.
    case "insertText": await page.keyboard.insertText(cmd.text); return true;
    case "tap": await page.tap(cmd.selector, { timeout }); return true;
    case "click": await page.click(cmd.selector, { timeout }); return true;
    case "visible": return page.isVisible(cmd.selector);
    case "focused": return page.evaluate(() => (document.activeElement ? document.activeElement.id : ""));
    case "notifications": return page.evaluate(() => window.__notified || []);
    case "eval": return page.evaluate(cmd.js);
    case "screenshot": await page.screenshot({ path: cmd.path }); return cmd.path;
    case "close": if (browser) await browser.close(); browser = null; return true;
    default: throw new Error("unknown command " + cmd.op);
  }
}

const rl = readline.createInterface({ input: process.stdin });
let queue = Promise.resolve();
rl.on("line", (line) => {
  queue = queue.then(async () => {
    let out;
    try {
      const value = await run(JSON.parse(line));
      out = "OK " + Buffer.from(JSON.stringify(value === undefined ? null : value)).toString("base64");
    } catch (e) {
      out = "ERR " + String(e && e.message ? e.message : e).replace(/\s+/g, " ");
    }
    process.stdout.write(out + "\n");
  });
});
rl.on("close", () => { queue.then(async () => { if (browser) await browser.close(); process.exit(0); }); });
