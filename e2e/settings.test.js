// The settings dialog in the real window: the catalogue's folder and size, a move through the
// native folder dialog and a reset (each restarting the program), the helper tools when the
// system has none, and updates from a local HTTPS update host: a hostile release note shown as
// text, and one real install of a newer build followed by the restart into it.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, waitFor, tempDir, BINARY, js, textOf, waitText, menu } = require('./harness');

const ROOT = path.resolve(__dirname, '..');
const UPDATE_SERVER = path.join(ROOT, 'desktop/tests/support/update_server.py');
const HOSTILE_NOTE = '<img src=x onerror=window.__pwned=1>';
const NEXT_VERSION = '99.0.0';

const click = (app, selector) => js(app, 'document.querySelector(arguments[0]).click()', selector);

async function openSettings(app) {
  await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
  await menu(app, 'file:settings');
  await waitFor('the settings dialog', () => js(app, 'return !!document.querySelector("[data-role=settings] [data-role=catalogue-path]")'));
}

/** Accepts the web view's confirmation and answers its text. */
async function acceptConfirm(app) {
  const prompt = await waitFor('the confirmation', () => app.driver.switchTo().alert().catch(() => null));
  const message = await prompt.getText();
  await prompt.accept();
  return message;
}

/** Waits until the program has restarted itself (its catalogue's WAL index made afresh). */
async function waitRestart(app, folder) {
  await waitFor(`the restarted application to open ${folder}`, () => fs.existsSync(path.join(folder, 'catalogue.db-shm')), 60000);
  await waitFor('the window of the restarted application', async () => (await app.windowIds()).length > 0, 30000);
}

describe('the catalogue location', () => {
  test('the card shows the folder and size; a move through the native dialog and a reset restart into each folder', async () => {
    const dataHome = tempDir('data');
    const defaultFolder = path.join(dataHome, 'BrivellaCresk');
    const moved = path.join(tempDir('moved'), 'catalogue');
    fs.mkdirSync(moved);  // the folder dialog picks an existing folder
    const env = { CRESK_TEST_DIAGNOSTICS: '1' };
    let app = await launchApp({ dataHome, env });
    try {
      await openSettings(app);
      assert.equal(await textOf(app, '[data-role=catalogue-path]'), defaultFolder);
      assert.match(await textOf(app, '[data-role=catalogue-size]'), /^Default location · \d+\.\d+ (KB|MB) total \(SQLite \d+\.\d+ (KB|MB), thumbnails \d+\.\d+ (KB|MB)\)$/);
      assert.equal(await js(app, 'return !!document.querySelector("[data-action=settings-reset]")'), false);

      await click(app, '[data-action=settings-move]');
      await app.answerDialog('Pick a folder to hold the catalogue', moved);
      assert.match(await acceptConfirm(app), new RegExp(`^Move the catalogue to:\\n\\n${moved.replace(/[/.]/g, '\\$&')}\\n\\nTotal to copy: .+\\nThe app will restart automatically when done.\\n\\nContinue\\?$`));
      fs.rmSync(path.join(defaultFolder, 'catalogue.db-shm'), { force: true });
      await waitRestart(app, moved);
      await app.quit();

      app = await launchApp({ dataHome, env });
      await openSettings(app);
      assert.equal(await textOf(app, '[data-role=catalogue-path]'), moved);
      assert.match(await textOf(app, '[data-role=catalogue-size]'), /^Custom location · /);
      await click(app, '[data-action=settings-reset]');
      assert.equal(await acceptConfirm(app), 'Move the catalogue back to the default location?\n\nThe app will restart automatically.');
      await waitRestart(app, defaultFolder);
      await app.quit();

      app = await launchApp({ dataHome, env });
      await openSettings(app);
      assert.equal(await textOf(app, '[data-role=catalogue-path]'), defaultFolder);
    } finally {
      await app.quit();
    }
  });

  test('a move into a folder that cannot be made says "Move failed: …" and the program stays usable', async () => {
    const blocker = path.join(tempDir('blocked'), 'a-file');
    fs.writeFileSync(blocker, 'not a folder');
    const app = await launchApp({ env: { CRESK_TEST_DIAGNOSTICS: '1', CRESK_TEST_DIALOG_ANSWER: path.join(blocker, 'catalogue') } });
    try {
      await openSettings(app);
      await click(app, '[data-action=settings-move]');
      await acceptConfirm(app);
      const alert = await waitFor('the failure', () => app.driver.switchTo().alert().catch(() => null));
      assert.match(await alert.getText(), /^Move failed: /);
      await alert.accept();
      assert.equal(await js(app, 'return !!document.querySelector("[data-role=settings-busy]")'), false);
      assert.deepEqual(await app.invoke('list_sources'), []);
    } finally {
      await app.quit();
    }
  });
});

describe('helper tools', () => {
  test('exiftool and ffmpeg hidden from the program show their install hints', async () => {
    // The program runs in a mount namespace of its own where both tools are the null device
    // (a user who is not root gets one through a user namespace of their own).
    const wrapper = path.join(tempDir('hide'), 'hidden-tools.sh');
    const unshare = process.getuid() === 0 ? 'unshare --mount' : 'unshare --mount --map-root-user';
    fs.writeFileSync(wrapper, `#!/bin/sh\nexec ${unshare} sh -c 'for t in $(command -v exiftool) $(command -v ffmpeg); do mount --bind /dev/null "$t"; done; exec "$0" "$@"' ` +
      `'${BINARY}' "$@"\n`, { mode: 0o755 });
    const app = await launchApp({ env: { CRESK_TEST_DIAGNOSTICS: '1', CRESK_E2E_BINARY: wrapper } });
    try {
      await openSettings(app);
      await waitText(app, '[data-tool=exiftool]',
        /exiftool missing — RAW previews and caption write-back are disabled\. Install: sudo apt install libimage-exiftool-perl$/);
      assert.match(await textOf(app, '[data-tool=ffmpeg]'), /ffmpeg missing — video thumbnails are disabled\. Install: sudo apt install ffmpeg$/);
    } finally {
      await app.quit();
    }
  });
});

// ---- updates from a local HTTPS host ----

function run(cmd, args, options = {}) {
  return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

/** The update host: a throwaway authority, its server certificate, a minisign key pair. */
function makeUpdateHost() {
  const dir = tempDir('update-host');
  const file = (name) => path.join(dir, name);
  fs.mkdirSync(file('www'));
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Test update authority', '-keyout', file('ca.key'), '-out', file('ca.pem')]);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', file('server.key'), '-out', file('server.csr')]);
  fs.writeFileSync(file('san.ext'), 'subjectAltName=IP:127.0.0.1\n');
  run('openssl', ['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial', '-days', '2', '-extfile', file('san.ext'), '-out', file('server.pem')]);
  run('minisign', ['-G', '-W', '-p', file('update.pub'), '-s', file('update.key')]);
  const server = spawn('python3', [UPDATE_SERVER, dir], { stdio: 'ignore' });
  return {
    dir,
    server,
    publicKey: fs.readFileSync(file('update.pub')).toString('base64'),
    async port() {
      await waitFor('the update host', () => fs.existsSync(file('port')));
      return Number(fs.readFileSync(file('port'), 'utf8'));
    },
    /** Publishes `binary` as `version` with `notes`, and the release notes file `releases`. */
    async publish(binary, version, notes, releases) {
      const port = await this.port();
      fs.mkdirSync(file('www/cresk-desktop'), { recursive: true });
      fs.writeFileSync(file('www/cresk-desktop/RELEASES.md'), releases);
      fs.copyFileSync(binary, file('www/package'));
      run('minisign', ['-S', '-s', file('update.key'), '-m', file('www/package'), '-x', file('package.minisig'), '-t', `release ${version}`]);
      const manifest = {
        version,
        notes,
        pub_date: '2026-12-17T10:00:00Z',
        platforms: {
          'linux-x86_64': {
            url: `https://127.0.0.1:${port}/package`,
            signature: fs.readFileSync(file('package.minisig')).toString('base64'),
            size: fs.statSync(binary).size,
          },
        },
      };
      fs.writeFileSync(file('www/latest.json'), JSON.stringify(manifest));
    },
    async env() {
      return {
        CRESK_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${await this.port()}/latest.json?bust={{current_version}}`,
        CRESK_TEST_UPDATE_PUBLIC_KEY: this.publicKey,
        CRESK_TEST_UPDATE_CA_FILE: file('ca.pem'),
      };
    },
  };
}

/**
 * The application built as a later release (99.0.0): $CRESK_NEXT_BINARY (scripts/test builds
 * it), else built here beside the release build, which it shares every object but one with.
 */
function nextBinary() {
  if (process.env.CRESK_NEXT_BINARY) return process.env.CRESK_NEXT_BINARY;
  run(path.join(ROOT, 'scripts/build'), ['release', 'brivella-cresk-desktop-next'], { timeout: 1200000 });
  return path.join(ROOT, 'build/release/bin/brivella-cresk-desktop-next');
}

describe('updates', () => {
  let host;
  let installed;
  before(() => {
    host = makeUpdateHost();
    // The program as a user installed it, in a folder of their own.
    installed = path.join(tempDir('install'), 'bin', 'brivella-cresk-desktop');
    fs.mkdirSync(path.dirname(installed));
    fs.copyFileSync(BINARY, installed);
    fs.chmodSync(installed, 0o755);
  });
  after(() => host?.server.kill());

  test('release notes are shown as text; "Install & restart" installs the newer build and the program comes back as it', async () => {
    const next = nextBinary();
    const releases = `# Releases\n\n## ${NEXT_VERSION} - 2026-12-17\n${HOSTILE_NOTE}; Faster imports\n\n## 1.0.0 - 2026-01-05\nFirst release\n`;
    await host.publish(next, NEXT_VERSION, 'The manifest\'s own notes', releases);
    const dataHome = tempDir('data');
    const env = { CRESK_TEST_DIAGNOSTICS: '1', CRESK_E2E_BINARY: installed, ...(await host.env()) };
    let app = await launchApp({ dataHome, env });
    try {
      const running = (await app.call('app.getVersion')).value;
      assert.deepEqual(await app.invoke('updater_check'),
        { available: true, current_version: running, version: NEXT_VERSION, body: 'The manifest\'s own notes' });
      await openSettings(app);
      await click(app, '[data-action=settings-update-check]');
      await waitFor('the update card', () => js(app, 'return !document.querySelector("[data-role=update-card]").hidden'), 30000);
      assert.equal(await textOf(app, '.update-versions'), `v${running} → v${NEXT_VERSION}`);
      // The release notes file from the update host, a hostile note in it shown as text.
      assert.equal(await textOf(app, '[data-role=update-summary]'),
        '1 new version to install — and 1 recent version you already have below for context.');
      assert.deepEqual(await js(app, `return [...document.querySelectorAll("[data-role=update-notes] .update-entry")]
        .map((e) => [e.querySelector("b").textContent, [...e.querySelectorAll("li")].map((li) => li.textContent)])`),
        [[`v${NEXT_VERSION}`, [HOSTILE_NOTE, 'Faster imports']], ['v1.0.0', ['First release']]]);
      assert.ok(fs.readFileSync(path.join(host.dir, 'requests.log'), 'utf8').match(/^\/cresk-desktop\/RELEASES\.md\?bust=\d{13}$/m));
      assert.equal(await js(app, 'return document.querySelectorAll("[data-role=update-card] img").length'), 0);
      assert.equal(await js(app, 'return window.__pwned ?? null'), null);

      const pid = app.pid();
      await click(app, '[data-action=settings-update-install]');
      await waitFor('the new build in place', () => fs.readFileSync(installed).equals(fs.readFileSync(next)), 60000);
      // Until the restart, the process still runs the replaced (deleted) file.
      await waitFor('the restart into the new build', () => !fs.readlinkSync(`/proc/${pid}/exe`).endsWith(' (deleted)'), 30000);
      await waitFor('the window of the restarted application', async () => (await app.windowIds()).length > 0, 30000);
      assert.equal(app.pid(), pid, 'the same process runs the new program');
      assert.equal(app.ended(), false);
      assert.deepEqual(fs.readdirSync(path.dirname(installed)), ['brivella-cresk-desktop']);
      await app.quit();

      app = await launchApp({ dataHome, env });
      assert.equal((await app.call('app.getVersion')).value, NEXT_VERSION);
      assert.deepEqual(await app.invoke('updater_check'), { available: false, current_version: NEXT_VERSION, version: '', body: '' });
      await assert.rejects(app.invoke('updater_install'), { message: 'No update available' });
      await openSettings(app);
      await click(app, '[data-action=settings-update-check]');
      await waitText(app, '[data-role=update-status]', `You're on the latest version (v${NEXT_VERSION}).`);
    } finally {
      await app.quit();
    }
  });
});
