import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';

// Views import one another's functions by name: a name that one of them no longer exports, or
// misspells, must fail here rather than blank the window at start.
test('every module of the page links: each imported name is exported', async () => {
  const dir = new URL('../', import.meta.url);
  const modules = readdirSync(dir).filter((f) => f.endsWith('.js'));
  assert.ok(modules.includes('sidebar.js') && modules.includes('grid.js'));
  for (const file of modules) {
    await assert.doesNotReject(import(new URL(file, dir).href), file);
  }
});
