// SPDX-License-Identifier: LGPL-2.1-or-later
// Starts kolm-eventd on a loopback port chosen by the system and talks to its
// injection and inspection endpoints. Every wait here has a deadline.
'use strict';

const { spawn } = require('node:child_process');
const crypto = require('node:crypto');

const EVENTD = process.env.KOLM_EVENTD || 'kolm-eventd';
const TOPICS_NS = 'http://www.onvif.org/ver10/topics';

const MOTION = 'tns1:RuleEngine/CellMotionDetector/Motion';
const TAMPER = 'tns1:VideoSource/GlobalSceneChange/ImagingService';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls check() until it returns something truthy, at most `ms` milliseconds.
async function waitFor(what, check, ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// fetch() that answers an HTTP Digest challenge (MD5, qop=auth), which the
// service asks of /kolm/* when it runs with --user.
async function fetchDigest(url, init, credentials) {
  const first = await fetch(url, init);
  const challenge = first.headers.get('www-authenticate');
  if (first.status !== 401 || !credentials || !/^Digest /i.test(challenge ?? '')) return first;
  await first.arrayBuffer();
  const param = (name) => (challenge.match(new RegExp(`${name}="?([^",]*)"?`, 'i')) ?? [])[1];
  const md5 = (text) => crypto.createHash('md5').update(text).digest('hex');
  const { pathname, search } = new URL(url);
  const uri = pathname + search;
  const cnonce = crypto.randomBytes(8).toString('hex');
  const ha1 = md5(`${credentials.user}:${param('realm')}:${credentials.password}`);
  const ha2 = md5(`${init.method ?? 'GET'}:${uri}`);
  const response = md5(`${ha1}:${param('nonce')}:00000001:${cnonce}:auth:${ha2}`);
  const opaque = param('opaque');
  const authorization = `Digest username="${credentials.user}", realm="${param('realm')}", ` +
    `nonce="${param('nonce')}", uri="${uri}", qop=auth, nc=00000001, cnonce="${cnonce}", ` +
    `response="${response}", algorithm=MD5${opaque ? `, opaque="${opaque}"` : ''}`;
  return fetch(url, { ...init, headers: { ...init.headers, Authorization: authorization } });
}

// Runs kolm-eventd with `args` and resolves once it printed the address it
// serves. The returned object's stop() ends it; tests call it in t.after().
async function start(args = []) {
  const child = spawn(EVENTD, ['--address', '127.0.0.1', '--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = [];
  let address = null;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    const onData = (chunk) => {
      output.push(chunk.toString());
      const m = output.join('').match(/http:\/\/127\.0\.0\.1:(\d+)/);
      if (m && !address) {
        address = { base: `http://127.0.0.1:${m[1]}`, port: Number(m[1]) };
        resolve();
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.once('error', reject);
    exited.then(({ code, signal }) =>
      reject(new Error(`kolm-eventd exited (${code ?? signal}) before listening:\n${output.join('')}`)));
  });
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  try {
    await ready;
  } finally {
    clearTimeout(timer);
  }
  const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : null);
  const credentials = option('--user') ? { user: option('--user'), password: option('--password') } : null;
  const service = {
    ...address,
    child,
    output,
    device: `${address.base}/onvif/device_service`,
    events: `${address.base}/onvif/event_service`,
    // Stops the service with SIGTERM and checks that it stopped cleanly.
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
      const result = await exited;
      clearTimeout(killer);
      return result;
    },
    // POSTs events to /kolm/events.
    async inject(...events) {
      const res = await fetchDigest(`${address.base}/kolm/events`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(events.length === 1 ? events[0] : events),
      }, credentials);
      const text = await res.text();
      if (res.status !== 200) throw new Error(`POST /kolm/events: ${res.status} ${text}`);
      // {"delivered": [N, ...]}: per event, the subscriptions it went to
      // (null for an event the service dropped).
      return JSON.parse(text).delivered;
    },
    async subscriptions() {
      const res = await fetchDigest(`${address.base}/kolm/subscriptions`, {}, credentials);
      if (res.status !== 200) throw new Error(`GET /kolm/subscriptions: ${res.status}`);
      return res.json();
    },
  };
  return service;
}

function motion(token, isMotion) {
  return {
    topic: MOTION,
    property: true,
    source: { VideoSourceConfigurationToken: token },
    data: { IsMotion: String(isMotion) },
  };
}

function tamper(token, state) {
  return {
    topic: TAMPER,
    property: true,
    source: { VideoSourceToken: token },
    data: { State: String(state) },
  };
}

module.exports = { start, waitFor, sleep, motion, tamper, MOTION, TAMPER, TOPICS_NS };
