// The PlayStation steps of the page against the session controller in real mode, driving the
// simulated engine: search, a refused PIN with the engine's reason, pairing with a looked-up account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, session, waitBadge } from './lib.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const heading = (page, name) => page.getByRole('heading', { name, exact: true });
const button = (page, name) => page.getByRole('button', { name, exact: true });

test('real mode: search the simulated PS5, a wrong PIN shows the engine reason, the right one pairs', async (t) => {
  // the refused PIN is a 409 from /api/pair, which the browser reports as a failed load
  const { page, app } = await session(t, browser, { real: true, allow: [/\/api\/pair$/] });
  await app.waitState((s) => s.engine.running, 'the engine running', 15000);

  await button(page, 'Procurar PS5').click();
  await page.locator('#pin').waitFor({ timeout: 15000 });
  const found = await app.state();
  assert.equal(found.consoles[0].id, 'sim-ps5');
  assert.equal(found.consoles[0].ip, '127.0.0.1');
  assert.equal(found.searching, false);
  assert.equal(await heading(page, 'Parear com PS5 simulado').count(), 1);

  // the simulated console takes only 12345678
  await page.fill('#account', 'jogador_1');
  await page.locator('#pin').pressSequentially('8765-4321');
  await button(page, 'Parear').click();
  await page.getByText('O PS5 recusou o código. Confira os 8 números e o ID da conta PSN.').first().waitFor({ timeout: 15000 });
  let st = await app.state();
  assert.equal(st.pairing.active, false);
  assert.match(st.pairing.error, /^O PS5 recusou o código/);
  assert.equal(st.consoles[0].paired, false);

  await page.fill('#pin', '');
  await page.locator('#pin').pressSequentially('1234-5678');
  await button(page, 'Parear').click();
  await heading(page, 'Pronto para jogar').waitFor({ timeout: 15000 });
  st = await app.state();
  assert.equal(st.consoles[0].paired, true);
  assert.equal(st.pairing.error, null);
  assert.deepEqual(app.lookup.requests[0].body, { online_id: 'jogador_1' });
  await waitBadge(page, 'Pronto');
});
