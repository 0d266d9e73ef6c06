// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm-eventd's own pages in a real headless browser: Debian's chromium
// (or the one KOLM_CHROMIUM names) driven by playwright-core, which
// downloads nothing. One browser serves every test; screenshots go to
// KOLM_ARTEFACTS (the build folder) or the system's temporary folder.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { start, waitFor, motion, MOTION, TOPICS_NS } = require('./eventd');

function findChromium() {
  if (process.env.KOLM_CHROMIUM) return process.env.KOLM_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // next
    }
  }
  throw new Error('chromium not found on PATH; set KOLM_CHROMIUM');
}

const artefacts = process.env.KOLM_ARTEFACTS || os.tmpdir();

function installed(name) {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Debian's mosquitto on a free loopback port, without persistence, stopped
// and its folder removed after the test.
async function startMosquitto(t) {
  const port = await freePort();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kolm-mqtt-'));
  const config = path.join(dir, 'mosquitto.conf');
  fs.writeFileSync(config, `listener ${port} 127.0.0.1\nallow_anonymous true\npersistence false\n`);
  const child = spawn('mosquitto', ['-c', config], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  t.after(async () => {
    child.kill('SIGTERM');
    await exited;
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await waitFor('mosquitto to listen', () => accepts(port), 10000);
  return `mqtt://127.0.0.1:${port}`;
}

function soap(body) {
  return '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" ' +
    'xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" xmlns:tev="http://www.onvif.org/ver10/events/wsdl">' +
    `<s:Body>${body}</s:Body></s:Envelope>`;
}

async function post(url, xml) {
  const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/soap+xml' }, body: xml });
  return { status: res.status, text: await res.text() };
}

async function createPullPoint(service) {
  const filter = `<tev:Filter><wsnt:TopicExpression Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet" ` +
    `xmlns:tns1="${TOPICS_NS}">${MOTION}</wsnt:TopicExpression></tev:Filter>`;
  const r = await post(service.events, soap(`<tev:CreatePullPointSubscription>${filter}` +
    '<tev:InitialTerminationTime>PT60S</tev:InitialTerminationTime></tev:CreatePullPointSubscription>'));
  assert.equal(r.status, 200, r.text);
  return r.text.match(/<wsa:Address>([^<]*)<\/wsa:Address>/)[1];
}

async function pull(address) {
  const r = await post(address, soap('<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout>' +
    '<tev:MessageLimit>100</tev:MessageLimit></tev:PullMessages>'));
  assert.equal(r.status, 200, r.text);
  return r.text;
}

let browser;

// Shows the page on a phone's screen, saves a screenshot, and returns the
// elements that stick out of it (none, for a page readable on a phone).
async function onPhone(page, name) {
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: path.join(artefacts, name), fullPage: false });
  return page.evaluate(() => [...document.querySelectorAll('body *')]
    .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1)
    .map((e) => `${e.tagName}#${e.id}.${e.className}`));
}

// Stops the service after the test and checks that it stopped cleanly (a
// sanitizer's report makes the exit status non-zero).
async function startService(t, args = []) {
  const s = await start(args);
  t.after(async () => assert.deepEqual(await s.stop(), { code: 0, signal: null }));
  return s;
}

// Each page in a context of its own; playwright starts the browser with a
// fresh, empty --user-data-dir of its own and removes it afterwards.
async function newPage(t, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ...options });
  t.after(() => context.close());
  return context.newPage();
}

test.before(async () => {
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // Chromium does not start as root with its sandbox on; anyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    timeout: 30000,
  });
});

test.after(async () => {
  await browser?.close();
});

test('the dashboard lists a SOAP subscription, shows injected events without reload, and injects one itself', { timeout: 60000 }, async (t) => {
  const service = await startService(t);
  const address = await createPullPoint(service);
  const page = await newPage(t);
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));

  await page.goto(`${service.base}/`);
  const card = page.locator('.subscription[data-kind="pull-point"]');
  await card.waitFor({ timeout: 10000 });
  assert.match(await card.locator('.mono').innerText(), new RegExp(address.replace(/[/.]/g, '\\$&')));
  assert.match(await card.innerText(), /tns1:RuleEngine\/CellMotionDetector\/Motion/);
  assert.equal(await card.locator('.stored').innerText(), 'onvif:RuleEngine/CellMotionDetector/Motion');
  assert.match(await card.locator('.normal-form').innerText(), /'topic2' == 'Motion' == 'onvif'/);
  assert.equal(await card.locator('a', { hasText: 'explain filter' }).getAttribute('href'),
    `${service.base}/filter?eventtopic=onvif:RuleEngine/CellMotionDetector/Motion`);

  // An event injected elsewhere appears in the same page, not reloaded.
  await page.evaluate(() => { window.kolmNotReloaded = true; });
  assert.deepEqual(await service.inject(motion('1', true)), [1]);
  const event = page.locator('.event', { hasText: 'IsMotion' }).first();
  await event.waitFor({ timeout: 10000 });
  assert.match(await event.innerText(), /Initialized → /);
  assert.equal(await event.locator('.delivered').innerText(), '1');
  await page.locator('.subscription .delivered', { hasText: '1' }).waitFor({ timeout: 10000 });
  assert.equal(await page.evaluate(() => window.kolmNotReloaded), true);

  // The form: the catalogue's topic with its items, sent to /kolm/events.
  await page.selectOption('#inject-topic', MOTION);
  await page.fill('#inject-items input[data-name="VideoSourceConfigurationToken"]', '7');
  await page.fill('#inject-items input[data-name="IsMotion"]', 'false');
  await page.click('#inject-send');
  await page.locator('#inject-result', { hasText: 'delivered to 1 subscription' }).waitFor({ timeout: 10000 });
  const messages = await pull(address);
  assert.match(messages, /Name="VideoSourceConfigurationToken" Value="7"/);
  assert.match(messages, /Name="IsMotion" Value="false"/);
  await page.locator('.event', { hasText: 'false' }).first().waitFor({ timeout: 10000 });

  await page.screenshot({ path: path.join(artefacts, 'pages-dashboard.png'), fullPage: true });
  assert.deepEqual(await onPhone(page, 'pages-dashboard-phone.png'), []);
  assert.deepEqual(problems, []);
});

test('the dashboard shows an event broker added over SOAP, its filter and its live connection, without reload', { timeout: 60000 }, async (t) => {
  if (!installed('mosquitto')) {
    t.skip('mosquitto is not installed (scripts/deps installs it)');
    return;
  }
  const mqtt = await startMosquitto(t);
  const service = await startService(t, ['--max-event-brokers', '4']);
  const page = await newPage(t);
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await page.goto(`${service.base}/`);
  await page.locator('#device dd', { hasText: /^4$/ }).waitFor({ timeout: 10000 });
  assert.match(await page.locator('#device').innerText(), /event brokers at most\s+4/);
  await page.evaluate(() => { window.kolmNotReloaded = true; });

  const filter = '<tev:PublishFilter><wsnt:TopicExpression ' +
    `Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet" xmlns:tns1="${TOPICS_NS}">${MOTION}` +
    '</wsnt:TopicExpression></tev:PublishFilter>';
  const r = await post(service.events, soap(`<tev:AddEventBroker><tev:EventBroker><tev:Address>${mqtt}</tev:Address>` +
    '<tev:TopicPrefix>cam&lt;b&gt;</tev:TopicPrefix><tev:UserName>device</tev:UserName>' +
    `<tev:Password>s3cret-word</tev:Password>${filter}<tev:QoS>1</tev:QoS></tev:EventBroker></tev:AddEventBroker>`));
  assert.equal(r.status, 200, r.text);

  const card = page.locator('.broker[data-kind="broker"]');
  await card.locator('.status', { hasText: 'Connected' }).waitFor({ timeout: 10000 });
  assert.equal(await card.locator('.address').innerText(), mqtt);
  // The prefix stays text, as every client's text on the page.
  assert.equal(await card.locator('.topic-prefix').innerText(), 'cam<b>');
  assert.equal(await card.locator('.topic-prefix b').count(), 0);
  assert.match(await card.innerText(), /QoS 1/);
  assert.match(await card.innerText(), /tns1:RuleEngine\/CellMotionDetector\/Motion/);
  assert.equal(await card.locator('.stored').innerText(), 'onvif:RuleEngine/CellMotionDetector/Motion');
  assert.match(await card.locator('.normal-form').innerText(), /'topic2' == 'Motion' == 'onvif'/);
  assert.equal(await card.locator('.url-form').innerText(), 'eventtopic=onvif:RuleEngine/CellMotionDetector/Motion');
  assert.equal(await card.locator('a', { hasText: 'explain filter' }).getAttribute('href'),
    `${service.base}/filter?eventtopic=onvif:RuleEngine/CellMotionDetector/Motion`);
  assert.match(await page.locator('#subscription-count').innerText(), /1 broker$/);

  // A matching event is published: the counter follows, still without reload.
  assert.deepEqual(await service.inject(motion('1', true)), [0]);
  await card.locator('.published', { hasText: /^1$/ }).waitFor({ timeout: 10000 });
  assert.equal(await card.locator('.dropped').innerText(), '0');
  assert.equal(await page.evaluate(() => window.kolmNotReloaded), true);
  assert.ok(!(await page.content()).includes('s3cret'));
  await page.screenshot({ path: path.join(artefacts, 'pages-dashboard-broker.png'), fullPage: true });
  assert.deepEqual(problems, []);
});

// The Reason of a SOAP fault, as the service wrote it.
function faultReason(xml) {
  const m = xml.match(/<s:Reason><s:Text[^>]*>([^<]*)<\/s:Text>/);
  assert.ok(m, xml);
  return m[1].replace(/&apos;/g, "'").replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}

test('the dashboard adds an event broker from its form, shows why one is refused, and deletes it', { timeout: 60000 }, async (t) => {
  if (!installed('mosquitto')) {
    t.skip('mosquitto is not installed (scripts/deps installs it)');
    return;
  }
  const mqtt = await startMosquitto(t);
  const service = await startService(t, ['--max-event-brokers', '2']);
  const page = await newPage(t);
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // The browser logs the refusals the test asks for; nothing else may fail.
  page.on('console', (m) => m.type() === 'error' && !/responded with a status of 400/.test(m.text()) && problems.push(m.text()));
  await page.goto(`${service.base}/`);
  await page.locator('#broker').waitFor({ timeout: 10000 });
  await page.evaluate(() => { window.kolmNotReloaded = true; });

  // Refused as AddEventBroker refuses the same broker: its Reason, and the
  // library's hint for a filter.
  const soapReason = async (children) => faultReason((await post(service.events,
    soap(`<tev:AddEventBroker><tev:EventBroker>${children}</tev:EventBroker></tev:AddEventBroker>`))).text);
  await page.fill('#broker-address', mqtt);
  await page.fill('#broker-prefix', '#');
  await page.click('#broker-add');
  const emptyPrefix = await soapReason(`<tev:Address>${mqtt}</tev:Address><tev:TopicPrefix>#</tev:TopicPrefix>`);
  await page.locator('#broker-result', { hasText: 'not added' }).waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#broker-result').innerText(), `not added: ${emptyPrefix}`);
  await page.fill('#broker-prefix', 'cam');
  await page.fill('#broker-topic', 'tns1:RuleEngine/');
  await page.click('#broker-add');
  await page.locator('#broker-result', { hasText: 'may not end in' }).waitFor({ timeout: 10000 });
  assert.match(await page.locator('#broker-result').innerText(), /^not added: failed to parse topic expression/);
  assert.equal(await page.locator('.broker').count(), 0);

  await page.fill('#broker-topic', MOTION);
  await page.fill('#broker-user', 'device');
  await page.fill('#broker-password', 's3cret-word');
  await page.selectOption('#broker-qos', '1');
  await page.click('#broker-add');
  await page.locator('#broker-result', { hasText: `added: ${mqtt}` }).waitFor({ timeout: 10000 });
  const card = page.locator('.broker[data-kind="broker"]');
  await card.locator('.status', { hasText: 'Connected' }).waitFor({ timeout: 10000 });
  assert.equal(await card.locator('.address').innerText(), mqtt);
  assert.match(await card.innerText(), /QoS 1/);
  assert.equal(await card.locator('.stored').innerText(), 'onvif:RuleEngine/CellMotionDetector/Motion');
  // The password went to the service only: not kept in the form, not in
  // the page, not in any answer.
  assert.equal(await page.inputValue('#broker-password'), '');
  assert.ok(!(await page.content()).includes('s3cret'));
  for (const p of ['/kolm/brokers', '/kolm/state']) assert.ok(!(await (await fetch(`${service.base}${p}`)).text()).includes('s3cret'), p);

  // An event the broker published shows it beside the subscriptions it
  // reached (none here).
  assert.deepEqual(await service.inject(motion('1', true)), [0]);
  const event = page.locator('.event', { hasText: 'IsMotion' }).first();
  await event.locator('.published', { hasText: /^1$/ }).waitFor({ timeout: 10000 });
  assert.equal(await event.locator('.delivered').innerText(), '0');
  assert.equal(await event.locator('.broker-address').innerText(), mqtt);
  assert.match(await event.locator('.broker-topic').innerText(), /^cam\/.*Motion/);
  await card.locator('.published', { hasText: /^1$/ }).waitFor({ timeout: 10000 });
  await page.screenshot({ path: path.join(artefacts, 'pages-dashboard-broker-added.png'), fullPage: true });
  assert.deepEqual(await onPhone(page, 'pages-dashboard-broker-phone.png'), []);
  await page.setViewportSize({ width: 1280, height: 900 });

  await card.locator('button', { hasText: 'Delete broker' }).click();
  await page.locator('#broker-result', { hasText: `deleted: ${mqtt}` }).waitFor({ timeout: 10000 });
  await card.waitFor({ state: 'detached', timeout: 10000 });
  assert.deepEqual(await (await fetch(`${service.base}/kolm/brokers`)).json(), []);
  assert.equal(await page.evaluate(() => window.kolmNotReloaded), true);
  assert.deepEqual(problems, []);
});

test('the filter page explains a filter from the URL alone, refused or not, and keeps hostile text as text', { timeout: 60000 }, async (t) => {
  const service = await startService(t);
  const page = await newPage(t);
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));

  const content = encodeURIComponent('boolean(//SimpleItem[@Name="IsMotion" and @Value="true"])');
  await page.goto(`${service.base}/filter?eventtopic=onvif:RuleEngine/CellMotionDetector/Motion&eventcontent=${content}`);
  await page.locator('#normal-form').waitFor({ timeout: 10000 });
  const normal = await page.locator('#normal-form').innerText();
  for (const test of ["'topic0' == 'RuleEngine' == 'onvif'", "'topic2' == 'Motion' == 'onvif'",
    "'IsMotion' == 'true'", "'topic3' != '(null)'"]) {
    assert.ok(normal.includes(test), `${test} in ${normal}`);
  }
  const calls = await page.locator('#calls').innerText();
  assert.match(calls, /add_key_value\(topic2, Motion\)\nset_name_space\(topic2, tns1\)/);
  assert.match(calls, /add_key_value\(IsMotion, true\)/);
  assert.match(await page.locator('#url-form').innerText(), /^eventtopic=onvif:RuleEngine\/CellMotionDetector\/Motion&eventcontent=boolean%28/);
  // The default sample event is a motion: it matches, and says why.
  assert.match(await page.locator('#sample-verdict').innerText(), /^matches: conjunction 1 holds/);
  await page.screenshot({ path: path.join(artefacts, 'pages-filter.png'), fullPage: true });

  // Editing the form explains again and puts the filter in the URL.
  await page.fill('#eventcontent', 'boolean(//SimpleItem[@Name="IsMotion" and @Value="false"])');
  await page.locator('#sample-verdict', { hasText: 'does not match' }).waitFor({ timeout: 10000 });
  assert.match(await page.locator('#sample-verdict').innerText(), /fails on IsMotion = "false"/);
  await waitFor('the URL', () => page.url().includes('%40Value%3D%22false%22'));
  const shared = page.url();
  const again = await newPage(t);
  await again.goto(shared);
  await again.locator('#calls', { hasText: 'add_key_value(IsMotion, false)' }).waitFor({ timeout: 10000 });

  // A refused filter: the library's code, fault, message and hint, and
  // the place in the text marked.
  await page.goto(`${service.base}/filter?eventcontent=${encodeURIComponent("boolean(//SimpleItem[@Name='IsMotion'])")}`);
  await page.locator('#error-hint').waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#error-code').innerText(), '3');
  assert.equal(await page.locator('#error-fault').innerText(), 'InvalidMessageContentExpressionFault');
  assert.match(await page.locator('#error-message').innerText(), /^around character 28/);
  assert.match(await page.locator('#error-hint').innerText(), /single quotes/);
  assert.equal(await page.locator('mark').innerText(), "'");
  await page.goto(`${service.base}/filter?eventtopic=onvif:RuleEngine/*`);
  await page.locator('#error-hint', { hasText: 'wildcard' }).waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#error-fault').innerText(), 'InvalidTopicExpressionFault');
  assert.equal(await page.locator('mark').innerText(), '*');
  await page.screenshot({ path: path.join(artefacts, 'pages-filter-refused.png'), fullPage: true });
  assert.deepEqual(await onPhone(page, 'pages-filter-phone.png'), []);

  // Markup in a filter stays text: no element is made of it, no script runs.
  const hostile = '<img src=x onerror="window.kolmOwned=1"><script>window.kolmOwned=1</script>';
  await page.goto(`${service.base}/filter?eventcontent=${encodeURIComponent(hostile)}`);
  await page.locator('#error-message').waitFor({ timeout: 10000 });
  assert.ok((await page.locator('#records').innerText()).includes(hostile));
  assert.equal(await page.locator('main img, main script').count(), 0);
  assert.equal(await page.evaluate(() => window.kolmOwned), undefined);
  assert.deepEqual(problems, []);
});

test('with --user the pages and their JSON ask for the same credentials as /kolm, SOAP does not', { timeout: 30000 }, async (t) => {
  const service = await startService(t, ['--user', 'admin', '--password', 'secret']);
  for (const p of ['/', '/filter', '/pages/app.css', '/kolm/state', '/kolm/explain?eventtopic=', '/kolm/scenario']) {
    const res = await fetch(`${service.base}${p}`, { headers: { Accept: 'text/html' } });
    assert.equal(res.status, 401, p);
    assert.match(res.headers.get('www-authenticate') ?? '', /^Digest /, p);
  }
  // Adding or deleting a broker asks for them too.
  for (const [method, p] of [['POST', '/kolm/brokers'], ['DELETE', '/kolm/brokers?address=mqtt%3A%2F%2F127.0.0.1%3A1']]) {
    const res = await fetch(`${service.base}${p}`, { method, body: method === 'POST' ? '{"address": "mqtt://127.0.0.1:1", "topic_prefix": "a"}' : undefined });
    assert.equal(res.status, 401, `${method} ${p}`);
  }
  const soapRes = await post(service.device, soap('<tds:GetSystemDateAndTime xmlns:tds="http://www.onvif.org/ver10/device/wsdl"/>'));
  assert.equal(soapRes.status, 200);
  // The browser answers the challenge with the user's credentials.
  const page = await newPage(t, { httpCredentials: { username: 'admin', password: 'secret' } });
  await page.goto(`${service.base}/`);
  await page.locator('#auth', { hasText: 'authentication on' }).waitFor({ timeout: 10000 });
  await page.locator('#inject-topic option').first().waitFor({ state: 'attached', timeout: 10000 });
});

// A page of another site (a second loopback origin) sends what a browser
// sends anywhere without asking: text/plain and forms, by fetch() and by a
// form, and GETs of images and frames. None of it changes anything; the service's own page still does.
test('a page of another site changes nothing, the service\'s own page still injects', { timeout: 30000 }, async (t) => {
  const service = await startService(t);
  const event = JSON.stringify(motion('1', true));
  const scenario = JSON.stringify({ timeline: [{ event: motion('1', true), period: 0.01 }] });
  const pullPoint = soap('<tev:CreatePullPointSubscription/>');
  const broker = soap('<tev:AddEventBroker><tev:EventBroker><tev:Address>mqtt://127.0.0.1:1883</tev:Address>' +
    '<tev:TopicPrefix>cam</tev:TopicPrefix></tev:EventBroker></tev:AddEventBroker>');
  const attack = `<!doctype html><body>
<iframe name="sink"></iframe>
<form id="f" method="POST" enctype="text/plain" target="sink" action="${service.base}/kolm/events">
<input name='${event.slice(0, -1)},"x":"' value='"}'></form>
<script>
const base = ${JSON.stringify(service.base)};
const send = (path, type, body) => fetch(base + path, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': type }, body });
// An image or a frame sends no Origin; an event stream it opened would stay open.
const load = (tag) => new Promise((resolve) => {
  const e = document.createElement(tag);
  e.onload = e.onerror = resolve;
  setTimeout(resolve, 3000);
  e.src = base + '/kolm/stream';
  document.body.append(e);
});
window.done = Promise.all([
  load('img'),
  load('iframe'),
  send('/kolm/events', 'text/plain', ${JSON.stringify(event)}),
  send('/kolm/scenario', 'application/x-www-form-urlencoded', ${JSON.stringify(scenario)}),
  send('/onvif/event_service', 'text/plain', ${JSON.stringify(pullPoint)}),
  send('/onvif/event_service', 'text/plain', ${JSON.stringify(broker)}),
  new Promise((resolve) => { document.querySelector('iframe').onload = resolve; document.getElementById('f').submit(); }),
]).then(() => true);
</script>`;
  const other = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(attack);
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.2', resolve));
  t.after(() => new Promise((resolve) => other.close(resolve)));

  const page = await newPage(t);
  await page.goto(`http://127.0.0.2:${other.address().port}/`);
  assert.equal(await page.evaluate(() => window.done), true);
  assert.deepEqual(await service.subscriptions(), []);
  assert.deepEqual(await (await fetch(`${service.base}/kolm/brokers`)).json(), []);
  const state = await (await fetch(`${service.base}/kolm/state`)).json();
  assert.deepEqual(state.events, []);
  assert.equal((await (await fetch(`${service.base}/kolm/scenario`)).json()).fired, 0);

  // The service's own page posts with its own Origin.
  const own = await newPage(t);
  await own.goto(`${service.base}/`);
  const status = await own.evaluate(async (body) => (await fetch('/kolm/events', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body,
  })).status, event);
  assert.equal(status, 200);
  await waitFor('the own page\'s event', async () => (await (await fetch(`${service.base}/kolm/state`)).json()).events.length === 1);
});
