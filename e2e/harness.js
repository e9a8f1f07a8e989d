// Drives the real application window through WebKitWebDriver, for the end-to-end tests.
//
//   const { launchApp } = require('./harness');
//   const app = await launchApp({ env: { CRESK_TEST_DIALOG_ANSWER: '/tmp/x' } });
//   const sources = await app.invoke('list_sources', {});
//   await app.quit();
//
// Each launch gets its own WebKitWebDriver, a fresh XDG_DATA_HOME (unless `dataHome` is
// given) and `--automation`; one Xvfb display serves the whole test file. The executable is
// $CRESK_BINARY (default: build/release/bin/brivella-cresk-desktop).
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder } = require('selenium-webdriver');

const ROOT = path.resolve(__dirname, '..');
const BINARY = path.resolve(process.env.CRESK_BINARY || path.join(ROOT, 'build/release/bin/brivella-cresk-desktop'));
const LAUNCHER = path.join(__dirname, 'launch-app.sh');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, check, timeoutMs = 20000, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `cresk-e2e-${prefix}-`));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One virtual display per test process, started on first use and stopped at exit.
let display = null;
async function xDisplay() {
  if (display) return display.name;
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with status ${code}`)));
    xvfb.on('error', reject);
  });
  // The display lives until the test process exits; it must not keep that process alive.
  xvfb.stdio[3].destroy();
  xvfb.unref();
  display = { name: `:${number}`, process: xvfb };
  process.on('exit', () => xvfb.kill());
  return display.name;
}

// Serialisable result of one bridge call made in the page: {ok, value} or {ok: false, error,
// errorType} where errorType is typeof the rejection (the bridge rejects with plain strings).
const CALL_IN_PAGE = `
  const [path, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  let target = window.__CRESK__;
  for (const part of path.split('.')) target = target[part];
  Promise.resolve().then(() => target(...args)).then(
    (value) => done({ ok: true, value: value === undefined ? null : value }),
    (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error && error.message), errorType: typeof error }),
  );`;

class BridgeError extends Error {
  constructor(result) {
    super(result.error);
    this.errorType = result.errorType;
  }
}

/**
 * Starts a WebKitWebDriver on the test display, with `env` added to this process's environment,
 * and opens a session of `binary` (given `--automation` and `args`), which `ready` may wait on.
 * Answers {driver, driverLog, stopDriver}; when any step fails the driver is stopped and the
 * error tells what it logged, and `failureNote()` after it.
 */
async function startSession({ env, browserName, binary, args = [], ready = async () => {}, failureNote = () => '' }) {
  const port = await freePort();
  const driverLog = [];
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, DISPLAY: await xDisplay(), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProcess.stdout.on('data', (chunk) => driverLog.push(String(chunk)));
  driverProcess.stderr.on('data', (chunk) => driverLog.push(String(chunk)));
  const driverEnded = new Promise((resolve) => driverProcess.on('exit', resolve));
  const stopDriver = async () => {
    if (driverProcess.exitCode === null && driverProcess.signalCode === null) driverProcess.kill();
    await driverEnded;
  };
  try {
    await waitFor('WebKitWebDriver', () =>
      fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok, () => false));
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName,
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
      })
      .build();
    await driver.manage().setTimeouts({ script: 30000 });
    await ready(driver);
    return { driver, driverLog, stopDriver };
  } catch (error) {
    await stopDriver();
    error.message += `\nWebKitWebDriver said:\n${driverLog.join('')}${failureNote()}`;
    throw error;
  }
}

/**
 * Starts the application under WebKitWebDriver.
 * @param {object} [options]
 * @param {string} [options.dataHome] XDG_DATA_HOME for the run (default: a fresh folder)
 * @param {object} [options.env] more environment variables for the application
 * @param {string[]} [options.args] more command-line arguments (besides --automation)
 * @returns {Promise<App>} {driver, dataHome, invoke, call, quit, exitStatus, stdout, stderr}
 */
async function launchApp({ dataHome, env = {}, args = [] } = {}) {
  if (!fs.existsSync(BINARY)) throw new Error(`no application at ${BINARY} (set CRESK_BINARY)`);
  dataHome = dataHome || tempDir('data');
  const out = tempDir('out');
  const { driver, driverLog, stopDriver } = await startSession({
    env: { XDG_DATA_HOME: dataHome, CRESK_E2E_BINARY: BINARY, CRESK_E2E_OUT: out, ...env },
    browserName: 'Brivella Cresk',
    binary: LAUNCHER,
    args,
    ready: (session) => waitFor('the page and its bridge', () =>
      session.executeScript('return document.readyState === "complete" && !!window.__CRESK__').catch(() => false)),
    failureNote: () => `\napplication stderr:\n${readOr(path.join(out, 'stderr'))}`,
  });

  const statusFile = path.join(out, 'status');
  const app = {
    driver,
    dataHome,
    /** A bridge call in the page, e.g. call('app.getVersion'); answers {ok, value|error, errorType}. */
    async call(pathInBridge, ...callArgs) {
      return driver.executeAsyncScript(CALL_IN_PAGE, pathInBridge, callArgs);
    },
    /** core.invoke(cmd, args): the answer, or a BridgeError whose message is the error text. */
    async invoke(cmd, invokeArgs = {}) {
      const result = await app.call('core.invoke', cmd, invokeArgs);
      if (!result.ok) throw new BridgeError(result);
      return result.value;
    },
    /** The application's process id (the same across a restart, which replaces the program). */
    pid: () => Number(readOr(path.join(out, 'pid')).trim()) || null,
    /**
     * The ids of the application's windows shown on the test display: its main window, and
     * besides it a dialog or an open menu (whose pop-up has no title).
     */
    async shownWindowIds() {
      const env = { ...process.env, DISPLAY: await xDisplay() };
      const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid())], { env, encoding: 'utf8' });
      return found.stdout.trim().split('\n').filter(Boolean);
    },
    /** The ids of the X windows titled "Brivella Cresk" on the test display. */
    async windowIds() {
      const env = { ...process.env, DISPLAY: await xDisplay() };
      const found = spawnSync('xdotool', ['search', '--name', '^Brivella Cresk$'], { env, encoding: 'utf8' });
      return found.stdout.trim().split('\n').filter(Boolean);
    },
    /**
     * Answers the application's real open dialog titled `title` as a user would: types `path`
     * into its location field and presses Enter, or presses Escape when `path` is null. (Without
     * CRESK_TEST_DIALOG_ANSWER, dialog.open shows that dialog.)
     */
    async answerDialog(title, path) {
      const env = { ...process.env, DISPLAY: await xDisplay() };
      const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      const dialogId = () =>
        spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${escaped}$`], { env, encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean)[0];
      let id = await waitFor(`the dialog "${title}"`, dialogId);
      // The dialog takes input once it is shown and settled, and the location field completes
      // as it is typed into, so each step gets a moment before the next. On a busy machine a
      // key can still arrive before the dialog is ready for it: while the dialog stays open,
      // the answer is given again from the start (the location field's text is replaced).
      await sleep(500);
      // A folder dialog opened on its recent files takes no typed path: it is sent to the home
      // folder first (Alt+Home), where Return chooses the folder typed.
      const folder = path !== null && fs.statSync(path, { throwIfNoEntry: false })?.isDirectory();
      const steps = path === null
        ? [['key', 'Escape']]
        : [...(folder ? [['key', 'alt+Home']] : []), ['key', 'ctrl+l'], ['key', 'ctrl+a'],
          ['type', '--delay', '10', path], ['key', 'Return']];
      for (let attempt = 1; ; attempt++) {
        for (const argv of [['windowfocus', '--sync', id], ...steps]) {
          const result = spawnSync('xdotool', argv, { env, encoding: 'utf8' });
          if (result.status !== 0 && !dialogId()) return;
          if (result.status !== 0) throw new Error(`xdotool ${argv.join(' ')} failed: ${result.stderr}`);
          await sleep(400);
        }
        const closed = await waitFor(`the dialog "${title}" to close`, () => !dialogId(), 5000).then(() => true, () => false);
        if (closed) return;
        if (attempt === 4) throw new Error(`the dialog "${title}" stayed open after ${attempt} answers`);
        id = dialogId() || id;
      }
    },
    /** xprop's text for properties of the application's window, e.g. windowProperties('WM_NAME'). */
    async windowProperties(...names) {
      const [id] = await app.windowIds();
      if (!id) throw new Error('no window "Brivella Cresk" on the display');
      const env = { ...process.env, DISPLAY: await xDisplay() };
      return spawnSync('xprop', ['-id', id, ...names], { env, encoding: 'utf8' }).stdout;
    },
    /** Whether the application has ended. */
    ended: () => fs.existsSync(statusFile),
    /** The application's exit status, once it has ended (waits up to `timeoutMs`). */
    async exitStatus(timeoutMs = 20000) {
      await waitFor('the application to end', () => fs.existsSync(statusFile), timeoutMs);
      return Number(fs.readFileSync(statusFile, 'utf8').trim());
    },
    /**
     * Presses keys on the real window (X events through xdotool, as a user's keyboard would),
     * e.g. pressKeys('ctrl+o'): unlike WebDriver's key actions, these reach GTK first, so
     * menu accelerators work.
     */
    async pressKeys(...keys) {
      const [id] = await app.windowIds();
      if (!id) throw new Error('no window "Brivella Cresk" on the display');
      await app.pressKeysIn(id, ...keys);
    },
    /** The same on the X window `id` (one of windowIds(), such as a dialog's). */
    async pressKeysIn(id, ...keys) {
      const env = { ...process.env, DISPLAY: await xDisplay() };
      for (const argv of [['windowfocus', '--sync', id], ['key', '--clearmodifiers', ...keys]]) {
        const result = spawnSync('xdotool', argv, { env, encoding: 'utf8' });
        if (result.status !== 0) throw new Error(`xdotool ${argv.join(' ')} failed: ${result.stderr}`);
      }
    },
    stdout: () => readOr(path.join(out, 'stdout')),
    stderr: () => readOr(path.join(out, 'stderr')),
    driverLog: () => driverLog.join(''),
    /** Ends the session (closing the window is a normal quit) and the driver. */
    async quit() {
      await driver.quit().catch(() => {});
      await stopDriver();
      // A session that lost its window (after a restart, say) leaves the application running.
      const pid = app.pid();
      if (pid && !app.ended()) {
        await waitFor('the application to end', () => app.ended(), 3000).catch(() => {
          try {
            process.kill(pid, 'SIGKILL');
          } catch {
            // already gone
          }
        });
      }
    },
  };
  return app;
}

function readOr(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// WebKitGTK's own small browser, shipped with the engine the window uses.
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

/**
 * Starts the same browser engine as the window (WebKitGTK's MiniBrowser) under WebKitWebDriver,
 * for pages the application writes rather than shows (the published website). Answers
 * {driver, quit}.
 */
async function launchBrowser() {
  if (!fs.existsSync(MINIBROWSER)) throw new Error(`no browser at ${MINIBROWSER} (libwebkit2gtk-4.1-0)`);
  const { driver, stopDriver } = await startSession({
    env: { XDG_DATA_HOME: tempDir('browser-data') },
    browserName: 'MiniBrowser',
    binary: MINIBROWSER,
  });
  return {
    driver,
    async quit() {
      await driver.quit().catch(() => {});
      await stopDriver();
    },
  };
}

/** Runs the executable directly, without a driver; answers {status, stdout, stderr}. */
function runAppDirectly({ env = {}, args = [], timeoutMs = 20000 } = {}) {
  const result = spawnSync(BINARY, args, { env: { ...process.env, ...env }, timeout: timeoutMs, encoding: 'utf8' });
  return { status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr };
}

/** The names of the X windows on the test display (the xwininfo tree). */
async function windowNames() {
  const result = spawnSync('xwininfo', ['-root', '-tree', '-display', await xDisplay()], { encoding: 'utf8' });
  return [...result.stdout.matchAll(/0x[0-9a-f]+ "([^"]*)"/g)].map((m) => m[1]);
}

// ---- helpers for the tests that drive the page ----

/** Runs `script` in the page, its arguments[0]… being `args`, and answers what it returns. */
const js = (app, script, ...args) => app.driver.executeScript(script, ...args);

/** The text of the first element `selector` finds in the page, or null when there is none. */
const textOf = (app, selector) => js(app, 'const e = document.querySelector(arguments[0]); return e ? e.textContent : null', selector);

/** Waits until that text is `expected` (or matches it, a RegExp); answers the text. */
async function waitText(app, selector, expected, ms = 20000) {
  return waitFor(`${selector} to read ${expected}`, async () => {
    const t = await textOf(app, selector);
    return (expected instanceof RegExp ? expected.test(t ?? '') : t === expected) ? t : null;
  }, ms);
}

/** Sends a native menu id through the window's own event path, as a menu click does. */
async function menu(app, id) {
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__CRESK_TEST_POST__({ call: 'diagnostic', event: 'menu-action', payload: arguments[0] })
      .then(() => done(null), (e) => done(String(e)));`, id);
  assert.equal(result, null, `menu-action ${id}`);
}

/** A one-page PDF with a filled bar, its cross-reference table computed byte for byte. */
function tinyPdf() {
  const content = '0.9 0.4 0.1 rg 20 300 260 60 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R /Resources << >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

module.exports = {
  tinyPdf, launchApp, launchBrowser, runAppDirectly, windowNames, waitFor, sleep, tempDir, BINARY, BridgeError,
  js, textOf, waitText, menu,
};
