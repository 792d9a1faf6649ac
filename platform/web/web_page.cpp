/*
 * Holds the browser's side of the web screen as one string: markup, style and a script that
 * handles two streams. Pictures come in through onmessage, are inflated when marked 'Z', and pass
 * to apply, which updates the shared size, indexes and colours before painting from them. Key
 * presses go out from the keydown listener as the text that parseKeyMessage reads. The record
 * letters and layouts in apply must match what ViewerPicture::update writes, and the modifier bits
 * must match KeyModifiers; a change on one side needs the same change on the other.
 */
#include "platform/web/web_page.h"

namespace vx::web {

// All text up to the closing delimiter is part of the page, C++ comments included. The script
// keeps colour indexes, so a 'C' record alone repaints everything, while 'R' records alone repaint
// only their rectangles. Inflating is asynchronous: without the drawn chain a short plain message
// could overtake an earlier compressed one. An error in the chain closes the socket, since later
// messages carry only differences. zoom rounds down: 640x400 in a 1500x900 window allows 2.25, so
// 2 is used. AltGr clears the Ctrl and Alt bits, so keyBytes sees a plain character.
const std::string_view kPage = R"PAGE(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Vorlix</title>
<style>
html,body{margin:0;height:100%;background:#000;overflow:hidden}
canvas{display:block;image-rendering:pixelated;image-rendering:crisp-edges;outline:none}
#state{position:fixed;top:0;right:0;padding:2px 8px;font:13px sans-serif;color:#ddd;background:#333}
</style></head>
<body><canvas id="screen" tabindex="0"></canvas><div id="state">connecting</div>
<script>
"use strict";
(() => {
  const canvas = document.getElementById("screen");
  const state = document.getElementById("state");
  const ctx = canvas.getContext("2d", {alpha: false});
  const colours = new Uint8Array(768);
  let width = 0, height = 0, indexes = new Uint8Array(0), image = null;
  const view = {frames: 0, keys: 0, open: false, closed: false, zoom: 1};
  window.vorlixScreen = view;

  function zoom() {
    if (!width || !height) return;
    const z = Math.max(1, Math.floor(Math.min(innerWidth / width, innerHeight / height)));
    canvas.style.width = width * z + "px";
    canvas.style.height = height * z + "px";
    view.zoom = z;
  }
  addEventListener("resize", zoom);

  function paint(x, y, w, h) {
    const d = image.data;
    for (let r = y; r < y + h; ++r)
      for (let i = r * width + x, p = i * 4, e = i + w; i < e; ++i, p += 4) {
        const c = indexes[i] * 3;
        d[p] = colours[c]; d[p + 1] = colours[c + 1]; d[p + 2] = colours[c + 2];
      }
  }

  function apply(buffer) {
    const b = new Uint8Array(buffer), v = new DataView(buffer);
    const rects = [];
    let all = false, at = 0;
    while (at < b.length) {
      const kind = b[at++];
      if (kind === 83) {  // S: a new size
        width = v.getUint16(at, true); height = v.getUint16(at + 2, true); at += 4;
        canvas.width = width; canvas.height = height;
        indexes = new Uint8Array(width * height);
        image = width && height ? ctx.createImageData(width, height) : null;
        if (image) image.data.fill(255);
        zoom();
        all = true;
      } else if (kind === 67) {  // C: the colours
        colours.set(b.subarray(at, at + 768)); at += 768;
        all = true;
      } else if (kind === 82) {  // R: a rectangle of indexes
        const x = v.getUint16(at, true), y = v.getUint16(at + 2, true);
        const w = v.getUint16(at + 4, true), h = v.getUint16(at + 6, true);
        at += 8;
        for (let r = 0; r < h; ++r)
          indexes.set(b.subarray(at + r * w, at + (r + 1) * w), (y + r) * width + x);
        at += w * h;
        rects.push([x, y, w, h]);
      } else {
        break;
      }
    }
    if (!image) return;
    if (all) {
      paint(0, 0, width, height);
      ctx.putImageData(image, 0, 0);
    } else {
      for (const [x, y, w, h] of rects) {
        paint(x, y, w, h);
        ctx.putImageData(image, 0, 0, x, y, w, h);
      }
    }
    ++view.frames;
  }

  const token = location.hash.slice(1);
  const ws = new WebSocket("ws://" + location.host + "/screen?t=" + encodeURIComponent(token));
  ws.binaryType = "arraybuffer";
  ws.onopen = () => { view.open = true; state.hidden = true; canvas.focus(); };
  // Compressed messages are read in the order they came, each after the one before.
  let drawn = Promise.resolve();
  const inflate = (data) => new Response(new Blob([data]).stream()
      .pipeThrough(new DecompressionStream("deflate-raw"))).arrayBuffer();
  ws.onmessage = (e) => {
    const compressed = new Uint8Array(e.data, 0, 1)[0] === 90;  // Z
    drawn = drawn.then(() => compressed ? inflate(e.data.slice(1)) : e.data).then(apply)
        .catch(() => ws.close());
  };
  ws.onclose = () => {
    view.closed = true;
    state.hidden = false;
    state.textContent = view.open ? "the server has ended"
        : "refused: open the address with its token as the server printed it";
  };

  const named = new Set(["Enter", "Backspace", "Tab", "Escape", "ArrowUp", "ArrowDown",
      "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "Insert", "Delete",
      "Pause", "Cancel", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11",
      "F12"]);
  addEventListener("keydown", (e) => {
    if (e.isComposing) return;
    const k = e.key;
    if (!named.has(k) && [...k].length !== 1) return;
    const altGr = e.getModifierState && e.getModifierState("AltGraph");
    const m = (e.shiftKey ? 1 : 0) | (e.ctrlKey && !altGr ? 2 : 0) | (e.altKey && !altGr ? 4 : 0);
    e.preventDefault();
    if (ws.readyState !== WebSocket.OPEN) return;
    ws.send(m + " " + k);
    ++view.keys;
  });
})();
</script></body></html>
)PAGE";

}  // namespace vx::web
