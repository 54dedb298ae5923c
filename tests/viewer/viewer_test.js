// The viewer page in a real browser, opened from disk: the samples and
// drawings made by the project's tools decode exactly, the views show the
// right pixels where they are, grey, colour and grid files show their
// colours and the values under the pointer, refused files give the converter's reasons
// in the drawing's place and keep the drawing shown before, the saved PNG
// holds the drawing, and the page passes an accessibility check and works
// from the keyboard. Without the samples only the cases that read them are
// skipped, each saying so.
//
// usage: node viewer_test.js VIEWER.html SAMPLES_DIR INGRRLE MAKE_EXAMPLE MAKE_HOSTILE_INPUTS SCRATCH OUTPUTS
"use strict";
const childProcess = require("child_process");
const fs = require("fs");
const path = require("path");
const { findBrowser, launch, openPage, openThroughPicker, settle } = require("./browser.js");

const SKIP = 77;
const [pageFile, samplesDir, converter, makeExample, makeHostile, scratch, outputs] =
  process.argv.slice(2).map((a) => path.resolve(a));

let failures = 0;
function check(name, ok, detail) {
  console.log((ok ? "ok     " : "FAILED ") + name + (ok || detail === undefined ? "" : ": " + detail));
  if (!ok) ++failures;
}

// A case that reads the samples, where they are missing.
function skipped(name) {
  console.log("skipped " + name + ": the sample files are not in " + samplesDir);
}

function run(program, args, options) {
  return childProcess.spawnSync(program, args, { encoding: "utf8", ...options });
}

// --- expected pixels -------------------------------------------------------

function parsePbm(bytes) {
  let at = 0;
  const fields = [];
  while (fields.length < 3) {
    while (/\s/.test(String.fromCharCode(bytes[at]))) ++at;
    if (bytes[at] === 0x23) { while (bytes[at] !== 0x0A) ++at; continue; }
    let field = "";
    while (!/\s/.test(String.fromCharCode(bytes[at]))) field += String.fromCharCode(bytes[at++]);
    fields.push(field);
  }
  if (fields[0] !== "P4") throw new Error("not a binary PBM");
  const width = Number(fields[1]), height = Number(fields[2]);
  const stride = Math.ceil(width / 8);
  return { width, height, stride, bits: bytes.subarray(at + 1, at + 1 + stride * height) };
}

function expectedBit(image, x, y) {
  return (image.bits[y * image.stride + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// --- the page --------------------------------------------------------------

async function state(page) {
  return page.evaluate(() => window.ingrrleViewer.state());
}

async function bitmapEquals(page, image) {
  const got = Buffer.from(await page.evaluate(() => {
    const bits = window.ingrrleViewer.bitmap();
    let text = "";
    for (let i = 0; i < bits.length; i += 0x8000) text += String.fromCharCode(...bits.subarray(i, i + 0x8000));
    return btoa(text);
  }), "base64");
  return Buffer.compare(got, Buffer.from(image.bits)) === 0;
}

// The frame as one byte a pixel: 1 black, 0 white, 2 anything else.
async function frameShades(page) {
  const encoded = await page.evaluate(() => {
    const canvas = document.getElementById("sheet");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const shades = new Uint8Array(data.length / 4);
    for (let i = 0; i < shades.length; ++i) {
      const r = data[4 * i], g = data[4 * i + 1], b = data[4 * i + 2];
      shades[i] = r === 0 && g === 0 && b === 0 ? 1 : r === 255 && g === 255 && b === 255 ? 0 : 2;
    }
    let text = "";
    for (let i = 0; i < shades.length; i += 0x8000) text += String.fromCharCode(...shades.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(encoded, "base64");
}

// At 1:1 and closer each frame pixel shows the drawing pixel under its
// centre: counts the frame pixels that show anything else.
async function wrongPixels(page, image, inverted) {
  const view = await state(page);
  const shades = await frameShades(page);
  let wrong = 0, sheet = 0;
  for (let j = 0; j < view.frameHeight; ++j) {
    const y = Math.floor(view.originY + (j + 0.5) / view.scale);
    for (let i = 0; i < view.frameWidth; ++i) {
      const x = Math.floor(view.originX + (i + 0.5) / view.scale);
      const shade = shades[j * view.frameWidth + i];
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
        if (shade !== 2) ++wrong;
        continue;
      }
      ++sheet;
      if (shade !== (expectedBit(image, x, y) ^ (inverted ? 1 : 0))) ++wrong;
    }
  }
  return { wrong, sheet };
}

// The frame's grey levels (its red channel), one byte a pixel.
async function frameGreys(page) {
  const encoded = await page.evaluate(() => {
    const canvas = document.getElementById("sheet");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const greys = new Uint8Array(data.length / 4);
    for (let i = 0; i < greys.length; ++i) greys[i] = data[4 * i];
    let text = "";
    for (let i = 0; i < greys.length; i += 0x8000) text += String.fromCharCode(...greys.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(encoded, "base64");
}

async function canvasBox(page) {
  return page.evaluate(() => {
    const box = document.getElementById("sheet").getBoundingClientRect();
    return { left: box.left, top: box.top, width: box.width, height: box.height };
  });
}

function pointUnder(view, x, y) {
  return { x: view.originX + x / view.scale, y: view.originY + y / view.scale };
}

function near(a, b) {
  return Math.abs(a.x - b.x) < 1e-6 * Math.max(1, Math.abs(a.x)) && Math.abs(a.y - b.y) < 1e-6 * Math.max(1, Math.abs(a.y));
}

async function pressOn(page, selector, key) {
  await page.focus(selector);
  await page.keyboard.press(key);
  await settle(page);
}

// --- drop ----------------------------------------------------------------------

async function dropFile(page, file) {
  const before = (await state(page)).attempts;
  const encoded = fs.readFileSync(file).toString("base64");
  await page.evaluate((name, data) => {
    const raw = atob(data);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    const target = document.getElementById("sheet");
    for (const type of ["dragenter", "dragover", "drop"]) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, path.basename(file), encoded);
  await page.waitForFunction((was) => window.ingrrleViewer.state().attempts > was, { timeout: 60000 }, before);
  await settle(page);
}

// --- the checks ------------------------------------------------------------

async function checkSamples(page, samples) {
  const expected = parsePbm(fs.readFileSync(path.join(samples, "frmt09.expected.pbm")));
  await openThroughPicker(page, path.join(samples, "frmt09.cot"));
  let view = await state(page);
  check("sample opened through the file picker", view.open && view.width === 189 && view.height === 135,
        JSON.stringify(view));
  check("sample decodes exactly", await bitmapEquals(page, expected));
  const facts = await page.evaluate(() => [...document.querySelectorAll("#facts dd")].map((dd) => dd.textContent));
  // The orientation as the converter's info names it.
  const info = run(converter, ["info", path.join(samples, "frmt09.cot")]).stdout;
  const orientation = (/orientation (\d+ \([^)]*\))/.exec(info) || [])[1];
  check("sample's facts shown", facts[0] === "frmt09.cot" && /19266 bytes/.test(facts[1]) && facts[2] === "189 pixels" &&
        facts[3] === "135 pixels" && orientation !== undefined && facts[5] === orientation && facts[6] === "yes" &&
        /none/.test(facts[7]), JSON.stringify({ facts, orientation }));
  check("sample fitted to the window", Math.abs(view.scale - Math.min(view.frameWidth / 189, view.frameHeight / 135)) < 1e-9,
        JSON.stringify(view));
  check("the open drawing is what the window shows at its centre", await page.evaluate(() => {
    const box = document.getElementById("sheet").getBoundingClientRect();
    return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2).id === "sheet";
  }));
  await page.screenshot({ path: path.join(outputs, "viewer-sample-fitted.png") });
  await pressOn(page, "#actual", "Enter");
  view = await state(page);
  const actual = await wrongPixels(page, expected, false);
  check("sample at 1:1 shows exactly its pixels", view.scale === 1 && actual.wrong === 0 && actual.sheet === 189 * 135,
        JSON.stringify(actual));

  await pressOn(page, "#fit", "Enter");
  view = await state(page);
  check("the Fit button fits the sheet again", Math.abs(view.scale - Math.min(view.frameWidth / 189, view.frameHeight / 135)) < 1e-9,
        JSON.stringify(view));

  await openThroughPicker(page, path.join(samples, "frmt24.cit"));
  view = await state(page);
  check("Group 4 sample opened", view.open && view.width === 189 && view.height === 135, JSON.stringify(view));
  check("Group 4 sample decodes exactly", await bitmapEquals(page, expected));

  await dropFile(page, path.join(samples, "frmt09t.cot"));
  view = await state(page);
  check("tiled sample opened by dropping it", view.open && view.width === 189 && view.height === 135);
  check("tiled sample decodes exactly", await bitmapEquals(page, expected));
  const tiling = await page.evaluate(() => document.getElementById("factTiling").textContent);
  check("tiled sample's tiling shown", tiling === "2 × 2 tiles of 128 pixels", tiling);
  return expected;
}

// Files the converter refuses, made from a strip file (`strip`, its cases
// named after `prefix`) and, where given, the samples: the page shows the
// converter's own reason.
function stripCases(strip, prefix) {
  const headerLength = strip.readUInt16LE(2) * 2 + 4;
  const edited = (edit) => { const copy = Buffer.from(strip); edit(copy); return copy; };
  return {
    [prefix + "short-header.rle"]: strip.subarray(0, 300),
    [prefix + "type27.rle"]: edited((b) => b.writeUInt16LE(27, 4)),
    [prefix + "reserved.rle"]: edited((b) => b.writeUInt16LE(1, 6)),
    [prefix + "too-tall.rle"]: edited((b) => b.writeUInt32LE(100000, 188)),
    [prefix + "cut-short.rle"]: strip.subarray(0, headerLength + Math.floor((strip.length - headerLength) * 0.7)),
    [prefix + "long-run.rle"]: edited((b) => b.writeUInt16LE(0xFFFF, headerLength + 8))
  };
}

function sampleCases(samples) {
  const tiled = fs.readFileSync(path.join(samples, "frmt09t.cot"));
  const tiledHeader = tiled.readUInt16LE(2) * 2 + 4;
  const firstTile = tiledHeader + tiled.readUInt32LE(tiledHeader + 128);
  const edited = (edit) => { const copy = Buffer.from(tiled); edit(copy); return copy; };
  return {
    ...stripCases(fs.readFileSync(path.join(samples, "frmt09.cot")), ""),
    "tile-size-0.rle": edited((b) => b.writeUInt32LE(0, tiledHeader + 120)),
    "broken-tile.rle": edited((b) => b.fill(0xFF, firstTile + 8, firstTile + 24))
  };
}

function damagedFiles(cases, folder) {
  fs.mkdirSync(folder, { recursive: true });
  return Object.entries(cases).map(([name, bytes]) => {
    fs.writeFileSync(path.join(folder, name), bytes);
    // (To TIFF, which holds every kind of pixel: the reason is the data's.)
    const result = run(converter, ["decode", name, name + ".tif"], { cwd: folder });
    const line = result.stderr.split("\n").find((l) => l.startsWith(name + ": ")) || "";
    return { name, file: path.join(folder, name), converterStatus: result.status, reason: line };
  });
}

// What the page shows of a refusal: its words, whether it stands in the
// drawing's place as an alert, and whether it offers the drawing back.
async function refusalShown(page) {
  return page.evaluate(() => {
    const refusal = document.getElementById("refusal");
    const stage = document.getElementById("stage").getBoundingClientRect();
    const atCentre = document.elementFromPoint(stage.left + stage.width / 2, stage.top + stage.height / 2);
    return { message: document.getElementById("message").textContent, hidden: refusal.hidden,
             alert: refusal.getAttribute("role") === "alert", inPlace: refusal.contains(atCentre),
             offersDrawing: !document.getElementById("dismiss").hidden, open: window.ingrrleViewer.state().open };
  });
}

// Before any drawing: the reason in the drawing's place, nothing to go
// back to.
async function checkFirstRefusal(page, folder) {
  const [empty] = damagedFiles({ "empty.rle": Buffer.alloc(0) }, folder);
  await openThroughPicker(page, empty.file);
  const shown = await refusalShown(page);
  check("a refusal with nothing open stands alone in the drawing's place",
        shown.message === empty.reason && empty.reason !== "" && !shown.hidden && shown.alert && shown.inPlace &&
        !shown.offersDrawing && !shown.open, JSON.stringify({ converter: empty.reason, shown }));
}

// Resident memory of the page's renderer processes, in bytes.
async function rendererResident(browser) {
  const session = await browser.target().createCDPSession();
  const { processInfo } = await session.send("SystemInfo.getProcessInfo");
  await session.detach();
  let total = 0;
  for (const renderer of processInfo.filter((p) => p.type === "renderer")) {
    total += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync("/proc/" + renderer.id + "/status", "utf8"))[1]) * 1024;
  }
  return total;
}

// A file whose header (the strip file's) claims a sheet a million pixels
// wide and 8000 rows (1 GB of bitmap), as many rows as its size allows,
// and whose runs never end a line: refused as damaged without the page
// taking the memory it claims.
function vastClaim(strip, width = 1000000, rows = 8000) {
  const headerLength = strip.readUInt16LE(2) * 2 + 4;
  const perLine = 10 + 4 * (Math.ceil(width / 65535) - 1);  // line header and the runs' least
  const file = Buffer.alloc(headerLength + rows * perLine);
  strip.copy(file, 0, 0, headerLength);
  file.writeUInt32LE(width, 184);
  file.writeUInt32LE(Math.floor((file.length - headerLength) / perLine), 188);
  return file;
}

// The page's refusal of a sheet past what it spends: the sheet, what it
// needs in all and of what, and the page's limit, the parts adding up.
function spendRefusal(message, name, width, height) {
  const parts = new RegExp("^" + name.replace(".", "\\.") + ": a sheet of " + width + " x " + height + " pixels needs (\\d+) bytes " +
                           "\\((\\d+) for the bitmap, (\\d+) for its reduced views, (\\d+) to read it, (\\d+) for the frame\\), " +
                           "more than the (\\d+) the page spends$").exec(message);
  if (!parts) return false;
  const [total, bitmap, views, reading, frame, limit] = parts.slice(1).map(Number);
  return total === bitmap + views + reading + frame && total > limit && bitmap >= Math.ceil(width / 8) * height;
}

// With `shown` open: every refusal stands in the drawing's place as an
// alert, the drawing kept behind it; Escape puts it away, and another file
// opens after them all.
async function checkRefusals(browser, page, samples, shown, other) {
  const damagedFolder = path.join(scratch, "damaged");
  const strip = fs.readFileSync(shown.file);
  const cases = { "empty.rle": Buffer.alloc(0), "picture.rle": Buffer.from("89504e470d0a1a0a0000000d49484452", "hex"),
                  ...stripCases(strip, "made-"), "vast-claim.rle": vastClaim(strip) };
  if (samples) {
    Object.assign(cases, sampleCases(samples));
  } else {
    skipped("refusals of files made from the samples (edited strip and tiled samples)");
  }
  const residentBefore = await rendererResident(browser);
  for (const damaged of damagedFiles(cases, damagedFolder)) {
    await openThroughPicker(page, damaged.file);
    const seen = await refusalShown(page);
    check("refused " + damaged.name + " with the converter's reason in the drawing's place",
          damaged.converterStatus !== 0 && damaged.reason !== "" && seen.message === damaged.reason && !seen.hidden &&
          seen.alert && seen.inPlace && seen.offersDrawing,
          JSON.stringify({ converter: damaged.reason, page: seen }));
    check("the drawing is kept after refusing " + damaged.name, seen.open && await bitmapEquals(page, shown.image));
  }
  await checkAccessibility(page);
  // A sheet past what the page holds (2 GiB of bitmap) is the page's own
  // refusal: the converter, which streams rows, would read it.
  const tooLarge = path.join(damagedFolder, "too-large.rle");
  fs.writeFileSync(tooLarge, vastClaim(strip, 0x7FFFFFF0, 8));
  await openThroughPicker(page, tooLarge);
  const refusal = await refusalShown(page);
  check("a sheet past what the page holds is refused as such, with what it needs",
        spendRefusal(refusal.message, "too-large.rle", 2147483632, 8) && refusal.open, JSON.stringify(refusal));
  const grown = (await rendererResident(browser)) - residentBefore;
  check("refusals leave the page's memory small", grown < 64 * 1048576, (grown / 1048576).toFixed(1) + " MB more");
  await page.screenshot({ path: path.join(outputs, "viewer-refusal.png") });
  await page.keyboard.press("Escape");
  await settle(page);
  const back = await refusalShown(page);
  const onSheet = await page.evaluate(() => {
    const box = document.getElementById("sheet").getBoundingClientRect();
    return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2).id === "sheet";
  });
  check("Escape puts the refusal away, back to the drawing", back.hidden && back.message === "" && onSheet,
        JSON.stringify(back));
  await openThroughPicker(page, path.join(damagedFolder, "picture.rle"));
  await openThroughPicker(page, other.file);
  const after = await refusalShown(page);
  check("after a refusal another file opens and the refusal goes", after.open && after.hidden && after.message === "" &&
        await bitmapEquals(page, other.image), JSON.stringify(after));
}

// An A0 sheet at 400 dpi made by the project's own tools.
function makeA0(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const drawing = path.join(folder, "drawing.rle"), pbm = path.join(folder, "a0.pbm"), a0 = path.join(folder, "a0-400dpi.rle");
  for (const [program, args] of [[makeExample, ["drawing", drawing, "13248", "18720"]],
                                 [converter, ["decode", "-q", drawing, pbm]],
                                 [converter, ["encode", "-q", "--dpi", "400", pbm, a0]]]) {
    const result = run(program, args);
    if (result.status !== 0) throw new Error(program + " failed: " + result.stderr);
  }
  return { file: a0, image: parsePbm(fs.readFileSync(pbm)) };
}

// A drawing of width x height whose black pixels `isBlack` says, made by
// the converter from a PBM in folder as NAME.rle.
function encodeDrawing(folder, name, width, height, isBlack) {
  const stride = Math.ceil(width / 8);
  const image = { width, height, stride, bits: Buffer.alloc(stride * height) };
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) if (isBlack(x, y)) image.bits[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
  }
  fs.mkdirSync(folder, { recursive: true });
  const pbm = path.join(folder, name + ".pbm"), file = path.join(folder, name + ".rle");
  fs.writeFileSync(pbm, Buffer.concat([Buffer.from("P4\n" + width + " " + height + "\n"), image.bits]));
  const result = run(converter, ["encode", "-q", pbm, file]);
  if (result.status !== 0) throw new Error("encode failed: " + result.stderr);
  return { file, image };
}

// A sheet of one-pixel lines and a black square: zoomed out, every frame
// pixel over a line is a visible grey, the square stays black and the
// paper white.
function makeThinLines(folder) {
  return encodeDrawing(folder, "thin-lines", 6000, 4000,
                       (x, y) => y === 2001 || x === 3001 || (y >= 500 && y < 1500 && x >= 500 && x < 1500));
}

// A small drawing (a frame, a diagonal and a block), for the checks that
// need some drawing open.
function makeSmall(folder) {
  const width = 301, height = 203;
  return encodeDrawing(folder, "small", width, height, (x, y) =>
    x < 3 || y < 3 || x >= width - 3 || y >= height - 3 || Math.abs(x - 1.5 * y) < 2 ||
    (x > 200 && x < 260 && y > 40 && y < 90));
}

async function checkSmall(page, small) {
  await openThroughPicker(page, small.file);
  check("a drawing made by the converter opens and decodes exactly",
        (await state(page)).open && await bitmapEquals(page, small.image));
  await pressOn(page, "#sheet", "1");
  const shown = await wrongPixels(page, small.image, false);
  check("the made drawing at 1:1 shows exactly its pixels", shown.wrong === 0 && shown.sheet === 301 * 203,
        JSON.stringify(shown));
  await pressOn(page, "#sheet", "0");
}

async function checkThinLines(page, thin) {
  await openThroughPicker(page, thin.file);
  for (const zoomOuts of [0, 1, 3, 3]) {
    for (let i = 0; i < zoomOuts; ++i) await pressOn(page, "#sheet", "-");
    const view = await state(page);
    const greys = await frameGreys(page);
    const r = 1 / view.scale;
    const frameOf = (v, origin) => Math.floor((v - origin) * view.scale);
    // Frame pixels wholly on the paper, on a line, in the square.
    let faint = 0, paper = 0, notWhite = 0, square = 0, notBlack = 0;
    const lineRow = frameOf(2001.5, view.originY), lineColumn = frameOf(3001.5, view.originX);
    for (let j = 0; j < view.frameHeight; ++j) {
      const top = view.originY + j * r, bottom = top + r;
      for (let i = 0; i < view.frameWidth; ++i) {
        const left = view.originX + i * r, right = left + r;
        if (left < 0 || top < 0 || right > thin.image.width || bottom > thin.image.height) continue;
        const grey = greys[j * view.frameWidth + i];
        const clear = (a, b, line) => b < line - r || a > line + 1 + r;
        if (clear(top, bottom, 2001) && clear(left, right, 3001) && (right < 490 || left > 1510 || bottom < 490 || top > 1510)) {
          ++paper;
          notWhite += grey !== 255 ? 1 : 0;
        }
        if (left > 510 && right < 1490 && top > 510 && bottom < 1490) {
          ++square;
          notBlack += grey !== 0 ? 1 : 0;
        }
      }
    }
    // Each line is a visible grey in every frame column (row) it crosses,
    // within a frame pixel of where it lies: the reduced levels place
    // their cells to the nearest frame pixel.
    const darkest = (i0, i1, j0, j1) => {
      let least = 255;
      for (let j = Math.max(0, j0); j <= Math.min(view.frameHeight - 1, j1); ++j) {
        for (let i = Math.max(0, i0); i <= Math.min(view.frameWidth - 1, i1); ++i) least = Math.min(least, greys[j * view.frameWidth + i]);
      }
      return least;
    };
    let crossed = 0;
    for (let i = frameOf(1600, view.originX); i < frameOf(thin.image.width, view.originX) - 1; ++i) {
      if (Math.abs(i - lineColumn) <= 2) continue;
      ++crossed;
      faint += darkest(i, i, lineRow - 1, lineRow + 1) > 160 ? 1 : 0;
    }
    for (let j = frameOf(1, view.originY); j < frameOf(thin.image.height, view.originY) - 1; ++j) {
      if (Math.abs(j - lineRow) <= 2) continue;
      ++crossed;
      faint += darkest(lineColumn - 1, lineColumn + 1, j, j) > 160 ? 1 : 0;
    }
    check("one-pixel lines stay visible at " + (100 * view.scale).toFixed(1) + " %",
          r > 2 && crossed > 200 && faint === 0 && paper > 1000 && notWhite === 0 && square > 100 && notBlack === 0,
          JSON.stringify({ r, crossed, faint, paper, notWhite, square, notBlack }));
  }
}

async function checkA0(page, a0) {
  await openThroughPicker(page, a0.file);
  let view = await state(page);
  check("A0 sheet opened", view.open && view.width === 13248 && view.height === 18720 && view.dpi === 400,
        JSON.stringify(view));
  check("A0 sheet decodes exactly", await bitmapEquals(page, a0.image));
  await page.screenshot({ path: path.join(outputs, "viewer-a0-fitted.png") });
  const fitted = await frameShades(page);
  check("fitted A0 sheet reduced with grey levels", fitted.includes(2) && fitted.some((s) => s === 0));

  await pressOn(page, "#sheet", "1");
  let shown = await wrongPixels(page, a0.image, false);
  check("A0 at 1:1 shows exactly its pixels", shown.wrong === 0 && shown.sheet > 0, JSON.stringify(shown));

  // The wheel zooms about the pointer (events carry whole pixels).
  const box = await canvasBox(page);
  view = await state(page);
  // The frame point under a pointer at whole client pixels.
  const client = { x: Math.round(box.left + box.width * 0.3), y: Math.round(box.top + box.height * 0.4) };
  const at = { x: client.x - box.left, y: client.y - box.top };
  const before = pointUnder(view, at.x, at.y);
  await page.mouse.move(client.x, client.y);
  await page.mouse.wheel({ deltaY: -240 });
  await settle(page);
  view = await state(page);
  check("wheel zooms in about the pointer", view.scale > 1.2 && near(pointUnder(view, at.x, at.y), before),
        JSON.stringify({ before, after: pointUnder(view, at.x, at.y), scale: view.scale }));
  shown = await wrongPixels(page, a0.image, false);
  check("zoomed-in A0 shows the right pixels", shown.wrong === 0, JSON.stringify(shown));

  // Two fingers spread apart zoom about the point between them.
  const client2 = { x: Math.round(box.left + box.width * 0.5), y: Math.round(box.top + box.height * 0.5) };
  const between = { x: client2.x - box.left, y: client2.y - box.top };
  const beforePinch = await state(page);
  const pinched = pointUnder(beforePinch, between.x, between.y);
  const touch = await page.createCDPSession();
  const fingers = (spread) => [{ x: client2.x - spread, y: client2.y, id: 1 }, { x: client2.x + spread, y: client2.y, id: 2 }];
  await touch.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: fingers(40) });
  for (const spread of [50, 60, 70, 80]) await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: fingers(spread) });
  await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await touch.detach();
  await settle(page);
  view = await state(page);
  check("pinch zooms about the point between the fingers",
        Math.abs(view.scale / beforePinch.scale - 2) < 1e-6 && near(pointUnder(view, between.x, between.y), pinched),
        JSON.stringify({ ratio: view.scale / beforePinch.scale, pinched, now: pointUnder(view, between.x, between.y) }));
  shown = await wrongPixels(page, a0.image, false);
  check("pinched A0 shows the right pixels", shown.wrong === 0, JSON.stringify(shown));

  // Dragging moves the drawing with the pointer.
  const grabbed = pointUnder(await state(page), at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(client.x - 150, client.y - 90, { steps: 5 });
  await page.mouse.up();
  await settle(page);
  view = await state(page);
  check("drag keeps the grabbed point under the pointer", near(pointUnder(view, at.x - 150, at.y - 90), grabbed),
        JSON.stringify({ grabbed, now: pointUnder(view, at.x - 150, at.y - 90) }));
  shown = await wrongPixels(page, a0.image, false);
  check("dragged A0 shows the right pixels", shown.wrong === 0, JSON.stringify(shown));

  // Arrow keys pan by a tenth of the window; + and - zoom about its centre.
  const beforeKey = await state(page);
  await pressOn(page, "#sheet", "ArrowRight");
  await pressOn(page, "#sheet", "ArrowDown");
  view = await state(page);
  check("arrow keys pan a tenth of the window",
        Math.abs(view.originX - beforeKey.originX - 0.1 * view.frameWidth / view.scale) < 1e-6 &&
        Math.abs(view.originY - beforeKey.originY - 0.1 * view.frameHeight / view.scale) < 1e-6, JSON.stringify(view));
  shown = await wrongPixels(page, a0.image, false);
  check("panned A0 shows the right pixels", shown.wrong === 0, JSON.stringify(shown));
  const centre = pointUnder(view, view.frameWidth / 2, view.frameHeight / 2);
  for (const key of ["-", "-", "-", "-", "-", "-", "-", "-", "-", "+"]) await pressOn(page, "#sheet", key);
  view = await state(page);
  check("- and + zoom about the centre", view.scale < 1 && near(pointUnder(view, view.frameWidth / 2, view.frameHeight / 2), centre),
        JSON.stringify(view));

  // The invert switch, from the keyboard.
  await pressOn(page, "#sheet", "1");
  await pressOn(page, "#invert", "Space");
  shown = await wrongPixels(page, a0.image, true);
  check("invert shows the drawing white on black", shown.wrong === 0 && shown.sheet > 0, JSON.stringify(shown));
  await pressOn(page, "#invert", "Space");
  await pressOn(page, "#sheet", "0");
}

// The PNG the page saves, decoded by netpbm.
// Saves the drawing shown through the page's button as `name`: its path,
// or null (checked as failed) when no such download completes.
async function saveThroughPage(browser, page, name) {
  const folder = path.join(scratch, "downloads-" + name);
  fs.mkdirSync(folder, { recursive: true });
  const session = await browser.target().createCDPSession();
  const finished = new Promise((done) => session.on("Browser.downloadProgress", (event) => {
    if (event.state !== "inProgress") done(event.state);
  }));
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: folder, eventsEnabled: true });
  await pressOn(page, "#save", "Enter");
  const saved = path.join(folder, name);
  const outcome = await Promise.race([finished, new Promise((done) => setTimeout(() => done("timed out"), 60000))]);
  check("saved " + name + " through the page (" + outcome + ")", outcome === "completed" && fs.existsSync(saved), fs.readdirSync(folder).join(" "));
  await session.detach();
  return fs.existsSync(saved) ? saved : null;
}

async function checkSavedPng(browser, page, name, image, dpi) {
  const saved = await saveThroughPage(browser, page, name);
  if (!saved) return;
  const png = fs.readFileSync(saved);
  check(name + " is 1-bit greyscale", png.toString("latin1", 12, 16) === "IHDR" && png[24] === 1 && png[25] === 0,
        png.subarray(0, 32).toString("hex"));
  const physical = png.indexOf("pHYs", 0, "latin1");
  const perMetre = physical > 0 ? png.readUInt32BE(physical + 4) : 0;
  check(name + " carries the resolution", dpi > 0 ? physical > 0 && Math.abs(perMetre * 0.0254 - dpi) < 0.02 && png[physical + 12] === 1
                                               : physical < 0, String(perMetre));
  const decoded = run("pngtopnm", [saved], { encoding: "buffer", maxBuffer: 1 << 27 });
  check(name + " decodes (netpbm) to the drawing's pixels", decoded.status === 0 &&
        Buffer.compare(Buffer.from(parsePbm(decoded.stdout).bits), Buffer.from(image.bits)) === 0,
        decoded.stderr && decoded.stderr.toString());
}

// A picture saves as an 8-bit RGB PNG of its colours at 1:1.
async function checkSavedPicture(browser, page, picture) {
  const name = picture.name.replace(".cot", ".png");
  const saved = await saveThroughPage(browser, page, name);
  if (!saved) return;
  const png = fs.readFileSync(saved);
  check(name + " is 8-bit RGB", png.toString("latin1", 12, 16) === "IHDR" && png[24] === 8 && png[25] === 2,
        png.subarray(0, 32).toString("hex"));
  const decoded = run("pngtopnm", [saved], { encoding: "buffer", maxBuffer: 1 << 27 });
  const header = "P6\n" + picture.width + " " + picture.height + "\n255\n";
  const expected = Buffer.alloc(3 * picture.width * picture.height);
  for (let y = 0; y < picture.height; ++y) {
    for (let x = 0; x < picture.width; ++x) expected.set(picture.rgb(x, y), 3 * (y * picture.width + x));
  }
  check(name + " decodes (netpbm) to the picture's colours", decoded.status === 0 &&
        decoded.stdout.toString("latin1", 0, header.length) === header &&
        Buffer.compare(decoded.stdout.subarray(header.length), expected) === 0,
        decoded.stderr && decoded.stderr.toString());
}

async function checkAccessibility(page) {
  await page.addScriptTag({ content: fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8") });
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  const serious = results.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  check("no serious or critical accessibility finding (axe-core)", serious.length === 0,
        serious.map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).join(", ")).join("; "));
}

// Every control is reached with Tab, in order.
async function checkKeyboard(page) {
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  const reached = [];
  for (let i = 0; i < 20; ++i) {
    await page.keyboard.press("Tab");
    reached.push(await page.evaluate(() => document.activeElement.id));
  }
  const wanted = ["file", "fit", "actual", "zoomOut", "zoomIn", "invert", "save", "sheet"];
  const first = reached.indexOf(wanted[0]);
  check("Tab reaches every control in order", first >= 0 && wanted.every((id, k) => reached[first + k] === id),
        reached.join(" "));
}

// 200 % zoom of a 1280-pixel window: nothing scrolls sideways, the
// controls and the facts stay in view.
async function checkLargeText(browser, drawing) {
  const { page } = await openPage(browser, pageFile);
  await page.setViewport({ width: 640, height: 400, deviceScaleFactor: 2 });
  await openThroughPicker(page, drawing);
  const layout = await page.evaluate(() => {
    const inside = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                             return r.left >= 0 && r.right <= innerWidth && r.width > 0; };
    return { overflow: document.documentElement.scrollWidth > innerWidth,
             controls: ["fit", "actual", "zoomOut", "zoomIn", "save", "factWidth"].every(inside),
             sheet: document.getElementById("sheet").getBoundingClientRect().height };
  });
  check("readable at 200 % zoom", !layout.overflow && layout.controls && layout.sheet > 100, JSON.stringify(layout));
  await page.screenshot({ path: path.join(outputs, "viewer-200-percent.png") });
  await page.close();
}

// --- pictures: grey, colour and a grid ----------------------------------------

// An uncompressed file of data type `dataType` (2: 8-bit grey, 28: 8-bit
// colour, 5: 32-bit floats): a two-block header, then the samples,
// little-endian, from `sample(x, y, s)`.
function writePicture(folder, name, dataType, width, height, samples, bytes, sample) {
  const header = Buffer.alloc(1024);
  header.writeUInt16LE(0x0908, 0);
  header.writeUInt16LE(header.length / 2 - 2, 2);
  header.writeUInt16LE(dataType, 4);
  header.writeUInt32LE(width, 184);
  header.writeUInt32LE(height, 188);
  header[194] = 4;
  header[511] = 3;
  const data = Buffer.alloc(width * height * samples * bytes);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      for (let s = 0; s < samples; ++s) {
        const at = ((y * width + x) * samples + s) * bytes;
        if (bytes === 1) data[at] = sample(x, y, s); else data.writeFloatLE(sample(x, y, s), at);
      }
    }
  }
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, name);
  fs.writeFileSync(file, Buffer.concat([header, data]));
  return file;
}

// Grids show each value as a grey from the least (black) to the greatest
// (white); values in quarters print alike in C and JavaScript.
const GRID_LOW = -12.5, GRID_HIGH = 50.25;
function gridValue(x, y) {
  return x === 0 && y === 0 ? GRID_LOW : x === 1 && y === 0 ? GRID_HIGH : ((x * 7 + y * 13) % 200) / 4 - 12;
}

function makePictures(folder) {
  const width = 211, height = 97;
  const greyLevel = (x, y) => (x * 3 + y * 5) % 256;
  const colour = (x, y, s) => [(x * 5) % 256, (y * 9) % 256, (x + y) % 256][s];
  const stretch = (v) => Math.floor((v - GRID_LOW) / (GRID_HIGH - GRID_LOW) * 255 + 0.5);
  return [
    { name: "grey.cot", type: "2 (8-bit integers)", shownAs: "as stored", width, height,
      file: writePicture(folder, "grey.cot", 2, width, height, 1, 1, greyLevel),
      rgb: (x, y) => [greyLevel(x, y), greyLevel(x, y), greyLevel(x, y)], value: (x, y) => String(greyLevel(x, y)) },
    { name: "colour.cot", type: "28 (uncompressed 24-bit)", shownAs: "as stored", width, height,
      file: writePicture(folder, "colour.cot", 28, width, height, 3, 1, colour),
      rgb: (x, y) => [0, 1, 2].map((s) => colour(x, y, s)),
      value: (x, y) => "red " + colour(x, y, 0) + ", green " + colour(x, y, 1) + ", blue " + colour(x, y, 2) },
    { name: "grid.cot", type: "5 (32-bit floating point)", shownAs: "grey, -12.5 black to 50.25 white", width, height,
      file: writePicture(folder, "grid.cot", 5, width, height, 1, 4, gridValue),
      rgb: (x, y) => [0, 0, 0].map(() => stretch(gridValue(x, y))), value: (x, y) => String(gridValue(x, y)) }
  ];
}

// The frame's pixels at 1:1 against the picture: those on the sheet its
// colours, the others the backdrop.
async function wrongPicturePixels(page, picture) {
  const view = await state(page);
  const encoded = await page.evaluate(() => {
    const canvas = document.getElementById("sheet");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let text = "";
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(text);
  });
  const rgba = Buffer.from(encoded, "base64");
  let wrong = 0, sheet = 0;
  for (let j = 0; j < view.frameHeight; ++j) {
    const y = Math.floor(view.originY + (j + 0.5) / view.scale);
    for (let i = 0; i < view.frameWidth; ++i) {
      const x = Math.floor(view.originX + (i + 0.5) / view.scale);
      const at = 4 * (j * view.frameWidth + i);
      const on = x >= 0 && y >= 0 && x < picture.width && y < picture.height;
      const want = on ? picture.rgb(x, y) : [128, 128, 128];
      sheet += on ? 1 : 0;
      if (rgba[at] !== want[0] || rgba[at + 1] !== want[1] || rgba[at + 2] !== want[2]) ++wrong;
    }
  }
  return { wrong, sheet };
}

async function pointerFact(page) {
  return page.evaluate(() => document.getElementById("pointerTitle").textContent + ": " +
                             document.getElementById("factPointer").textContent);
}

async function checkPictures(browser, page, pictures) {
  for (const picture of pictures) {
    await openThroughPicker(page, picture.file);
    const view = await state(page);
    const facts = await page.evaluate(() => ({ type: document.getElementById("factType").textContent,
                                               shown: document.getElementById("factShown").textContent }));
    check(picture.name + " opens with its type and how it is shown",
          view.open && view.width === picture.width && view.height === picture.height &&
          facts.type === picture.type && facts.shown === picture.shownAs, JSON.stringify({ view, facts }));
    await pressOn(page, "#actual", "Enter");
    const shown = await wrongPicturePixels(page, picture);
    check(picture.name + " at 1:1 shows its colours", shown.wrong === 0 && shown.sheet === picture.width * picture.height,
          JSON.stringify(shown));
    // The value under the mouse, and at the centre after a key.
    const box = await canvasBox(page);
    const at = { x: Math.round(box.left + box.width / 2) + 7, y: Math.round(box.top + box.height / 2) + 3 };
    await page.mouse.move(at.x, at.y);
    await settle(page);
    let now = await state(page);
    const frameX = (at.x - box.left) * now.frameWidth / box.width, frameY = (at.y - box.top) * now.frameHeight / box.height;
    let x = Math.floor(now.originX + frameX / now.scale), y = Math.floor(now.originY + frameY / now.scale);
    let fact = await pointerFact(page);
    check(picture.name + ": the value under the pointer is shown",
          fact === "Under the pointer: x " + x + ", y " + y + ": " + picture.value(x, y), fact);
    await pressOn(page, "#sheet", "ArrowRight");
    now = await state(page);
    x = Math.floor(now.originX + now.frameWidth / 2 / now.scale);
    y = Math.floor(now.originY + now.frameHeight / 2 / now.scale);
    fact = await pointerFact(page);
    const expected = x < picture.width && y < picture.height ? "x " + x + ", y " + y + ": " + picture.value(x, y) : "off the sheet";
    check(picture.name + ": after a key, the value at the centre is shown", fact === "At the centre: " + expected, fact);
    await pressOn(page, "#fit", "Enter");
    await page.screenshot({ path: path.join(outputs, "viewer-" + picture.name.replace(".cot", "") + ".png") });
    await checkSavedPicture(browser, page, picture);
  }
  await checkAccessibility(page);
}

// --- the page's memory on every shape ----------------------------------------

async function memoryFacts(page) {
  return page.evaluate(() => ({ ...window.ingrrleViewer.state(), memory: window.ingrrleViewer.memoryBytes(),
                                need: window.ingrrleViewer.needBytes(), limit: window.ingrrleViewer.limitBytes(),
                                message: document.getElementById("message").textContent }));
}

function counts(shades) {
  const n = [0, 0, 0];
  for (const s of shades) ++n[s];
  return { black: n[1], white: n[0], other: n[2] };
}

// A sheet one pixel wide and two million rows tall, in bands of 50,000
// black and white rows.
function makeColumn(folder) {
  return encodeDrawing(folder, "column", 1, 2000000, (x, y) => Math.floor(y / 50000) % 2 === 0);
}

// Sheets of extreme shapes from the hostile inputs' generator, each in a
// page of its own: one row of 2^31 - 8 pixels (a 256 MB bitmap from a
// 132 KB file) is shown, the page's memory within what the page judged it
// needs, which is within its limit; four such rows (a gigabyte of bitmap)
// are refused from the header with what they need and the limit, nothing
// taken. A tall sheet one pixel wide is shown exactly, its bands black and
// white zoomed out.
async function checkShapes(browser, column) {
  const folder = path.join(scratch, "hostile");
  fs.mkdirSync(folder, { recursive: true });
  const made = run(makeHostile, [folder, "--full"]);
  if (made.status !== 0) throw new Error("make_hostile_inputs failed: " + made.stderr);
  const cases = [{ name: "wide-row.rle", width: 2147483640, height: 1, shown: true },
                 { name: "wide-rows.rle", width: 2147483640, height: 4, shown: false },
                 { name: "column.rle", file: column.file, width: 1, height: column.image.height, shown: true, image: column.image }];
  for (const c of cases) {
    const { page, problems } = await openPage(browser, pageFile);
    const empty = (await memoryFacts(page)).memory;
    await openThroughPicker(page, c.file || path.join(folder, c.name));
    const facts = await memoryFacts(page);
    const grown = facts.memory - empty;
    const detail = JSON.stringify({ grown, need: facts.need, limit: facts.limit, message: facts.message, problems });
    if (c.shown) {
      const frame = counts(await frameShades(page));
      check(c.name + " (" + c.width + " x " + c.height + ") is shown",
            facts.open && facts.width === c.width && facts.height === c.height && facts.message === "" &&
            problems.length === 0 && frame.white > 0 && (c.image === undefined || frame.black > 0) &&
            (c.image === undefined || await bitmapEquals(page, c.image)), detail + JSON.stringify(frame));
      check(c.name + ": the page's memory stays within what it judged it needs, within its limit",
            grown > 0 && grown <= facts.need && facts.need <= facts.limit, detail);
    } else {
      check(c.name + " (" + c.width + " x " + c.height + ") is refused from its header, with what it needs",
            !facts.open && spendRefusal(facts.message, c.name, c.width, c.height) && facts.need > facts.limit, detail);
      check(c.name + ": the refusal took none of the page's memory", grown < 1048576, detail);
    }
    await page.close();
  }
  // One after another in one page, the drawing shown held while the next
  // opens where both fit: the page's memory stays within its limit.
  const { page } = await openPage(browser, pageFile);
  const empty = (await memoryFacts(page)).memory;
  let most = 0;
  const shown = [];
  for (const file of [column.file, path.join(folder, "wide-row.rle"), column.file, path.join(folder, "wide-rows.rle"),
                      path.join(folder, "wide-row.rle")]) {
    await openThroughPicker(page, file);
    const facts = await memoryFacts(page);
    most = Math.max(most, facts.memory - empty);
    shown.push(facts.open ? facts.width + " x " + facts.height : "none");
  }
  const limit = (await memoryFacts(page)).limit;
  check("opening one shape after another keeps the page's memory within its limit",
        most <= limit && shown.join(", ") === "1 x 2000000, 2147483640 x 1, 1 x 2000000, 1 x 2000000, 2147483640 x 1",
        JSON.stringify({ most, limit, shown }));
  await page.close();
}

async function main() {
  if (!findBrowser()) {
    console.log("skipped: no Chromium installed (apt-get install chromium-headless-shell, or set INGRRLE_CHROMIUM to a browser)");
    return SKIP;
  }
  const samples = fs.existsSync(path.join(samplesDir, "frmt09.cot")) ? samplesDir : null;
  fs.mkdirSync(outputs, { recursive: true });
  const small = makeSmall(path.join(scratch, "small"));
  const thin = makeThinLines(path.join(scratch, "thin"));
  const browser = await launch(scratch);
  try {
    const { page, requests, problems } = await openPage(browser, pageFile);
    await checkFirstRefusal(page, path.join(scratch, "first"));
    if (samples) {
      const expected = await checkSamples(page, samples);
      await checkSavedPng(browser, page, "frmt09t.png", expected, 0);
    } else {
      skipped("the samples' decoding, facts, fitting, tiling and saved PNG");
    }
    await checkSmall(page, small);
    await checkKeyboard(page);
    await checkSavedPng(browser, page, "small.png", small.image, 0);
    await checkRefusals(browser, page, samples, small, thin);
    await checkAccessibility(page);
    await checkPictures(browser, page, makePictures(path.join(scratch, "pictures")));
    await checkThinLines(page, thin);
    const a0 = makeA0(path.join(scratch, "a0"));
    await checkA0(page, a0);
    await checkSavedPng(browser, page, "a0-400dpi.png", a0.image, 400);
    await checkAccessibility(page);
    check("the page asked for nothing over a network", requests.length === 0, requests.join(" "));
    check("no script error on the page", problems.length === 0, problems.join(" | "));
    await checkLargeText(browser, small.file);
    await checkShapes(browser, makeColumn(path.join(scratch, "column")));
  } finally {
    await browser.close();
  }
  return failures === 0 ? 0 : 1;
}

main().then((status) => process.exit(status), (error) => { console.error(error); process.exit(1); });
