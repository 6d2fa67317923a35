// The dashboard page in a real headless Chromium, against morvel-host serve
// and the emulated car with stored and pending codes: the tiles show the
// car's values and they change, the codes table holds the codes with their
// texts, the clear button behind its confirmation clears them (the emulator
// sees the clear request on its line), and the page comes back by itself
// after the emulator is stopped and started again. At a phone's width the
// page does not scroll sideways and holds two tiles to a row.
//
//   node browser.test.mjs HOST EMULATOR [PICTURES_DIR]
//
// With PICTURES_DIR it leaves dashboard.png and dashboard-phone.png there,
// pictures of this build's page (scripts/docs copies the first into docs/).
//
// Exits 77 (skipped) when no Chromium is installed; any failure exits 1.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

const [hostPath, emulatorPath, picturesDir] = process.argv.slice(2);
if (picturesDir) mkdirSync(picturesDir, { recursive: true });
const SKIPPED = 77;
const chromiumPath = [process.env.MORVEL_CHROMIUM, "/usr/bin/chromium", "/usr/bin/chromium-browser"].find(
  (path) => path && existsSync(path)
);
if (!chromiumPath) {
  console.log("SKIP: no Chromium here (/usr/bin/chromium); scripts/install-deps installs it");
  process.exit(SKIPPED);
}
const { default: puppeteer } = await import("puppeteer-core").catch(() => {
  console.error("puppeteer-core is missing: run `npm ci` in tests/dashboard (scripts/install-deps does)");
  process.exit(1);
});

const scratch = mkdtempSync(join(tmpdir(), "morvel-dashboard-"));
const link = join(scratch, "route-box");
const children = [];

// Starts a program and resolves once a line of its output matches `ready`.
function start(path, args, ready, name) {
  const child = spawn(path, args, { stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  child.output = "";
  child.errors = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start:\n${child.output}${child.errors}`)), 15000);
    const look = () => {
      const match = child.output.match(ready);
      if (match) {
        clearTimeout(timer);
        resolve({ child, match });
      }
    };
    child.stdout.on("data", (data) => {
      child.output += data;
      look();
    });
    child.stderr.on("data", (data) => {
      child.errors += data;
    });
    child.on("exit", (code) => reject(new Error(`${name} ended (${code}):\n${child.output}${child.errors}`)));
  });
}

const startEmulator = () =>
  start(emulatorPath, ["--scenario", "codes", "--link", link, "--verbose"], /READY (\S+)/, "morvel-emulator");

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.removeAllListeners("exit");
    child.on("exit", resolve);
    child.kill("SIGTERM");
  });
}

// Waits for `predicate` to hold in the page, with a bound.
const waitInPage = (page, predicate, what, ...args) =>
  page.waitForFunction(predicate, { timeout: 20000, polling: 100 }, ...args).catch((error) => {
    throw new Error(`the page never showed ${what}: ${error.message}`);
  });

// The info screen (and its codes) is read between the rounds of live values, about a second of
// reads at a time: through the packet adapter its sixty requests take some 25 s to come whole.
const waitForInfo = (page, predicate, what) =>
  page.waitForFunction(predicate, { timeout: 45000, polling: 100 }).catch((error) => {
    throw new Error(`the page never showed ${what}: ${error.message}`);
  });

const tileValue = (page, word) =>
  page.$eval(`.tile[data-word="${word}"] .value[data-field="0"]`, (node) => node.textContent);

let browser;
let failed = false;
try {
  let emulator = (await startEmulator()).child;
  const { child: host, match } = await start(
    hostPath,
    ["--device", link, "--network", "vpw", "serve", "RPM", "MPH", "ECT", "LOAD", "--listen", "127.0.0.1:0", "--interval", "200"],
    /open (http:\/\/127\.0\.0\.1:\d+\/)/,
    "morvel-host serve"
  );
  const address = match[1];

  browser = await puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1360, height: 1500, deviceScaleFactor: 1 });
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  // Every file the page asks for is there (its icon too).
  page.on("response", (response) => {
    if (response.status() >= 400) pageErrors.push(`${response.url()}: HTTP ${response.status()}`);
  });
  page.on("dialog", (dialog) => dialog.dismiss());
  const opened = Date.now();
  await page.goto(address, { waitUntil: "load" });
  // The live values come first, before the info screen is read.
  await waitInPage(
    page,
    () => /^\d+(\.\d+)?$/.test(document.querySelector('.tile[data-word="RPM"] .value')?.textContent ?? ""),
    "a first value"
  );
  console.log(`the first live value showed ${Date.now() - opened} ms after the page opened`);

  // The tiles: the car's values, in its ranges, and changing over time.
  await waitInPage(page, () => document.querySelector("#state").dataset.state === "connected", "connected");
  await waitInPage(
    page,
    () =>
      ["RPM", "MPH", "ECT", "LOAD"].every((word) =>
        /^\d+(\.\d+)?$/.test(document.querySelector(`.tile[data-word="${word}"] .value`)?.textContent ?? "")
      ),
    "a value in every tile"
  );
  const firstRpm = Number(await tileValue(page, "RPM"));
  assert.ok(firstRpm >= 500 && firstRpm <= 8000, `engine speed ${firstRpm} rpm is not an idling or running engine's`);
  const coolant = Number(await tileValue(page, "ECT"));
  assert.ok(coolant >= -40 && coolant <= 260, `coolant ${coolant} °F out of range`);
  const load = Number(await tileValue(page, "LOAD"));
  assert.ok(load >= 0 && load <= 100, `load ${load} % out of range`);
  await waitInPage(
    page,
    (first) => Number(document.querySelector('.tile[data-word="RPM"] .value').textContent) !== first,
    "the engine speed change",
    firstRpm
  );
  const range = await page.$eval('.tile[data-word="RPM"] .range', (node) => node.textContent);
  assert.match(range, /^min [\d.]+ · max [\d.]+$/, "the RPM tile shows no range");
  assert.equal(await page.$$eval(".chart .uplot", (nodes) => nodes.length), 4, "a chart for each parameter");

  // The codes, with the module that reports each and their generic texts.
  await waitForInfo(page, () => document.querySelectorAll("#codes td.code").length >= 6, "the codes");
  const codes = await page.$$eval("#codes tbody tr", (rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent))
  );
  const expected = [
    ["P0143", "10 engine", "stored", "O2 Sensor Circuit Low Voltage (Bank 1 Sensor 3)"],
    ["P0300", "10 engine", "stored", "Random/Multiple Cylinder Misfire Detected"],
    ["P0171", "10 engine", "stored", "System too Lean (Bank 1)"],
    ["P0420", "10 engine", "stored", "Catalyst System Efficiency Below Threshold (Bank 1)"],
    ["P0442", "10 engine", "pending", "Evaporative Emission Control System Leak Detected (small leak)"],
  ];
  for (const row of expected) {
    assert.ok(
      codes.some((shown) => JSON.stringify(shown) === JSON.stringify(row)),
      `the codes table lacks ${row.join(" / ")}: ${JSON.stringify(codes)}`
    );
  }
  assert.match(await page.$eval("#info", (node) => node.textContent), /VIN\s+1MVGT35R23S772019/);
  // This car's engine keeps no on-board test results: the panel says so, and the info screen why.
  assert.equal(await page.$eval("#tests tbody", (node) => node.textContent), "no test results");
  assert.match(await page.$eval("#info", (node) => node.textContent), /Monitor tests \(mode 06\): not supported/);
  await waitInPage(page, () => document.querySelectorAll(".chart .u-over").length === 4, "the charts");
  await waitInPage(page, () => /^\d+\.\d readings\/s$/.test(document.querySelector("#rate").textContent), "a reading rate");
  if (picturesDir) {
    await new Promise((resolve) => setTimeout(resolve, 4000)); // a few seconds of chart
    await page.screenshot({ path: join(picturesDir, "dashboard.png"), fullPage: true });
  }

  // A phone's width: nothing wider than the screen, two tiles to a row.
  const phone = await browser.newPage();
  phone.on("pageerror", (error) => pageErrors.push(error.message));
  await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await phone.goto(address, { waitUntil: "load" });
  await waitForInfo(phone, () => document.querySelectorAll("#codes td.code").length >= 6, "the codes at a phone's width");
  await waitInPage(phone, () => document.querySelectorAll(".chart .u-over").length === 4, "the charts at a phone's width");
  const layout = await phone.evaluate(() => ({
    width: document.documentElement.scrollWidth,
    tiles: [...document.querySelectorAll(".tile")].map((tile) => tile.getBoundingClientRect().top),
    widest: Math.max(...[...document.querySelectorAll("body *")].map((node) => node.getBoundingClientRect().right)),
  }));
  assert.ok(layout.width <= 390, `the page is ${layout.width} px wide at a phone's 390`);
  assert.ok(layout.widest <= 390.5, `something reaches ${layout.widest} px at a phone's 390`);
  assert.deepEqual(
    layout.tiles.map((top) => Math.round(top)),
    [layout.tiles[0], layout.tiles[0], layout.tiles[2], layout.tiles[2]].map((top) => Math.round(top)),
    "not two tiles to a row"
  );
  assert.ok(layout.tiles[2] > layout.tiles[0], "the second row of tiles is not below the first");
  if (picturesDir) await phone.screenshot({ path: join(picturesDir, "dashboard-phone.png"), fullPage: true });
  await phone.close();

  // Clear: the confirmation first; keeping them changes nothing.
  await page.click("#clear");
  await page.click("#cancel-clear");
  assert.ok(!/68 6A F1 04/.test(emulator.errors), "the clear was sent without its confirmation");
  await page.click("#clear");
  await page.click("#confirm-clear");
  await waitInPage(page, () => /cleared the codes/.test(document.querySelector("#clear-result").textContent), "the clear");
  await waitInPage(page, () => /No trouble codes/.test(document.querySelector("#codes tbody").textContent), "no codes");
  // The mode 04 request on the line, whichever adapter framed it.
  assert.match(emulator.errors, /rx (?:[0-9A-F]{2} )+68 6A F1 04 /, "the emulator never saw the clear request");

  // The adapter gone and back: the page says so and then reads on by itself.
  await stop(emulator);
  await waitInPage(page, () => document.querySelector("#state").dataset.state === "adapter-gone", "the adapter gone");
  assert.equal(await page.$eval("#rate", (node) => node.textContent), "", "a reading rate while nothing is read");
  emulator = (await startEmulator()).child;
  await waitInPage(page, () => document.querySelector("#state").dataset.state === "connected", "connected again", {
    timeout: 30000,
  });
  const rpmAgain = Number(await tileValue(page, "RPM"));
  await waitInPage(
    page,
    (first) => Number(document.querySelector('.tile[data-word="RPM"] .value').textContent) !== first,
    "readings after the reconnect",
    rpmAgain
  );
  // The emulator started afresh with its codes, and the page read them again.
  await waitForInfo(page, () => document.querySelectorAll("#codes td.code").length >= 6, "the codes after the reconnect");

  assert.deepEqual(pageErrors, [], "the page threw");
  await stop(host);
  console.log("dashboard in Chromium: values, codes, clear and reconnect all shown");
} catch (error) {
  failed = true;
  console.error(error.stack || String(error));
  for (const child of children) {
    if (child.errors) console.error(`--- ${child.spawnfile} stderr (last 3000 characters)\n${child.errors.slice(-3000)}`);
  }
} finally {
  if (browser) await browser.close().catch(() => {});
  for (const child of children) await stop(child);
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
