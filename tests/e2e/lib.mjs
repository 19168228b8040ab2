// Harness of the browser tests: the real marvane binary in demo mode, a loopback stand-in for the
// PSN account lookup service, and a headless Debian chromium that may only talk to loopback.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const BIN = path.resolve(process.env.MARVANE_BIN || path.join(here, '../../build/bin/marvane'));
export const CHROMIUM = process.env.MARVANE_CHROMIUM || '/usr/bin/chromium';
export const ACCOUNT_ID = 'AbCdEfGhIj+=';

// ------------------------------------------------------------------ account lookup stand-in
// Answers POST /v1/psn/lookup with `reply` (changeable by a test) and records every request.
export async function startLookup() {
  const requests = [];
  const stub = { reply: { status: 200, body: { account_id: ACCOUNT_ID } }, requests };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      let json = null;
      try { json = JSON.parse(body); } catch { /* recorded as text */ }
      requests.push({ method: req.method, url: req.url, body: json ?? body });
      const r = req.method === 'POST' && req.url === '/v1/psn/lookup' ? stub.reply : { status: 404, body: {} };
      res.writeHead(r.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(r.body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stub.url = 'http://127.0.0.1:' + server.address().port;
  stub.close = () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); });
  return stub;
}

// ------------------------------------------------------------------ the application
// A test file that is cut short (time-out, crash) must not leave applications behind.
const live = new Set();
process.on('exit', () => { for (const c of live) c.kill('SIGKILL'); });

// The simulated engine beside the binary (build/bin/sim), for the session controller in real mode.
export const SIM_DIR = path.resolve(process.env.MARVANE_SIM_DIR || path.join(path.dirname(BIN), 'sim'));

// The player's side of the start notice in real mode: a private Xvfb display for the application and
// a helper (built beside the binary) that confirms every notice shown on it with Enter.
export const CONFIRMER = path.join(path.dirname(BIN), 'confirm_notice');

async function startPlayerDisplay() {
  const xvfb = spawn('/usr/bin/Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  live.add(xvfb);
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('Xvfb gave no display within 15 s')), 15000);
    xvfb.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) { clearTimeout(timer); resolve(':' + out.trim()); }
    });
    xvfb.on('exit', () => { clearTimeout(timer); reject(new Error('Xvfb ended')); });
  });
  const confirmer = spawn(CONFIRMER, [], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] });
  live.add(confirmer);
  let confirmed = 0;
  confirmer.stdout.on('data', (d) => { confirmed += String(d).split('confirmed').length - 1; });
  return {
    display,
    confirmed: () => confirmed,
    stop() { for (const c of [confirmer, xvfb]) { c.kill('SIGKILL'); live.delete(c); } },
  };
}

// Starts the binary with a fresh data folder and runtime folder; resolves once it printed its URL.
// real: the session controller against the simulated engine instead of the demo backend, on a private
// display where the start notice is confirmed as a player would. mock: false starts the engine with
// its full command line (the Xbox back end needs it); env: extra environment for the application;
// bin: another executable (a copy); lookupUrl: the vendor service instead of the lookup stand-in.
export async function startApp({ real = false, mock = true, env: extra = {}, bin = BIN, lookupUrl = null } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-e2e-'));
  const lookup = lookupUrl ? { url: lookupUrl, close: async () => {} } : await startLookup();
  const env = { ...process.env, XDG_RUNTIME_DIR: dir, HOME: dir, ...extra };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const player = real ? await startPlayerDisplay() : null;
  if (player) env.DISPLAY = player.display;
  const mode = real ? [...(mock ? ['--mock'] : []), '--engine-dir=' + SIM_DIR] : ['--demo'];
  const args = [...mode, '--port=0', '--no-open', '--no-remote-log', '--data-dir=' + path.join(dir, 'data'), '--lookup-server=' + lookup.url];
  const child = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  live.add(child);
  child.on('exit', () => live.delete(child));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-20000); });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('marvane printed no URL within 15 s\n' + stderr)), 15000);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.stdout.on('data', (d) => {
      if (out === null) return; // keep draining
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      const first = out.slice(0, nl).trim();
      out = null;
      if (/^http:\/\/127\.0\.0\.1:\d+\/$/.test(first)) resolve(first);
      else reject(new Error('first line of marvane is not its URL: ' + JSON.stringify(first)));
    });
    exited.then(({ code, signal }) => { clearTimeout(timer); reject(new Error(`marvane ended (${code ?? signal}) before printing its URL\n${stderr}`)); });
  });
  const home = await (await fetch(url)).text();
  const token = (/window\.__TOVRA_TOKEN__="([0-9a-f]{64})"/.exec(home) || [])[1];
  if (!token) throw new Error('no page token in the served page');

  const app = {
    url,
    origin: url.replace(/\/$/, ''),
    token,
    lookup,
    child,
    noticesConfirmed: () => (player ? player.confirmed() : 0),
    exited,
    stderr: () => stderr,
    async get(p) {
      const r = await fetch(url + p.replace(/^\//, ''));
      if (!r.ok) throw new Error(`GET ${p}: ${r.status} ${await r.text()}`);
      return r.json();
    },
    // POST as the page would, with the page token; returns {status, body}
    async post(p, body = {}) {
      const r = await fetch(url + p.replace(/^\//, ''), {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-TOVRA-Token': token }, body: JSON.stringify(body),
      });
      return { status: r.status, body: await r.json().catch(() => null) };
    },
    state() { return app.get('/api/state'); },
    // Polls the state document until `pred` holds; returns that document.
    async waitState(pred, what = 'state condition', timeout = 5000) {
      const end = Date.now() + timeout;
      let last;
      for (;;) {
        last = await app.state();
        if (pred(last)) return last;
        if (Date.now() > end) throw new Error('timed out waiting for ' + what);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    // SIGTERM, then the exit status; a process that does not end within 10 s is killed and reported.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      let timer;
      const timeout = new Promise((r) => { timer = setTimeout(() => r(null), 10000); });
      let st = await Promise.race([exited, timeout]);
      clearTimeout(timer);
      if (!st) { child.kill('SIGKILL'); await exited; st = { hung: true }; }
      await lookup.close();
      if (player) player.stop();
      fs.rmSync(dir, { recursive: true, force: true });
      return st;
    },
  };
  return app;
}

// ------------------------------------------------------------------ the browser
// One headless chromium per test file, with a fresh profile folder; nothing leaves loopback.
export async function startBrowser() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-chromium-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1040, height: 760 },
    locale: 'pt-BR',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  await ctx.route((u) => !/^http:\/\/127\.0\.0\.1(:\d+)?\//.test(u.href) && u.protocol !== 'data:' && u.protocol !== 'blob:', (r) => r.abort());
  // MARVANE_E2E_WEB=<folder>: scripts and styles come from that folder instead of the binary, to try
  // a change of the page (or a planted fault) without rebuilding
  const web = process.env.MARVANE_E2E_WEB;
  if (web) await ctx.route(/^http:\/\/127\.0\.0\.1:\d+\/(app\.js|config\.js|style\.css)$/, (r) => r.fulfill({ path: path.join(web, new URL(r.request().url()).pathname.slice(1)) }));
  return { ctx, close: async () => { await ctx.close(); fs.rmSync(dir, { recursive: true, force: true }); } };
}

// Collects what must never happen on a page: script errors, console errors and requests that leave
// the page's origin. A test that breaks a route on purpose names it in `allow`, and only the browser's
// own "failed to load" lines for those addresses are let through.
export function watch(page, origin, allow = []) {
  const problems = [];
  const allowed = (u) => allow.some((re) => re.test(u));
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const where = (m.location() && m.location().url) || '';
    if (/^Failed to load resource/.test(m.text()) && allowed(where)) return;
    problems.push('console error: ' + m.text() + (where ? ' (' + where + ')' : ''));
  });
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(origin + '/') && !u.startsWith('data:') && !u.startsWith('blob:')) problems.push('request outside the origin: ' + u);
  });
  return problems;
}

// A fresh application and a page on it for one test, loaded and showing the first document.
// `routes(page, app)` runs before the first load (fault injection); `hash` opens a tab. Everything is
// torn down after the test, which fails when the page saw a problem or the application did not end
// cleanly on SIGTERM.
export async function session(t, browser, { allow = [], routes = null, hash = '', real = false, mock = true, env = {} } = {}) {
  const app = await startApp({ real, mock, env });
  const page = await browser.ctx.newPage();
  page.setDefaultTimeout(8000);
  const problems = watch(page, app.origin, allow);
  t.after(async () => {
    await page.close().catch(() => {});
    const st = await app.stop();
    if (problems.length) throw new Error('page problems:\n' + problems.join('\n'));
    if (!app.quitExpected && (st.hung || st.code !== 0)) throw new Error('marvane did not end cleanly on SIGTERM: ' + JSON.stringify(st) + '\n' + app.stderr());
  });
  if (routes) await routes(page, app);
  await page.goto(app.url + (hash ? '#' + hash : ''));
  await waitBadge(page, 'Pronto');
  return { app, page, problems };
}

export function waitBadge(page, text, timeout = 8000) {
  return page.waitForFunction((t) => (document.getElementById('engine-badge') || {}).textContent === t, text, { timeout });
}

// Records the API calls a page makes: [{method, path, body, token, type, status}]
export function recordApi(page, origin) {
  const calls = [];
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(origin + '/api/')) return;
    let body = r.postData();
    try { body = body == null ? undefined : JSON.parse(body); } catch { /* left as text */ }
    const h = r.headers();
    calls.push({ method: r.method(), path: u.slice(origin.length), body, token: h['x-tovra-token'], type: h['content-type'], req: r });
  });
  return calls;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
