// Drives a headless Chromium for the web screen's tests and benchmark: one command a line on
// standard input, one JSON answer a line on standard output.
//   open URL        opens the page; answers once it is connected or refused
//   canvas          the canvas's pixels at zoom 1: width, height, rgba (base64), frames, zoom
//   frames          how many pictures the page has drawn
//   viewport W H    the browser window's size: answers the page's zoom and the canvas's size
//                   on the page
//   press KEY       a key press (puppeteer's key names: a, Enter, F10, ArrowUp)
//   down KEY / up KEY   a key held and let go (Control, Alt, Shift)
//   type TEXT       the characters typed one by one (those of a US keyboard)
//   char C          a key press that gives the character C (any character), as a keyboard
//                   of another layout sends it
//   echo N          times N key presses to their echo on the canvas (see below)
//   echopeer PORT N times N key presses to their echo by a plain WebSocket echo server at
//                   127.0.0.1:PORT, from its blank page, in the same way
//   quit
// The browser is VORLIX_CHROMIUM, else /usr/bin/chromium.
import puppeteer from "puppeteer-core";
import readline from "node:readline";

const executablePath = process.env.VORLIX_CHROMIUM || "/usr/bin/chromium";
let browser = null, page = null;

function answer(value) { process.stdout.write(JSON.stringify(value) + "\n"); }

async function open(url) {
  if (!browser)
    browser = await puppeteer.launch({
      executablePath,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
             "--force-color-profile=srgb", "--no-first-run", "--window-size=800,600"],
    });
  if (page) await page.close();
  page = await browser.newPage();
  await page.setViewport({width: 800, height: 600});
  const response = await page.goto(url, {waitUntil: "load"});
  await page.waitForFunction(() => window.vorlixScreen &&
      (window.vorlixScreen.frames > 0 || window.vorlixScreen.closed), {timeout: 20000})
      .catch(() => {});
  const state = await page.evaluate(() => window.vorlixScreen || null);
  return {status: response ? response.status() : 0, ...state};
}

async function canvas() {
  return await page.evaluate(() => {
    const c = document.getElementById("screen");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let s = "";
    for (let i = 0; i < d.length; i += 0x8000)
      s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
    return {width: c.width, height: c.height, rgba: btoa(s), frames: window.vorlixScreen.frames,
            zoom: window.vorlixScreen.zoom};
  });
}

// The keys of the timings come 50 ms apart, as a quick typist's do: the screen sends at most
// one picture per frame time, so keys closer together would wait for the next frame.
const pause = () => new Promise((resolve) => setTimeout(resolve, 50));

// The time from each key press to the canvas showing a change: the page counts the
// pictures it draws, and the board echoes each key.
async function echo(n) {
  const times = [];
  for (let i = 0; i < n; ++i) {
    await pause();
    const before = await page.evaluate(() => window.vorlixScreen.frames);
    const t0 = process.hrtime.bigint();
    await page.keyboard.press("x");
    await page.waitForFunction((b) => window.vorlixScreen.frames > b,
                               {polling: "raf", timeout: 10000}, before);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return {ms: times};
}

// The same for a plain WebSocket echo: each key press is sent, its echo counted.
async function echoPeer(port, n) {
  const peer = await browser.newPage();
  await peer.goto("http://127.0.0.1:" + port + "/");
  await peer.evaluate((p) => new Promise((resolve, reject) => {
    window.echoes = 0;
    const ws = new WebSocket("ws://127.0.0.1:" + p + "/");
    ws.onmessage = () => { ++window.echoes; };
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error("no connection to the echo server"));
    addEventListener("keydown", (e) => ws.send("0 " + e.key));
  }), port);
  const times = [];
  for (let i = 0; i < n; ++i) {
    await pause();
    const before = await peer.evaluate(() => window.echoes);
    const t0 = process.hrtime.bigint();
    await peer.keyboard.press("x");
    await peer.waitForFunction((b) => window.echoes > b, {polling: "raf", timeout: 10000}, before);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  await peer.close();
  return {ms: times};
}

const lines = readline.createInterface({input: process.stdin});
for await (const line of lines) {
  const space = line.indexOf(" ");
  const command = space < 0 ? line : line.slice(0, space);
  const arg = space < 0 ? "" : line.slice(space + 1);
  try {
    if (command === "open") answer(await open(arg));
    else if (command === "canvas") answer(await canvas());
    else if (command === "frames") answer({frames: await page.evaluate(() => window.vorlixScreen.frames)});
    else if (command === "viewport") {
      const [width, height] = arg.split(" ").map(Number);
      await page.setViewport({width, height});
      await page.waitForFunction((w) => innerWidth === w, {}, width);
      // The resize event comes in the page's next rendering step, before its animation frame
      // callbacks: after two frames the page has taken its new zoom.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      answer(await page.evaluate(() => {
        const r = document.getElementById("screen").getBoundingClientRect();
        return {zoom: window.vorlixScreen.zoom, width: r.width, height: r.height};
      }));
    }
    else if (command === "press") { await page.keyboard.press(arg); answer({}); }
    else if (command === "down") { await page.keyboard.down(arg); answer({}); }
    else if (command === "up") { await page.keyboard.up(arg); answer({}); }
    else if (command === "type") { await page.keyboard.type(arg, {delay: 5}); answer({}); }
    else if (command === "char") {
      const cdp = await page.createCDPSession();
      await cdp.send("Input.dispatchKeyEvent", {type: "keyDown", key: arg, text: arg});
      await cdp.send("Input.dispatchKeyEvent", {type: "keyUp", key: arg});
      await cdp.detach();
      answer({});
    }
    else if (command === "echo") answer(await echo(Number(arg)));
    else if (command === "echopeer") {
      const [port, n] = arg.split(" ").map(Number);
      answer(await echoPeer(port, n));
    }
    else if (command === "quit") break;
    else answer({error: "unknown command " + command});
  } catch (e) {
    answer({error: String(e && e.message || e)});
  }
}
if (browser) await browser.close();
