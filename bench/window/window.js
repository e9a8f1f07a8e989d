// Window benchmark (run through run.sh): the start-up and the bridge times of the real window
// on a large catalogue. Each figure is printed beside its target; the medians of RUNS starts.
'use strict';

const path = require('node:path');
const { launchApp, waitFor } = require(path.join(__dirname, '../../e2e/harness.js'));

const [dataHome, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 5;

// Times one bridge call in the page itself, so WebDriver's own round trip is not counted.
const TIMED_CALL = `
  const [command, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const begun = performance.now();
  window.__CRESK__.core.invoke(command, args).then(
    (value) => done({ ms: performance.now() - begun, size: Array.isArray(value) ? value.length : null }),
    (error) => done({ ms: performance.now() - begun, error: String(error) }));`;

// list_sources sent while list_gps_photos is on its way: both times.
const SOURCES_DURING_PINS = `
  const done = arguments[arguments.length - 1];
  const invoke = window.__CRESK__.core.invoke;
  const begun = performance.now();
  const pins = invoke('list_gps_photos', {}).then(() => performance.now() - begun);
  setTimeout(() => {
    const asked = performance.now();
    invoke('list_sources', {}).then(async () => {
      const sources = performance.now() - asked;
      done({ sources, pins: await pins });
    }, (error) => done({ error: String(error) }));
  }, 20);`;

const COMMANDS = [
  ['list_sources', {}, 100],
  ['list_collections', {}, 100],
  ['count_photos', {}, 100],
  ['list_photos', { limit: 500, offset: 0 }, 100],
  ['list_photos', { sort: 'name-asc', limit: 500, offset: 0 }, 100],
  ['list_photos', { limit: 500, offset: 500000 }, 100],
  ['list_photos', { dateFrom: '2020-03-01', dateTo: '2020-03-31', limit: 500, offset: 0 }, 100],
  ['list_photos', { query: 'zebracrossing', limit: 500, offset: 0 }, 100],
  ['search_facets', { query: 'zebracrossing' }, 100],
  ['list_sets', { sourceId: 1 }, 500],
  ['list_gps_photos', {}, 1500],
];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const verdict = (ms, target) => (ms < target ? 'ok' : 'MISS');

async function main() {
  const sidebars = [];
  const startups = [];
  const bridge = new Map();
  const during = { sources: [], pins: [] };
  for (let run = 0; run < runs; run += 1) {
    const app = await launchApp({ dataHome });
    try {
      // performance.now() counts from the page's start, which is when the window shows it. The
      // page opens on "Pick a source": the first grid is the first source's, clicked as soon as
      // the sidebar shows it, as a user in a hurry would.
      const sidebar = await waitFor('the sidebar', () =>
        app.driver.executeScript(
          'return document.querySelector("#sources-list .source-row") ? performance.now() : 0'),
        60000, 10);
      await app.driver.executeScript(
        'document.querySelector("#sources-list .source-row .source-label").click()');
      const firstPage = await waitFor('the first grid page', () =>
        app.driver.executeScript(
          'return document.querySelectorAll("#content .tile").length > 0 ? performance.now() : 0'),
        60000, 10);
      sidebars.push(sidebar);
      startups.push(firstPage);
      for (const [command, args] of COMMANDS) {
        const key = `${command} ${JSON.stringify(args)}`;
        const result = await app.driver.executeAsyncScript(TIMED_CALL, command, args);
        if (result.error) throw new Error(`${key}: ${result.error}`);
        if (!bridge.has(key)) bridge.set(key, []);
        bridge.get(key).push(result.ms);
      }
      const both = await app.driver.executeAsyncScript(SOURCES_DURING_PINS);
      if (both.error) throw new Error(`list_sources during list_gps_photos: ${both.error}`);
      during.sources.push(both.sources);
      during.pins.push(both.pins);
    } finally {
      await app.quit();
    }
  }
  console.log(`window on ${dataHome}: median of ${runs} starts\n`);
  console.log(`sidebar after the page's start: ${median(sidebars).toFixed(0)} ms`);
  const start = median(startups);
  console.log(`first grid page after the page's start (the first source clicked as soon as shown): ` +
              `${start.toFixed(0)} ms  target < 1000 ms  ${verdict(start, 1000)}`);
  console.log('\nbridge time of each command (in the page, send to answer):');
  for (const [command, args, target] of COMMANDS) {
    const key = `${command} ${JSON.stringify(args)}`;
    const ms = median(bridge.get(key));
    console.log(`  ${key.padEnd(96)} ${ms.toFixed(1).padStart(8)} ms  target < ${target} ms  ${verdict(ms, target)}`);
  }
  const sources = median(during.sources);
  console.log(`\nlist_sources while list_gps_photos runs: ${sources.toFixed(1)} ms  target < 100 ms  ` +
              `${verdict(sources, 100)}  (list_gps_photos ${median(during.pins).toFixed(0)} ms)`);
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
