// Readings a second and CPU per reading of `morvel-host serve` with one
// browser open on its page, against `watch` on the same emulated car in the
// same run: the rounds alternate, watch then serve, and each is measured
// over the same window after its login.
//
//   node bench/dashboard_bench.mjs [BIN_DIR] [SECONDS] [PAIRS]
//
// BIN_DIR holds morvel-host and morvel-emulator (build/default/bin). The
// browser is Debian's Chromium driven by tests/dashboard's puppeteer-core.
import { spawn } from "node:child_process";
import { readFileSync, mkdtempSync, rmSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(new URL("..", import.meta.url).pathname);
const bin = resolve(process.argv[2] ?? join(root, "build/default/bin"));
const seconds = Number(process.argv[3] ?? 10);
const pairs = Number(process.argv[4] ?? 3);
const parameters = ["RPM", "MPH", "ECT"];
const common = ["--scenario", "vpw", "--reply-wait", "early"];
const host = join(bin, "morvel-host");
const require = createRequire(join(root, "tests/dashboard/package.json"));
const puppeteer = require("puppeteer-core");
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((path) => existsSync(path));
const ticksPerSecond = 100; // Linux's USER_HZ for /proc/PID/stat
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// User plus system CPU seconds of a process so far.
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

const rowsIn = (csv) => csv.split("\n").filter((line) => line.length > 0).length - 1;

function start(args) {
  const child = spawn(host, args, { stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  child.stdout.on("data", (data) => (child.output += data));
  child.stderr.on("data", () => {});
  return child;
}

async function until(check, what) {
  for (let i = 0; i < 300; i++) {
    const value = await check();
    if (value) return value;
    await sleep(100);
  }
  throw new Error("never " + what);
}

// Samples (wall, CPU, readings) after the login and at the end of the window.
async function measure(pid, readings) {
  await until(async () => (await readings()) > 5, "a reading");
  await sleep(1000);
  const first = { wall: performance.now() / 1000, cpu: cpuSeconds(pid), rows: await readings() };
  await sleep(seconds * 1000);
  const last = { wall: performance.now() / 1000, cpu: cpuSeconds(pid), rows: await readings() };
  const count = last.rows - first.rows;
  return { rate: count / (last.wall - first.wall), cpuPerReading: (last.cpu - first.cpu) / count, count };
}

async function watchRound(scratch) {
  const csv = join(scratch, "watch.csv");
  rmSync(csv, { force: true });
  const watch = start([...common, "watch", ...parameters, "--interval", "0", "--csv", csv, "--force"]);
  const result = await measure(watch.pid, async () => (existsSync(csv) ? rowsIn(readFileSync(csv, "utf8")) : 0));
  watch.kill("SIGINT");
  await new Promise((done) => watch.on("exit", done));
  return result;
}

async function serveRound(browser) {
  const serve = start([...common, "serve", ...parameters, "--interval", "0", "--listen", "127.0.0.1:0"]);
  const address = await until(() => serve.output.match(/open (http:\/\/\S+)/)?.[1], "the address");
  const page = await browser.newPage();
  await page.goto(address);
  const readings = async () => rowsIn(await (await fetch(address + "api/session.csv")).text());
  const result = await measure(serve.pid, readings);
  // The page kept up: it counted readings itself.
  result.pageRate = await page.$eval("#rate", (node) => node.textContent);
  await page.close();
  serve.kill("SIGINT");
  await new Promise((done) => serve.on("exit", done));
  return result;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const scratch = mkdtempSync(join(tmpdir(), "morvel-dashboard-bench-"));
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
const watchRuns = [];
const serveRuns = [];
try {
  for (let pair = 0; pair < pairs; pair++) {
    watchRuns.push(await watchRound(scratch));
    serveRuns.push(await serveRound(browser));
    const w = watchRuns.at(-1);
    const s = serveRuns.at(-1);
    console.log(
      `pair ${pair + 1}: watch ${w.rate.toFixed(2)} readings/s, ${(w.cpuPerReading * 1e6).toFixed(0)} µs CPU each; ` +
        `serve ${s.rate.toFixed(2)} readings/s, ${(s.cpuPerReading * 1e6).toFixed(0)} µs CPU each (page: ${s.pageRate})`
    );
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
const watchRate = median(watchRuns.map((r) => r.rate));
const serveRate = median(serveRuns.map((r) => r.rate));
const watchCpu = median(watchRuns.map((r) => r.cpuPerReading));
const serveCpu = median(serveRuns.map((r) => r.cpuPerReading));
console.log(`\n${parameters.join(" ")} on J1850 VPW, early replies, --interval 0, ${seconds} s windows, ${pairs} pairs`);
console.log(`watch: ${watchRate.toFixed(2)} readings/s (median), ${(watchCpu * 1e6).toFixed(0)} µs CPU per reading`);
console.log(`serve: ${serveRate.toFixed(2)} readings/s (median), ${(serveCpu * 1e6).toFixed(0)} µs CPU per reading`);
console.log(`serve / watch readings/s: ${(serveRate / watchRate).toFixed(3)} (at least 0.95 wanted)`);
process.exit(serveRate / watchRate >= 0.95 ? 0 : 1);
