// The PlayStation steps of the page against the session controller in real mode, driving the
// simulated engine: search, a refused PIN with the engine's reason, pairing with a looked-up account,
// playing (control, situations, HUD, a setting that reconnects, stop) and the console's passcode.
// MARVANE_SHOTS_DIR=<folder> keeps pictures of the session card while playing.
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

// Pairs the simulated PS5 through the page (the PIN it takes is 12345678).
async function pairThroughPage(page, app) {
  await app.waitState((s) => s.engine.running, 'the engine running', 15000);
  await button(page, 'Procurar PS5').click();
  await page.locator('#pin').waitFor({ timeout: 15000 });
  await page.fill('#account', 'jogador_1');
  await page.locator('#pin').pressSequentially('1234-5678');
  await button(page, 'Parear').click();
  await heading(page, 'Pronto para jogar').waitFor({ timeout: 15000 });
}

const shotsDir = process.env.MARVANE_SHOTS_DIR || '';

test('real mode: play the simulated PS5, control off and on, situations, HUD, a live settings change, stop', async (t) => {
  const { page, app } = await session(t, browser, { real: true });
  await pairThroughPage(page, app);

  await button(page, 'Jogar').click();
  await heading(page, 'Conectado ao PS5 simulado').waitFor({ timeout: 15000 });
  // the profile went first, then the connection; capture is armed once the session is up and the
  // start notice shown over the game was confirmed
  let st = await app.waitState((s) => s.session.state === 'connected' && s.control.on, 'connected with control on', 15000);
  assert.equal(app.noticesConfirmed(), 1);
  assert.equal(st.session.console_id, 'sim-ps5');
  assert.equal(st.session.error, null);
  await button(page, 'Desligar controle').waitFor();
  if (shotsDir) await page.locator('.session-card').screenshot({ path: shotsDir + '/real-session-playing.png' });

  await button(page, 'Desligar controle').click();
  await button(page, 'Ligar controle').waitFor();
  assert.equal((await app.state()).control.on, false);
  await button(page, 'Ligar controle').click();
  await button(page, 'Desligar controle').waitFor();
  assert.equal((await app.state()).control.on, true);

  // the situations of the GTA VI profile, through the engine
  for (const [label, ctx] of [['Carro', 'driving'], ['Menu', 'menu'], ['Voo', 'flying'], ['A pé', 'on_foot']]) {
    await page.locator('.sit', { hasText: label }).click();
    await app.waitState((s) => s.context === ctx, 'situation ' + ctx);
    await page.waitForFunction((l) => document.getElementById('situation').textContent === l, label);
    if (shotsDir && ctx === 'driving') await page.locator('.session-card').screenshot({ path: shotsDir + '/real-session-driving.png' });
  }

  // HUD and a setting the engine reads at start: the session reconnects to the same console
  await page.goto(app.url + '#prefs');
  await page.getByText('Avisos e dicas').first().waitFor();
  const pref = (label) => page.locator('.pref', { has: page.locator('.pref-label span', { hasText: label }) });
  await pref('Avisos e dicas').locator('input').click();
  await app.waitState((s) => s.hud.on === false, 'HUD off');
  await pref('Resolução').getByRole('radio', { name: '720p', exact: true }).click();
  await app.waitState((s) => s.settings.resolution === 720, 'resolution 720');
  await app.waitState((s) => s.session.state !== 'connected', 'the session reconnecting', 15000);
  st = await app.waitState((s) => s.session.state === 'connected' && s.control.on, 'connected again', 20000);
  assert.equal(st.session.console_id, 'sim-ps5');

  await page.goto(app.url + '#home');
  await button(page, 'Parar de jogar').click();
  await heading(page, 'Pronto para jogar').waitFor({ timeout: 15000 });
  st = await app.state();
  assert.deepEqual([st.session.state, st.control.on], ['idle', false]);
});

test('real mode: the console asks for the passcode; a wrong one is refused, the right one plays', async (t) => {
  process.env.SIM_ENGINE_PASSCODE = '4321';
  let started;
  try {
    started = await session(t, browser, { real: true, allow: [/\/api\/passcode$/] });
  } finally {
    delete process.env.SIM_ENGINE_PASSCODE;
  }
  const { page, app } = started;
  await pairThroughPage(page, app);
  await button(page, 'Jogar').click();
  await page.locator('#passcode').waitFor({ timeout: 15000 });
  await page.locator('#passcode').pressSequentially('1111');
  await button(page, 'Enviar').click();
  await page.locator('.passcode .field-err').waitFor({ timeout: 15000 });
  await page.fill('#passcode', '');
  await page.locator('#passcode').pressSequentially('4321');
  await button(page, 'Enviar').click();
  await app.waitState((s) => s.session.state === 'connected' && s.control.on, 'connected with control on', 15000);
});
