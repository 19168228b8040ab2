// The vendor service for browser tests: a throwaway certificate authority, manifests signed with the
// committed test key (tests/fixtures/signing), and the vendor-stand-in program serving a folder over
// HTTPS on loopback. The application trusts the authority only through MARVANE_TEST_CA.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BIN } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const STAND_IN = path.join(path.dirname(BIN), 'vendor-stand-in');
const SEED = path.join(here, '../fixtures/signing/test-signing.key');

// A throwaway CA and a server certificate for 127.0.0.1.
export function makeTls(dir) {
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  ssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'ca-key.pem',
    '-out', 'ca.pem', '-days', '1', '-subj', '/CN=Marvane e2e CA');
  ssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'server-key.pem',
    '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  ssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca-key.pem', '-CAcreateserial', '-days', '1',
    '-out', 'server.pem', '-extfile', 'ext.cnf');
  return { ca: path.join(dir, 'ca.pem'), cert: path.join(dir, 'server.pem'), key: path.join(dir, 'server-key.pem') };
}

function signText(text) {
  const seed = Buffer.from(fs.readFileSync(SEED, 'utf8').trim(), 'base64');
  const key = crypto.createPrivateKey({
    key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]), format: 'der', type: 'pkcs8',
  });
  return crypto.sign(null, Buffer.from(text), key).toString('base64');
}

// A package manifest: kind, name, sha256, size and url, one a line, are signed.
export function signedManifest(kind, name, zip, url) {
  const sha256 = crypto.createHash('sha256').update(zip).digest('hex');
  const sig = signText(`${kind}\n${name}\n${sha256}\n${zip.length}\n${url}\n`);
  return JSON.stringify({ name, url, sha256, size: zip.length, date: '2026-01-01', sig });
}

// An update manifest: kind, version, sha256, size and url, one a line, are signed.
export function signedUpdate(kind, version, bytes, url, notes = []) {
  const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
  const sig = signText(`${kind}\n${version}\n${sha256}\n${bytes.length}\n${url}\n`);
  return JSON.stringify({ version, url, sha256, size: bytes.length, notes, date: '2026-12-01', sig });
}

// Serves the files under `root` (read on each request); resolves with its base URL.
export async function startStandIn(root, tls) {
  const child = spawn(STAND_IN, ['--root', root, '--cert', tls.cert, '--key', tls.key], { stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('vendor-stand-in printed no URL within 10 s')), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) { clearTimeout(timer); resolve(out.slice(0, nl).trim()); }
    });
    child.on('exit', () => { clearTimeout(timer); reject(new Error('vendor-stand-in ended')); });
  });
  return { url, stop: () => child.kill('SIGTERM') };
}

