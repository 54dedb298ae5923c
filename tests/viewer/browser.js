// Debian's headless Chromium, started for one run and ended by it, with a
// fresh profile in the run's scratch folder and nothing reaching a network.
"use strict";
const fs = require("fs");
const path = require("path");
const puppeteer = require("puppeteer-core");

const BROWSERS = ["/usr/bin/chromium-headless-shell", "/usr/lib/chromium/headless_shell", "/usr/bin/chromium"];

function findBrowser() {
  if (process.env.INGRRLE_CHROMIUM) return process.env.INGRRLE_CHROMIUM;
  return BROWSERS.find((candidate) => fs.existsSync(candidate)) || null;
}

async function launch(scratch, viewport) {
  const executablePath = findBrowser();
  const profile = path.join(scratch, "profile");
  fs.mkdirSync(profile, { recursive: true });
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
                "--disable-gpu", "--hide-scrollbars"];
  // The sandbox needs user namespaces that root is not given.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({
    executablePath,
    headless: executablePath.includes("headless") ? "shell" : true,
    userDataDir: profile,
    args,
    defaultViewport: viewport || { width: 1280, height: 800, deviceScaleFactor: 1 },
    env: { ...process.env, TMPDIR: scratch, HOME: scratch }
  });
}

// Opens the page from disk; every request the page makes is recorded and
// refused, except the page itself.
async function openPage(browser, pageFile) {
  const page = await browser.newPage();
  const url = "file://" + path.resolve(pageFile);
  const requests = [];
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    if (request.url() === url) return request.continue();
    requests.push(request.url());
    return request.abort();
  });
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => { if (message.type() === "error") problems.push(message.text()); });
  await page.goto(url, { waitUntil: "load" });
  return { page, requests, problems };
}

// Opens a file through the page's file picker and waits until it is shown
// or refused.
async function openThroughPicker(page, file) {
  const before = await page.evaluate(() => window.ingrrleViewer.state().attempts);
  const input = await page.$("#file");
  await input.uploadFile(file);
  await page.waitForFunction((was) => window.ingrrleViewer.state().attempts > was, { timeout: 60000 }, before);
  await settle(page);
}

// Waits until no frame is pending.
async function settle(page) {
  await page.waitForFunction(() => !window.ingrrleViewer.state().drawPending, { timeout: 30000 });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
}

module.exports = { findBrowser, launch, openPage, openThroughPicker, settle };
