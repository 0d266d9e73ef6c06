// SPDX-License-Identifier: LGPL-2.1-or-later
// The `onvif` package against kolm-eventd: its connect sequence, its own
// pull loop (CreatePullPointSubscription, PullMessages, Renew), Unsubscribe,
// and its WS-Security header.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { Cam } = require('onvif');
const { start, waitFor, motion, MOTION } = require('./eventd');

function camera(service, credentials = {}) {
  return new Cam({
    hostname: '127.0.0.1',
    port: service.port,
    autoconnect: false,
    timeout: 5000,
    ...credentials,
  });
}

// Resolves with the camera once connect() succeeded; rejects with the error
// and the last response the client read.
function connect(cam) {
  return new Promise((resolve, reject) =>
    cam.connect((err, _data, xml) => (err ? reject(Object.assign(err, { xml })) : resolve(cam))));
}

function call(cam, method, ...args) {
  return new Promise((resolve, reject) =>
    cam[method](...args, (err, data, xml) => (err ? reject(Object.assign(err, { xml })) : resolve({ data, xml }))));
}

// What a test compares of a NotificationMessage as the client emitted it.
function summary(message) {
  const inner = message.message.message;
  return {
    topic: message.topic._,
    operation: inner.$.PropertyOperation,
    source: inner.source.simpleItem.$,
    data: inner.data.simpleItem.$,
  };
}

test('the pull loop delivers a property as Initialized, Changed, Deleted; Unsubscribe ends it', { timeout: 30000 }, async (t) => {
  const service = await start();
  t.after(() => service.stop());
  // State from before the client subscribes: it must arrive as Initialized.
  assert.deepEqual(await service.inject(motion('1', false)), [0]);

  const cam = await connect(camera(service));
  assert.equal(cam.uri.events.path, '/onvif/event_service');

  const seen = [];
  const errors = [];
  const responses = [];
  cam.on('rawResponse', (xml) => responses.push(xml));
  cam.on('eventsError', (err) => errors.push(err));
  cam.on('event', (message) => seen.push(message));

  await waitFor('the Initialized message', () => seen.length >= 1);
  await waitFor('a live subscription', async () => (await service.subscriptions()).length === 1);
  assert.deepEqual(await service.inject(motion('1', true)), [1]);
  // The same data again is no change: nothing is sent.
  assert.deepEqual(await service.inject(motion('1', true)), [0]);
  assert.deepEqual(await service.inject(motion('1', false)), [1]);
  assert.deepEqual(await service.inject({ ...motion('1', false), delete: true }), [1]);
  await waitFor('four messages', () => seen.length >= 4);

  const source = { Name: 'VideoSourceConfigurationToken', Value: 1 };
  const isMotion = (value) => ({ Name: 'IsMotion', Value: value });
  assert.deepEqual(seen.map(summary), [
    { topic: MOTION, operation: 'Initialized', source, data: isMotion(false) },
    { topic: MOTION, operation: 'Changed', source, data: isMotion(true) },
    { topic: MOTION, operation: 'Changed', source, data: isMotion(false) },
    { topic: MOTION, operation: 'Deleted', source, data: isMotion(false) },
  ]);
  for (const message of seen) {
    assert.ok(message.message.message.$.UtcTime instanceof Date, 'UtcTime is a UTC time');
    assert.equal(message.topic.$.Dialect, 'http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet');
  }
  // The loop renews after every pull.
  await waitFor('a RenewResponse', () => responses.some((xml) => /RenewResponse/.test(xml)));
  assert.deepEqual(errors, []);

  // Stop the loop first, so that it does not subscribe again by itself.
  cam.removeAllListeners('event');
  const subscription = cam.events.subscription;
  await call(cam, 'unsubscribe');
  await waitFor('no live subscription', async () => (await service.subscriptions()).length === 0);
  assert.deepEqual(await service.inject(motion('1', true)), [0]);

  // The old address is gone for the client too.
  cam.events.subscription = subscription;
  const err = await call(cam, 'pullMessages', {}).then(() => null, (e) => e);
  delete cam.events.subscription;
  assert.ok(err, 'pulling an unsubscribed address fails');
  assert.match(err.message, /^ONVIF SOAP Fault: /);
  assert.match(err.xml, /ResourceUnknown/);

  // SIGTERM stops it cleanly, even with the client's long poll still open.
  assert.deepEqual(await service.stop(), { code: 0, signal: null });
});

test('GetCapabilities, GetEventProperties and GetServiceCapabilities read by the client', { timeout: 30000 }, async (t) => {
  const service = await start();
  t.after(() => service.stop());
  const cam = await connect(camera(service));

  // What the client falls back to when GetServices fails.
  const { data: capabilities } = await call(cam, 'getCapabilities');
  assert.equal(capabilities.events.XAddr, service.events);
  assert.equal(capabilities.events.WSPullPointSupport, true);
  const { data: events } = await call(cam, 'getEventServiceCapabilities');
  assert.equal(events.WSPullPointSupport, true);

  const { data: properties } = await call(cam, 'getEventProperties');
  assert.deepEqual(properties.topicExpressionDialect, [
    'http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet',
    'http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete',
  ]);
  assert.ok([].concat(properties.messageContentFilterDialect)
    .includes('http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter'));
  const description = properties.topicSet.ruleEngine.cellMotionDetector.motion.messageDescription;
  assert.equal(description.$.IsProperty, true);
  assert.ok([].concat(description.source.simpleItemDescription)
    .some((item) => item.$.Name === 'VideoSourceConfigurationToken'));
  assert.deepEqual(description.data.simpleItemDescription.$, { Name: 'IsMotion', Type: 'xsd:boolean' });
});

test('Subscribe: Notify reaches the consumer until Unsubscribe', { timeout: 30000 }, async (t) => {
  const service = await start();
  t.after(() => service.stop());
  const notifications = [];
  const consumer = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      notifications.push(body);
      res.writeHead(200, { 'Content-Type': 'application/soap+xml' });
      res.end();
    });
  });
  await new Promise((resolve) => consumer.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => consumer.close(resolve)));

  const cam = await connect(camera(service));
  await call(cam, 'subscribe', { url: `http://127.0.0.1:${consumer.address().port}/notify` });
  assert.deepEqual(await service.inject(motion('3', true)), [1]);
  await waitFor('a Notify', () => notifications.length === 1);
  // The client's own reader of pushed notifications.
  const messages = await new Promise((resolve, reject) =>
    cam.parseEventXML(notifications[0], (err, result) => (err ? reject(err) : resolve([].concat(result)))));
  assert.deepEqual(messages.map(summary), [{
    topic: MOTION,
    operation: 'Initialized',
    source: { Name: 'VideoSourceConfigurationToken', Value: 3 },
    data: { Name: 'IsMotion', Value: true },
  }]);

  await call(cam, 'unsubscribe');
  assert.deepEqual(await service.inject(motion('3', false)), [0]);
  assert.equal(notifications.length, 1);
});

test('WS-Security: the client\'s PasswordDigest is accepted, a wrong or missing one is not', { timeout: 30000 }, async (t) => {
  const service = await start(['--user', 'operator', '--password', 'p4ss word']);
  t.after(() => service.stop());

  const cam = await connect(camera(service, { username: 'operator', password: 'p4ss word' }));
  const { data } = await call(cam, 'createPullPointSubscription');
  assert.match(data.subscriptionReference.address.href, /^http:\/\/127\.0\.0\.1:\d+\//);
  assert.equal((await service.subscriptions()).length, 1);
  await call(cam, 'unsubscribe');
  assert.equal((await service.subscriptions()).length, 0);

  // A request without credentials is challenged for HTTP Digest (401), as
  // Core has a device that offers Digest answer it; wrong credentials in a
  // UsernameToken get the NotAuthorized fault.
  for (const [name, credentials, refused] of [
    ['wrong password', { username: 'operator', password: 'p4ss-word' }, /^ONVIF SOAP Fault: [^]*NotAuthorized/],
    ['unknown user', { username: 'admin', password: 'p4ss word' }, /^ONVIF SOAP Fault: [^]*NotAuthorized/],
    ['no credentials', {}, /401/],
  ]) {
    // connect() reads only PRE_AUTH operations (the clock, GetServices,
    // GetCapabilities) and warns about the media calls it was refused;
    // the event service's operations are refused.
    const warnings = [];
    const cam = camera(service, credentials);
    cam.on('warning', (w) => warnings.push(w));
    await connect(cam);
    assert.ok(warnings.length > 0, name);
    const err = await call(cam, 'createPullPointSubscription').then(() => null, (e) => e);
    assert.ok(err, `${name}: createPullPointSubscription fails`);
    assert.match(`${err.message} ${err.xml ?? ''}`, refused, name);
  }
  assert.doesNotMatch(service.output.join(''), /p4ss/, 'the password is never logged');
});

test('connect() finds the media profile of the events\' video source; getStreamUri answers --stream-uri', { timeout: 30000 }, async (t) => {
  const service = await start(['--stream-uri', 'rtsp://192.0.2.7:554/stream1']);
  t.after(() => service.stop());
  const warnings = [];
  const cam = camera(service);
  cam.on('warning', (w) => warnings.push(w));
  await connect(cam);
  assert.deepEqual(warnings, []);
  assert.equal(cam.uri.media.path, '/onvif/media_service');
  assert.equal(cam.activeSource.profileToken, 'profile_1');
  // (the client reads the token "1" as a number)
  assert.equal(String(cam.activeSource.videoSourceConfigurationToken), '1');
  const { data } = await call(cam, 'getStreamUri', { protocol: 'RTSP' });
  assert.equal(data.uri, 'rtsp://192.0.2.7:554/stream1');
});

test('getScopes and getHostname answer, signed with a UsernameToken', { timeout: 30000 }, async (t) => {
  const service = await start(['--user', 'operator', '--password', 'pw', '--scope', 'onvif://www.onvif.org/location/lab']);
  t.after(() => service.stop());
  const cam = await connect(camera(service, { username: 'operator', password: 'pw' }));
  const scopes = (await call(cam, 'getScopes')).data;
  assert.deepEqual(scopes.map((s) => [s.scopeDef, s.scopeItem]), [
    ['Fixed', 'onvif://www.onvif.org/Profile/Streaming'],
    ['Fixed', 'onvif://www.onvif.org/hardware/kolm-eventd'],
    ['Fixed', 'onvif://www.onvif.org/name/kolm-eventd'],
    ['Configurable', 'onvif://www.onvif.org/location/lab'],
  ]);
  const host = (await call(cam, 'getHostname')).data;
  assert.equal(host.fromDHCP, false);
  assert.ok(String(host.name).length > 0);
});
