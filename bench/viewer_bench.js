// The viewer page's speed and memory on an A0 sheet at 400 dpi, in the same
// headless Chromium as its tests: opening and showing it fitted against the
// converter's decode of it to PBM, the time of a zoom or pan step's redraw,
// and the page's memory against the packed image; then the same sheet as an
// 8-bit grey scan (data type 2), its memory against its samples.
//
// usage: node bench/viewer_bench.js BUILD_DIR [REPEAT]
//   (after the default build and npm ci --prefix tests/viewer)
"use strict";
const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { launch, openPage, openThroughPicker, settle } = require("../tests/viewer/browser.js");

const build = path.resolve(process.argv[2] || "build/default");
const repeat = Number(process.argv[3] || 5);
const converter = path.join(build, "converter/cli/ingrrle");
const makeExample = path.join(build, "examples/make_example");
const pageFile = path.join(build, "viewer/viewer.html");
const WIDTH = 13248, HEIGHT = 18720;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function runOrDie(program, args) {
  const result = childProcess.spawnSync(program, args, { encoding: "utf8" });
  if (result.status !== 0) throw new Error(program + " " + args.join(" ") + ": " + result.stderr);
}

function timeConverter(a0, work) {
  const times = [];
  for (let i = 0; i < repeat; ++i) {
    const start = process.hrtime.bigint();
    runOrDie(converter, ["decode", "-q", a0, path.join(work, "bench.pbm")]);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return median(times);
}

// Resident memory of the page's renderer process, in bytes.
async function rendererResident(browser) {
  const session = await browser.target().createCDPSession();
  const { processInfo } = await session.send("SystemInfo.getProcessInfo");
  await session.detach();
  const renderers = processInfo.filter((p) => p.type === "renderer");
  let total = 0;
  for (const renderer of renderers) {
    const status = fs.readFileSync("/proc/" + renderer.id + "/status", "utf8");
    total += Number(/VmRSS:\s+(\d+)/.exec(status)[1]) * 1024;
  }
  return total;
}

async function stepTimes(page, keys) {
  const times = [];
  for (const key of keys) {
    await page.keyboard.press(key);
    await settle(page);
    times.push((await page.evaluate(() => window.ingrrleViewer.state().lastDrawMs)));
  }
  return times;
}

// An A0 grey scan at 400 dpi, uncompressed (data type 2): a gradient with
// a grain, written a band of rows at a time.
function writeGreyA0(file) {
  const header = Buffer.alloc(1024);
  header.writeUInt16LE(0x0908, 0);
  header.writeUInt16LE(header.length / 2 - 2, 2);
  header.writeUInt16LE(2, 4);
  header.writeUInt32LE(WIDTH, 184);
  header.writeUInt32LE(HEIGHT, 188);
  header[194] = 4;
  header[511] = 3;
  const fd = fs.openSync(file, "w");
  fs.writeSync(fd, header);
  const band = Buffer.alloc(WIDTH * 256);
  for (let y0 = 0; y0 < HEIGHT; y0 += 256) {
    const rows = Math.min(256, HEIGHT - y0);
    for (let r = 0; r < rows; ++r) {
      for (let x = 0; x < WIDTH; ++x) band[r * WIDTH + x] = ((x >> 6) + ((y0 + r) >> 6) + ((x * 7 + r * 13) & 15)) & 255;
    }
    fs.writeSync(fd, band, 0, rows * WIDTH);
  }
  fs.closeSync(fd);
}

async function measureGrey(browser, work) {
  const file = path.join(work, "a0-grey.cot");
  writeGreyA0(file);
  const { page } = await openPage(browser, pageFile);
  await settle(page);
  const emptyResident = await rendererResident(browser);
  const openTimes = [];
  for (let i = 0; i < repeat; ++i) {
    await openThroughPicker(page, file);
    openTimes.push((await page.evaluate(() => window.ingrrleViewer.state().openMs)));
  }
  await page.focus("#sheet");
  const steps = await stepTimes(page, ["+", "+", "+", "+", "+", "+", "+", "+", "+", "+", "-", "-", "-", "-", "-", "ArrowRight", "ArrowDown"]);
  const session = await page.createCDPSession();
  await session.send("HeapProfiler.collectGarbage");
  await session.detach();
  const wasmBytes = await page.evaluate(() => window.ingrrleViewer.memoryBytes());
  const need = await page.evaluate(() => window.ingrrleViewer.needBytes());
  const resident = await rendererResident(browser);
  const samples = WIDTH * HEIGHT;
  const mb = (n) => (n / 1048576).toFixed(1) + " MB";
  console.log("A0 grey scan (data type 2), %d x %d, samples %s; median of %d", WIDTH, HEIGHT, mb(samples), repeat);
  console.log("page: open and show fitted:     %s ms in the page", median(openTimes).toFixed(1));
  console.log("redraw of a zoom or pan step:   median %s ms, slowest %s ms (%d steps)",
              median(steps).toFixed(1), Math.max(...steps).toFixed(1), steps.length);
  console.log("page memory: judged %s, WebAssembly %s (%s times the samples), renderer resident %s over the empty page",
              mb(need), mb(wasmBytes), (wasmBytes / samples).toFixed(2), mb(resident - emptyResident));
  await page.close();
}

async function main() {
  const work = fs.mkdtempSync(path.join(build, "viewer-bench-"));
  try {
    const drawing = path.join(work, "drawing.rle"), pbm = path.join(work, "a0.pbm"), a0 = path.join(work, "a0-400dpi.rle");
    runOrDie(makeExample, ["drawing", drawing, String(WIDTH), String(HEIGHT)]);
    runOrDie(converter, ["decode", "-q", drawing, pbm]);
    runOrDie(converter, ["encode", "-q", "--dpi", "400", pbm, a0]);
    const packed = Math.ceil(WIDTH / 8) * HEIGHT;
    const converterMs = timeConverter(a0, work);

    const browser = await launch(work);
    try {
      const { page } = await openPage(browser, pageFile);
      await settle(page);
      const emptyResident = await rendererResident(browser);
      const openTimes = [], wallTimes = [];
      for (let i = 0; i < repeat; ++i) {
        const start = Date.now();
        await openThroughPicker(page, a0);
        wallTimes.push(Date.now() - start);
        openTimes.push((await page.evaluate(() => window.ingrrleViewer.state().openMs)));
      }
      await page.focus("#sheet");
      const fitted = await stepTimes(page, ["ArrowRight", "ArrowLeft", "ArrowDown", "ArrowUp"]);
      const zooms = await stepTimes(page, ["+", "+", "+", "+", "+", "+", "+", "+", "+", "+", "+", "+", "+", "+",
                                           "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"]);
      await page.keyboard.press("1");
      await settle(page);
      const actual = await stepTimes(page, ["ArrowRight", "ArrowDown", "ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown"]);
      const state = await page.evaluate(() => window.ingrrleViewer.state());
      // What stays once the garbage of the opens is collected.
      const session = await page.createCDPSession();
      await session.send("HeapProfiler.collectGarbage");
      await session.detach();
      const wasmBytes = await page.evaluate(() => window.ingrrleViewer.memoryBytes());
      const metrics = await page.metrics();
      const resident = await rendererResident(browser);
      const steps = [...fitted, ...zooms, ...actual];
      const mb = (n) => (n / 1048576).toFixed(1) + " MB";
      console.log("A0 at 400 dpi, %d x %d, file %s, packed image %s; frame %d x %d; median of %d",
                  WIDTH, HEIGHT, mb(fs.statSync(a0).size), mb(packed), state.frameWidth, state.frameHeight, repeat);
      console.log("converter decode to PBM:        %s ms", converterMs.toFixed(1));
      console.log("page: open and show fitted:     %s ms in the page (%s ms as driven), %s times the converter",
                  median(openTimes).toFixed(1), median(wallTimes).toFixed(1), (median(openTimes) / converterMs).toFixed(2));
      console.log("redraw of a zoom or pan step:   median %s ms, slowest %s ms (%d steps from fitted to 1:1 and back)",
                  median(steps).toFixed(1), Math.max(...steps).toFixed(1), steps.length);
      console.log("page memory: WebAssembly %s (%s times the packed image), JS heap %s, renderer resident %s (%s over the empty page, %s times the packed image)",
                  mb(wasmBytes), (wasmBytes / packed).toFixed(2), mb(metrics.JSHeapUsedSize), mb(resident),
                  mb(resident - emptyResident), ((resident - emptyResident) / packed).toFixed(2));
      await page.close();
      await measureGrey(browser, work);
    } finally {
      await browser.close();
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
