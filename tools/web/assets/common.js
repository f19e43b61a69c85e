"use strict";
// What the list and the console share: the WebSocket to duolin-web and the
// sound of the door's speaker.

function socketTo(path) {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const ws = new WebSocket(scheme + location.host + path);
  ws.binaryType = "arraybuffer";
  return ws;
}

// The PC speaker as a square wave, once the user has allowed sound (a tap
// or a key: browsers start no sound before one).
const Speaker = {
  ctx: null,
  osc: null,
  allow() {
    try {
      if (!this.ctx) this.ctx = new AudioContext();
      if (this.ctx.state === "suspended") this.ctx.resume();
    } catch (e) {
      this.ctx = null;
    }
  },
  tone(hz) {
    if (!this.ctx || this.ctx.state !== "running") return;
    if (this.osc) {
      this.osc.stop();
      this.osc = null;
    }
    if (hz > 0) {
      const gain = this.ctx.createGain();
      gain.gain.value = 0.08;
      gain.connect(this.ctx.destination);
      this.osc = this.ctx.createOscillator();
      this.osc.type = "square";
      this.osc.frequency.value = hz;
      this.osc.connect(gain);
      this.osc.start();
    }
  },
  ring() {
    // Two short tones, for a page that brings no tune of its own.
    if (!this.ctx || this.ctx.state !== "running") return;
    const t = this.ctx.currentTime;
    [[880, 0], [660, 0.18]].forEach(([hz, at]) => {
      const gain = this.ctx.createGain();
      gain.gain.value = 0.08;
      gain.connect(this.ctx.destination);
      const o = this.ctx.createOscillator();
      o.type = "square";
      o.frequency.value = hz;
      o.connect(gain);
      o.start(t + at);
      o.stop(t + at + 0.15);
    });
  },
};

function isTouch() {
  return navigator.maxTouchPoints > 0 || "ontouchstart" in window || matchMedia("(pointer: coarse)").matches;
}
