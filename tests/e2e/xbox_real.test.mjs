// The Xbox path of the page against the session controller in real mode and the simulated engine
// with its Xbox back end: the runtime is not on this PC, so choosing the Xbox downloads it as a signed
// package from the vendor-service stand-in (progress on the page), then the code card, the account
// ready, the search, play, stop and sign-out.
// Needs a binary built with the committed test signing key (the test command's build); other builds
// refuse the package and the test is skipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { startBrowser, session } from './lib.mjs';
import { makeTls, signedManifest, startStandIn } from './service.mjs';

const button = (page, name) => page.getByRole('button', { name, exact: true });
const heading = (page, name) => page.getByRole('heading', { name, exact: true });

// A complete runtime folder as a ZIP, with 2 MB of filler so that the download shows its progress.
function runtimeZip(file) {
  execFileSync('python3', ['-c', `
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    node = zipfile.ZipInfo('node'); node.external_attr = 0o100755 << 16
    z.writestr(node, '#!/bin/sh\\n')
    z.writestr('packages/transport-xbox-sidecar/live/host.mjs', 'export {};\\n')
    z.writestr('packages/transport-xbox-sidecar/dist/index.html', '<!doctype html>\\n')
    z.writestr('leia.bin', os.urandom(2 * 1024 * 1024))
`, file]);
  return fs.readFileSync(file);
}

// Serves the archive in two halves; the second goes out when the test calls release().
async function startHeldArchive(tls, zip) {
  let release;
  const gate = new Promise((r) => { release = r; });
  const server = https.createServer({ cert: fs.readFileSync(tls.cert), key: fs.readFileSync(tls.key) }, async (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': zip.length });
    res.write(zip.subarray(0, zip.length >> 1));
    await gate;
    res.end(zip.subarray(zip.length >> 1));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `https://127.0.0.1:${server.address().port}/pacotes/xbox-1.0.0.zip`,
    release: () => release(),
    close: () => new Promise((r) => { release(); server.closeAllConnections(); server.close(r); }),
  };
}

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

test('real mode Xbox: the runtime downloads from the service, code card, ready, search, play, stop, sign out', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-xbox-e2e-'));
  const tls = makeTls(dir);
  const zip = runtimeZip(path.join(dir, 'xbox.zip'));
  const archive = await startHeldArchive(tls, zip);
  const root = path.join(dir, 'servico');
  fs.mkdirSync(path.join(root, 'atualizacoes'), { recursive: true });
  fs.writeFileSync(path.join(root, 'atualizacoes/xbox.json'), signedManifest('tovra-xbox', '1.0.0', zip, archive.url));
  const service = await startStandIn(root, tls);
  t.after(async () => {
    service.stop();
    await archive.close();
  });

  const { page, app } = await session(t, browser, {
    real: true,
    mock: false,
    env: {
      MARVANE_TEST_SERVICE_URL: service.url + '/',
      MARVANE_TEST_CA: tls.ca,
      XDG_DATA_HOME: path.join(dir, 'xdg'),
      SIM_ENGINE_SIGNIN_MS: '1500',
    },
  });
  t.after(() => fs.rmSync(dir, { recursive: true, force: true })); // after the application ended
  await app.waitState((s) => s.engine.running, 'the engine running', 15000);

  await page.getByRole('radio', { name: 'Xbox Series X/S' }).click();
  await heading(page, 'Entrar com a conta Microsoft').waitFor();
  const st = await app.waitState((s) => s.xbox.download > 0 || s.xbox.download_error, 'the runtime download under way', 15000);
  if (st.xbox.download_error && /a assinatura do pacote não confere|não tem a chave/.test(st.xbox.download_error)) {
    t.skip('this binary was not built with the test signing key (MARVANE_UPDATE_PUBKEY): ' + st.xbox.download_error);
    return;
  }
  assert.equal(st.xbox.download_error, null);
  assert.equal(st.xbox.runtime, false);
  await page.getByText(/^Baixando o componente… \d+%$/).waitFor();
  assert.equal(await page.getByRole('progressbar').count(), 1);
  archive.release();

  // the runtime is in place, the engine restarts with it and the sign-in shows a code, then the account
  const signIn = button(page, 'Entrar com a conta Microsoft');
  await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Entrar com a conta Microsoft' && !b.disabled), null, { timeout: 20000 });
  let s = await app.state();
  assert.deepEqual([s.xbox.runtime, s.xbox.download, s.xbox.runtime_missing], [true, null, null]);
  await signIn.click();
  await page.locator('#xbox-code').waitFor({ timeout: 30000 });
  s = await app.state();
  assert.equal(s.xbox.auth, 'code');
  assert.equal(await page.locator('#xbox-code').textContent(), s.xbox.code);
  await button(page, 'Procurar Xbox').waitFor({ timeout: 15000 });
  s = await app.state();
  assert.deepEqual([s.xbox.auth, s.xbox.gamertag], ['ready', 'JogadorSimulado']);

  await button(page, 'Procurar Xbox').click();
  await heading(page, 'Pronto para jogar').waitFor({ timeout: 15000 });
  s = await app.state();
  assert.equal(s.consoles[0].id, 'sim-xbox');
  assert.equal(s.consoles[0].paired, true);

  await button(page, 'Jogar').click();
  s = await app.waitState((x) => x.session.state === 'connected' && x.control.on, 'connected with control on', 20000);
  assert.equal(s.session.console_id, 'sim-xbox');
  assert.equal(app.noticesConfirmed(), 1);
  await page.getByRole('heading', { name: /^Conectado ao / }).waitFor();
  await button(page, 'Parar de jogar').click();
  await heading(page, 'Pronto para jogar').waitFor({ timeout: 15000 });
  assert.equal((await app.state()).session.state, 'idle');

  // forgetting an Xbox is signing out
  await button(page, 'Esquecer este Xbox').click();
  await page.locator('#dlg-confirm-ok').click();
  await heading(page, 'Entrar com a conta Microsoft').waitFor({ timeout: 15000 });
  s = await app.state();
  assert.deepEqual([s.xbox.auth, s.xbox.gamertag, s.xbox.saved, s.consoles[0].paired], ['signed_out', null, false, false]);
});
