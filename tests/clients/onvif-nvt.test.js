// SPDX-License-Identifier: LGPL-2.1-or-later
// The `onvif-nvt` package's core and events modules against kolm-eventd:
// CreatePullPointSubscription with a Filter, PullMessages, refused filters,
// expiry. Its camera connect also wants media profiles, so the modules are
// driven on their own, the way its Camera class sets them up.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('onvif-nvt/dist/modules/core');
const Events = require('onvif-nvt/dist/modules/events');
const Soap = require('onvif-nvt/dist/utils/soap');
const { start, waitFor, sleep, motion, tamper, TOPICS_NS } = require('./eventd');

const WSNT = 'http://docs.oasis-open.org/wsn/b-2';
const CONCRETE_SET = 'http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet';
const ITEM_FILTER = 'http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter';

// GetSystemDateAndTime and GetServices through the core module, then the
// events module at the address GetServices gave.
async function eventsModule(service, username = null, password = null) {
  const core = new Core();
  core.init(new URL(service.device), username, password);
  await core.getSystemDateAndTime();
  const services = (await core.getServices(true)).data.GetServicesResponse.Service;
  const entry = [].concat(services).find((s) => s.Namespace === 'http://www.onvif.org/ver10/events/wsdl');
  assert.ok(entry, 'GetServices lists the event service');
  assert.equal(entry.XAddr, service.events);
  const events = new Events();
  events.init(core.timeDiff, new URL(entry.XAddr), username, password);
  return events;
}

// The client's createPullPointSubscription() refuses a filter argument that
// holds '<', so a Filter goes through the module's own buildRequest(), which
// wraps it in the same envelope and security header.
function createPullPoint(events, filter, termination = 'PT60S') {
  return events.buildRequest('CreatePullPointSubscription',
    (filter ? `<tev:Filter>${filter}</tev:Filter>` : '') +
    `<tev:InitialTerminationTime>${termination}</tev:InitialTerminationTime>`)
    .then((res) => res.data.CreatePullPointSubscriptionResponse);
}

function topicExpression(text, dialect = CONCRETE_SET, prefixes = `xmlns:tns1="${TOPICS_NS}"`) {
  return `<wsnt:TopicExpression xmlns:wsnt="${WSNT}" ${prefixes} Dialect="${dialect}">${text}</wsnt:TopicExpression>`;
}

function messageContent(text, dialect = ITEM_FILTER) {
  return `<wsnt:MessageContent xmlns:wsnt="${WSNT}" Dialect="${dialect}">${text}</wsnt:MessageContent>`;
}

// A rejected request: onvif-nvt hands back the HTTP response when the status
// is not 200; its own SOAP reader gives the fault.
async function faultOf(promise) {
  const response = await promise.then(() => null, (e) => e);
  assert.ok(response, 'the request fails');
  assert.ok(typeof response.body === 'string', `an HTTP answer, not ${response}`);
  const soap = new Soap();
  const { parsed } = await soap.parse(response.body);
  return { status: response.statusCode, body: response.body, ...soap.getFault(parsed) };
}

// Pulls until `count` messages came or the deadline passed.
async function pull(events, address, count, ms = 5000) {
  const messages = [];
  messages.soap = [];
  const deadline = Date.now() + ms;
  while (messages.length < count && Date.now() < deadline) {
    const res = await events.pullMessages({ Address: address }, 'PT1S', 10);
    messages.soap.push(res.soap);
    const response = res.data.PullMessagesResponse;
    assert.match(response.CurrentTime, /Z$/);
    assert.match(response.TerminationTime, /Z$/);
    messages.push(...[].concat(response.NotificationMessage ?? []));
  }
  return messages;
}

// One line per message; the topic's prefix is checked apart.
function summary(message) {
  const inner = message.Message.Message;
  const item = (group) => [].concat(inner[group].SimpleItem).map((i) => `${i.$.Name}=${i.$.Value}`).join(',');
  const topic = message.Topic._.replace(/^[^:]+:/, '');
  return `${inner.$.PropertyOperation} ${topic} ${item('Source')} ${item('Data')}`;
}

test('a motion filter delivers the matching events only, Initialized then Changed', { timeout: 30000 }, async (t) => {
  const service = await start(['--user', 'viewer', '--password', 'secret']);
  t.after(() => service.stop());
  await service.inject(motion('1', false), motion('2', false), tamper('1', false));

  const events = await eventsModule(service, 'viewer', 'secret');
  // The client's own prefix for the ONVIF topics, declared on the element.
  const filter =
    topicExpression('on:RuleEngine/CellMotionDetector/Motion', CONCRETE_SET, `xmlns:on="${TOPICS_NS}"`) +
    messageContent('boolean(//tt:SimpleItem[@Name="VideoSourceConfigurationToken" and @Value="1"])');
  const created = await createPullPoint(events, filter);
  const address = created.SubscriptionReference.Address;
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\//);
  assert.ok(Date.parse(created.TerminationTime) > Date.parse(created.CurrentTime));
  // The service found the client's prefix where the expression is.
  const [listed] = await service.subscriptions();
  assert.equal(listed.topic_expressions[0].expression, 'on:RuleEngine/CellMotionDetector/Motion');
  assert.equal(listed.topic_expressions[0].onvif_prefix, 'on');

  assert.deepEqual(await service.inject(
    motion('1', true), motion('2', true), tamper('1', true), motion('1', true), motion('1', false)),
  [1, 0, 0, 0, 1]);
  const messages = await pull(events, address, 3);
  assert.deepEqual(messages.map(summary), [
    'Initialized RuleEngine/CellMotionDetector/Motion VideoSourceConfigurationToken=1 IsMotion=false',
    'Changed RuleEngine/CellMotionDetector/Motion VideoSourceConfigurationToken=1 IsMotion=true',
    'Changed RuleEngine/CellMotionDetector/Motion VideoSourceConfigurationToken=1 IsMotion=false',
  ]);
  for (const m of messages) {
    assert.equal(m.Topic.$.Dialect, CONCRETE_SET);
    assert.match(m.Message.Message.$.UtcTime, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
  }
  // Whatever prefix the topic carries is bound to the ONVIF topic namespace.
  const prefix = messages[0].Topic._.split(':')[0];
  assert.ok(messages.soap.some((xml) => xml.includes(`xmlns:${prefix}="${TOPICS_NS}"`)), prefix);

  // The client's Unsubscribe names no subscription: it gets a fault and the
  // subscription stays.
  await faultOf(events.unsubscribe());
  assert.equal((await service.subscriptions()).length, 1);
  assert.deepEqual(await service.inject(motion('1', true)), [1]);
});

test('a filter on the data: each start of motion arrives, the stops in between do not', { timeout: 30000 }, async (t) => {
  const service = await start();
  t.after(() => service.stop());
  const events = await eventsModule(service);
  const created = await createPullPoint(events,
    topicExpression('tns1:RuleEngine/CellMotionDetector/Motion') +
    messageContent('boolean(//tt:SimpleItem[@Name="IsMotion" and @Value="true"])'));

  assert.deepEqual(await service.inject(motion('1', true), motion('1', false), motion('1', true)), [1, 0, 1]);
  assert.deepEqual((await pull(events, created.SubscriptionReference.Address, 2)).map(summary), [
    'Initialized RuleEngine/CellMotionDetector/Motion VideoSourceConfigurationToken=1 IsMotion=true',
    'Changed RuleEngine/CellMotionDetector/Motion VideoSourceConfigurationToken=1 IsMotion=true',
  ]);
});

test('a refused filter reaches the client as its fault, and nothing is subscribed', { timeout: 30000 }, async (t) => {
  const service = await start();
  t.after(() => service.stop());
  const events = await eventsModule(service);

  const cases = [
    ['topic with a trailing /', topicExpression('tns1:RuleEngine/CellMotionDetector/'),
      'InvalidTopicExpressionFault', /^failed to parse topic expression '/],
    ['undeclared topic prefix', topicExpression('vendor:RuleEngine', CONCRETE_SET, ''),
      'InvalidTopicExpressionFault', /^failed to parse topic expression '/],
    ['unknown topic dialect', topicExpression('tns1:RuleEngine', `${CONCRETE_SET}/`),
      'TopicExpressionDialectUnknownFault', /^topic expression dialect '.*ConcreteSet\/' not supported$/],
    ['content syntax error', messageContent('boolean(//SimpleItem[@Name="IsMotion")'),
      'InvalidMessageContentExpressionFault', /^around character \d+: syntax error/],
    ['content that never matches', messageContent('boolean(//SimpleItem[@Name="a" and @Name="b"])'),
      'InvalidFilterFault', /^specified filter does not match anything$/],
  ];
  for (const [name, filter, fault, reason] of cases) {
    const got = await faultOf(createPullPoint(events, filter));
    // Event-service faults are env:Receiver, hence HTTP 500.
    assert.equal(got.status, 500, name);
    assert.match(got.code, new RegExp(`^[\\w-]+:Receiver\\|[\\w-]+:${fault}$`), name);
    assert.match(got.reason, reason, name);
  }
  assert.deepEqual(await service.subscriptions(), []);
});

test('an expired subscription delivers nothing and its address faults', { timeout: 30000 }, async (t) => {
  const service = await start();
  t.after(() => service.stop());
  const events = await eventsModule(service);

  // The client's own wrapper: InitialTerminationTime in milliseconds.
  const created = (await events.createPullPointSubscription(null, '2000')).data.CreatePullPointSubscriptionResponse;
  const address = created.SubscriptionReference.Address;
  assert.deepEqual(await service.inject(motion('1', true)), [1]);
  assert.equal((await pull(events, address, 1)).length, 1);

  await sleep(Date.parse(created.TerminationTime) - Date.parse(created.CurrentTime));
  await waitFor('the expired subscription to be freed', async () => (await service.subscriptions()).length === 0);
  assert.deepEqual(await service.inject(motion('1', false)), [0]);
  const got = await faultOf(events.pullMessages({ Address: address }, 'PT1S', 10));
  assert.match(got.code, /^[\w-]+:Receiver\|[\w-]+:ResourceUnknownFault$/);
});

// What docs/event-service.md says of the client: setSynchronizationPoint(),
// renew() and unsubscribe() go to the event service's address (and Renew and
// Unsubscribe in the tev namespace), so they are refused; sent to the
// subscription in WS-BaseNotification's namespace they are served.
test('the client\'s own renew(), unsubscribe() and setSynchronizationPoint() miss the subscription', { timeout: 30000 }, async (t) => {
  const service = await start();
  t.after(() => service.stop());
  const events = await eventsModule(service);
  const created = await createPullPoint(events, '');
  for (const call of ['setSynchronizationPoint', 'renew', 'unsubscribe']) {
    const got = await faultOf(events[call]());
    assert.match(got.code, /ActionNotSupported$/, call);
  }
  const at = created.SubscriptionReference.Address;
  const post = (body) => fetch(at, {
    method: 'POST',
    headers: { 'Content-Type': 'application/soap+xml' },
    body: `<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:wsnt="${WSNT}" ` +
      `xmlns:tev="http://www.onvif.org/ver10/events/wsdl"><s:Body>${body}</s:Body></s:Envelope>`,
  });
  assert.equal((await post('<tev:SetSynchronizationPoint/>')).status, 200);
  assert.equal((await post('<wsnt:Renew><wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew>')).status, 200);
  assert.equal((await post('<wsnt:Unsubscribe/>')).status, 200);
  assert.deepEqual(await service.subscriptions(), []);
});

test('OnvifManager.connect() adds the device: clock, services, capabilities, information, profiles, URIs, scopes', { timeout: 30000 }, async (t) => {
  const service = await start(['--user', 'operator', '--password', 'pw']);
  t.after(() => service.stop());
  const OnvifManager = require('onvif-nvt');
  const camera = await OnvifManager.connect('127.0.0.1', service.port, 'operator', 'pw');
  assert.equal(camera.deviceInformation.Model, 'kolm-eventd');
  assert.equal(camera.profileList[0].$.token, 'profile_1');
  assert.equal(camera.defaultProfile.StreamUri.Uri, 'rtsp://127.0.0.1/kolm-eventd/no-video');
  assert.equal(camera.defaultProfile.SnapshotUri.Uri, `${service.base}/kolm/snapshot.jpg`);
});
