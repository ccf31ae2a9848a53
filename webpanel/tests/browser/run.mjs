// The page's browser tests: one test host (the real bridges on the emulated microscope, the built
// page over HTTP), one headless Chromium driven by playwright-core, and the case files run in
// sequence against it, each case in a fresh page and a file's cases in the order of their names
// (as a module lists its exports). A case file may export hostArguments, the host's options after
// the page folder (its instrument: say ['--bench'] for the optical bench's camera); every other
// export is a case. Prints one line per case with its time; exits 1 when one fails.
//   node run.mjs <tools folder> <test host> <page folder> <chromium> <output folder> <cases>...
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';

const [toolsDir, hostProgram, pageFolder, chromiumPath, outputDir, ...caseFiles] = process.argv.slice(2);
const { chromium } = await import(
  pathToFileURL(join(toolsDir, 'node_modules', 'playwright-core', 'index.mjs')).href
);
mkdirSync(outputDir, { recursive: true });
const TIME_SCALE = Math.max(1, Number(process.env.ZV_TEST_TIME_SCALE) || 1);

/** The host's output: its lines so far, and a wait for one that matches. */
class Host {
  constructor(program, folder, options) {
    this.lines = [];
    this.waiters = [];
    this.process = spawn(program, [folder, ...options], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.stopping = false;
    this.exited = new Promise((done) => this.process.on('exit', (code) => done(code)));
    // Rejects when the host ends before the rig stops it: the running case fails at once
    // instead of waiting for what a dead host cannot send.
    this.death = new Promise((_, fail) =>
      this.process.on('exit', (code, signal) => {
        if (!this.stopping) fail(new Error(`the test host ended ${signal ? `by ${signal}` : `with status ${code}`}`));
      }),
    );
    this.death.catch(() => undefined);
    createInterface({ input: this.process.stdout }).on('line', (line) => {
      this.lines.push(line);
      this.waiters = this.waiters.filter((waiter) => !waiter(line));
    });
  }

  /** The first line (already seen or to come) that starts with prefix, within timeout (longer in a
   * sanitizer's build, whose host runs several times slower: ZV_TEST_TIME_SCALE). */
  waitFor(prefix, timeout = 30000, from = 0) {
    timeout *= TIME_SCALE;
    const seen = this.lines.slice(from).find((line) => line.startsWith(prefix));
    if (seen !== undefined) return Promise.resolve(seen);
    return new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`host said no "${prefix}"`)), timeout);
      this.waiters.push((line) => {
        if (!line.startsWith(prefix)) return false;
        clearTimeout(timer);
        done(line);
        return true;
      });
    });
  }

  mark() {
    return this.lines.length;
  }

  async stop() {
    this.stopping = true;
    this.process.stdin.end();
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
  }
}

const caseModules = [];
for (const caseFile of caseFiles) caseModules.push(await import(pathToFileURL(resolve(caseFile)).href));
const hostOptions = caseModules.flatMap((cases) => cases.hostArguments ?? []);
const host = new Host(hostProgram, pageFolder, hostOptions);
let browser;
let failed = 0;
try {
  const httpPort = (await host.waitFor('HTTP_PORT ', 60000)).split(' ')[1];
  const channelPort = (await host.waitFor('CHANNEL_PORT ')).split(' ')[1];
  const token = (await host.waitFor('TOKEN ')).split(' ')[1];
  // launch() gives the browser a fresh temporary profile of its own.
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1024, height: 700 } });
  // As the application's injected script does, before any page script runs.
  await context.addInitScript(
    ({ url, secret }) => {
      window.zv_channel_url = url;
      window.zv_channel_token = secret;
    },
    { url: `ws://localhost:${channelPort}`, secret: token },
  );
  const rig = {
    base: `http://127.0.0.1:${httpPort}/index.html`,
    host,
    outputDir,
    /** A fresh page on the route, once it has reported its home page (or the time is up). */
    async open(route) {
      const page = await context.newPage();
      const messages = [];
      page.on('console', (message) => messages.push(`${message.type()}: ${message.text()}`));
      page.messages = messages;
      await page.goto(`${rig.base}#${route}`);
      return page;
    },
  };
  for (const cases of caseModules) {
    for (const [name, body] of Object.entries(cases).filter(([, value]) => typeof value === 'function')) {
      const started = Date.now();
      try {
        await Promise.race([body(rig), host.death]);
        console.log(`ok ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
      } catch (error) {
        failed += 1;
        console.log(`FAILED ${name}: ${error.stack ?? error}`);
        // Where each page stood: its route, what its status lines said and its console.
        for (const page of context.pages()) {
          const shown = await page
            .evaluate(() => ({
              route: window.location.hash,
              statuses: [...document.querySelectorAll('[role="status"]')].map((s) => `${s.id}: ${s.textContent}`),
            }))
            .catch((reason) => ({ route: `unreadable (${reason})`, statuses: [] }));
          console.log(`  page at ${shown.route}`);
          for (const line of [...shown.statuses, ...(page.messages ?? [])]) console.log(`    ${line}`);
        }
      } finally {
        for (const page of context.pages()) await page.close();
      }
    }
  }
} catch (error) {
  failed += 1;
  console.log(`FAILED rig: ${error.stack ?? error}`);
} finally {
  if (browser) await browser.close();
  await host.stop();
}
process.exit(failed === 0 ? 0 : 1);
