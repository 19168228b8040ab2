// A whole self-update seen from the page: a copy of the binary (build N) runs in real mode with the
// page open; the vendor-service stand-in offers build N+1, a copy whose build number was changed in
// place. The page's own buttons check, let the update download, and apply it; N+1 must answer on
// the same address, N must be gone, and the page must reload exactly once and work on the new build.
// Needs a binary built with the committed test signing key (the test command's build); other builds
// refuse the manifest and the test is skipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, startBrowser, watch, waitBadge, BIN } from './lib.mjs';
import { makeTls, signedUpdate, startStandIn } from './service.mjs';

const STAMP = 'marvane-build-number:';

// A copy of the executable without its debugging information (build N), and the same copy with
// build number N+1: the number sits once in the file after a marker and is replaced in place.
function builds(dir) {
  const file = path.join(dir, 'n');
  execFileSync('objcopy', ['--strip-debug', BIN, file]);
  const n = fs.readFileSync(file);
  const at = n.indexOf(STAMP);
  assert.ok(at >= 0 && n.indexOf(STAMP, at + 1) < 0, 'the build number is in the executable once');
  const version = /^\d+/.exec(n.toString('latin1', at + STAMP.length, at + STAMP.length + 20))[0];
  const next = String(Number(version) + 1);
  assert.equal(next.length, version.length, 'the next build number has as many digits');
  const nextBytes = Buffer.from(n);
  nextBytes.write(STAMP + next, at, 'latin1');
  return { version, next, n, nextBytes };
}

// The processes whose executable is `exe`.
function processesOf(exe) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try { if (fs.readlinkSync(`/proc/${name}/exe`) === exe) out.push(Number(name)); } catch { /* gone or not ours */ }
  }
  return out;
}

// The status shown on the updates screen, every time it changes.
function recordStatus(page) {
  return page.addInitScript(() => {
    window.__statuses = [];
    new MutationObserver(() => {
      const t = (document.getElementById('update-status') || {}).textContent;
      if (t && window.__statuses[window.__statuses.length - 1] !== t) window.__statuses.push(t);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

test('an update from the page: check, download, apply, the new build on the same address, one reload', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-update-e2e-'));
  const exe = path.join(dir, 'solto', 'marvane');
  const tls = makeTls(dir);
  const root = path.join(dir, 'servico');
  fs.mkdirSync(path.join(root, 'atualizacoes'), { recursive: true });
  fs.mkdirSync(path.join(root, 'pacotes'));
  const service = await startStandIn(root, tls);
  // The application first (the successor is not our child: it ends through its own page, else by
  // signal), then the service and the folder.
  let app = null;
  const successors = () => processesOf(exe).filter((pid) => pid !== app.child.pid);
  t.after(async () => {
    if (app) {
      for (const pid of successors()) {
        try {
          const home = await (await fetch(app.url)).text();
          const token = /__TOVRA_TOKEN__="([0-9a-f]+)"/.exec(home)[1];
          await fetch(app.url + 'api/quit', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-TOVRA-Token': token }, body: '{}' });
          for (let i = 0; i < 100 && processesOf(exe).includes(pid); i++) await new Promise((r) => setTimeout(r, 100));
        } catch { /* already gone */ }
        try { process.kill(pid, 'SIGKILL'); } catch { /* ended */ }
      }
      await app.stop();
    }
    service.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // Build N is the version this binary was built with; the copy runs from a folder of its own.
  fs.mkdirSync(path.dirname(exe));
  const { version, next, n, nextBytes } = builds(dir);
  fs.writeFileSync(exe, n, { mode: 0o755 });
  const url = `${service.url}/pacotes/marvane-${next}.bin`;
  fs.writeFileSync(path.join(root, 'pacotes', `marvane-${next}.bin`), nextBytes);
  fs.writeFileSync(path.join(root, 'atualizacoes/latest.json'),
    signedUpdate('tovra-update', Number(next), nextBytes, url, ['Atalhos novos para o GTA VI']));

  app = await startApp({
    real: true, bin: exe, lookupUrl: service.url,
    env: { MARVANE_TEST_CA: tls.ca, XDG_DATA_HOME: path.join(dir, 'xdg') },
  });
  const first = await app.state();
  assert.equal(String(first.app.version), version);
  if (first.update.status === 'disabled') {
    t.skip('this binary has no update key (MARVANE_UPDATE_PUBKEY)');
    return;
  }

  const page = await browser.ctx.newPage();
  page.setDefaultTimeout(10000);
  const problems = watch(page, app.origin);
  let loads = 0;
  page.on('load', () => { loads++; });
  await recordStatus(page);
  await page.goto(app.url + '#updates');
  await waitBadge(page, 'Pronto', 15000);
  await page.getByRole('heading', { name: 'Atualizações', exact: true }).waitFor();
  assert.equal(await page.locator('.footer-ver').textContent(), 'versão ' + version);

  // The check finds N+1 and, automatic updates being on, downloads it at once.
  await page.getByRole('button', { name: 'Procurar atualização', exact: true }).click();
  await page.locator('#update-status', { hasText: 'Pronta para instalar' }).waitFor({ timeout: 60000 });
  const seen = await page.evaluate(() => window.__statuses);
  const order = ['Aguardando', 'Procurando…', 'Versão nova disponível', 'Baixando…', 'Pronta para instalar'];
  assert.deepEqual([...seen].sort((a, b) => order.indexOf(a) - order.indexOf(b)), seen, 'statuses in their order: ' + seen);
  assert.ok(seen.every((s) => order.includes(s)), 'no failure on the way: ' + seen);
  await page.getByText('Atalhos novos para o GTA VI').waitFor();
  const s = await app.state();
  assert.deepEqual([s.update.status, String(s.update.latest)], ['ready', next]);
  assert.ok(fs.existsSync(exe + '.new'));

  // Apply: N swaps the executables, ends and starts N+1 on the same port; the page reloads once.
  const reloaded = page.waitForEvent('load', { timeout: 60000 });
  await page.getByRole('button', { name: 'Atualizar agora', exact: true }).click();
  await reloaded;
  assert.deepEqual(await app.exited, { code: 0, signal: null }, 'build N ended by itself\n' + app.stderr());
  await waitBadge(page, 'Pronto', 15000);
  await page.locator('.footer-ver', { hasText: 'versão ' + next }).waitFor();
  assert.equal(String((await app.state()).app.version), next);
  assert.equal(successors().length, 1, 'one process runs the new build from the same place');
  assert.equal(fs.readFileSync(exe).equals(nextBytes), true);

  // The reloaded page works with the new build: another check finds nothing newer.
  await page.getByRole('button', { name: 'Procurar atualização', exact: true }).click();
  await page.locator('#update-status', { hasText: 'Você está na versão mais nova' }).waitFor({ timeout: 20000 });
  assert.equal(loads, 2, 'the first load and exactly one reload');
  assert.deepEqual(problems, []);
  await page.close();
});
