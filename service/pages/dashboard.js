// SPDX-License-Identifier: LGPL-2.1-or-later
// The dashboard: polls /kolm/state once a second and draws the device, the
// live subscriptions and event brokers and the recent events; injects
// events, and adds and deletes event brokers, from its forms.
'use strict';

const openDetails = new Set();  // which "calls" lists the user opened
let lastState = '';

function filterLink(sub) {
  return h('a', { href: `/filter?${sub.url}` }, 'explain filter');
}

function records(sub) {
  if (!sub.records.length) return h('p', { class: 'empty' }, 'no filter: every event');
  return h('ul', { class: 'plain' }, sub.records.map((r) => h('li', {},
    h('span', { class: 'muted' }, `${r.kind}${r.dialect ? ` (${r.dialect.replace(/^.*\//, '')})` : ''}: `),
    h('code', {}, r.text),
    r.onvif_prefix !== undefined && r.onvif_prefix !== null
      ? h('span', { class: 'muted' }, ` prefix ${r.onvif_prefix}${r.vendor_prefix ? `, vendor ${r.vendor_prefix}` : ''}`)
      : null,
    r.stored !== undefined && r.stored !== null && r.stored !== r.text
      ? [h('br'), h('span', { class: 'muted' }, 'stored: '), h('code', { class: 'stored' }, r.stored)]
      : null)));
}

// The filter as the library made it: normal form, URL form and calls.
function filterParts(sub, key) {
  const calls = h('details', { open: openDetails.has(key),
    ontoggle: (e) => (e.target.open ? openDetails.add(key) : openDetails.delete(key)) },
  h('summary', {}, `subscription calls (${sub.calls.length})`),
  h('pre', {}, sub.calls.length ? sub.calls.join('\n') : '(none: matches every event)'));
  return [
    h('h3', {}, 'Normal form'),
    h('pre', { class: 'normal-form' }, sub.normal_form ?? '(none)'),
    h('h3', {}, 'URL form'),
    h('pre', { class: 'url-form' }, sub.url || '(none)'),
    calls];
}

function subscriptionCard(sub) {
  return h('div', { class: 'card subscription', 'data-id': sub.id, 'data-kind': sub.kind },
    h('div', { class: 'head' },
      badge(sub.kind, 'kind'),
      h('span', { class: 'mono wrap' }, sub.address || `stream ${sub.id}`),
      filterLink(sub)),
    h('div', { class: 'counts' },
      h('span', {}, 'queued ', h('b', { class: 'queued' }, sub.queued)),
      h('span', {}, 'delivered ', h('b', { class: 'delivered' }, sub.delivered)),
      h('span', {}, 'dropped ', h('b', { class: 'dropped' }, sub.dropped)),
      h('span', { class: 'muted' }, sub.termination_time ? `until ${sub.termination_time}` : 'no termination')),
    sub.consumer ? h('div', { class: 'muted wrap' }, `consumer ${sub.consumer}`) : null,
    h('h3', {}, 'Records as sent'),
    records(sub),
    filterParts(sub, `calls-${sub.id}`));
}

// An event broker: where it publishes, its connection and its PublishFilter.
function brokerCard(broker) {
  const status = broker.status === 'Connected' ? 'on' : broker.status === 'Offline' ? 'off' : '';
  return h('div', { class: 'card broker', 'data-kind': 'broker', 'data-address': broker.address },
    h('div', { class: 'head' },
      badge('broker', 'kind'),
      h('span', { class: 'mono wrap address' }, broker.address),
      h('span', { class: `badge status ${status}` }, broker.status),
      filterLink(broker)),
    h('div', { class: 'counts' },
      h('span', {}, 'queued ', h('b', { class: 'queued' }, broker.queued)),
      h('span', {}, 'published ', h('b', { class: 'published' }, broker.published)),
      h('span', {}, 'dropped ', h('b', { class: 'dropped' }, broker.dropped)),
      h('span', { class: 'muted' }, `QoS ${broker.qos}, connected ${broker.connects} time${broker.connects === 1 ? '' : 's'}`)),
    h('div', { class: 'muted wrap' }, 'topic prefix ', h('code', { class: 'topic-prefix' }, broker.topic_prefix)),
    broker.last_error ? h('div', { class: 'muted wrap' }, `last error: ${broker.last_error}`) : null,
    h('h3', {}, 'PublishFilter as sent'),
    records(broker),
    filterParts(broker, `calls-broker-${broker.address}`),
    h('button', { type: 'button', class: 'delete', onclick: () => deleteBroker(broker.address) }, 'Delete broker'));
}

function eventCard(ev) {
  const ops = ev.operations.map((o) => `${o.operation} → ${o.subscription}`);
  const published = ev.published || [];
  return h('div', { class: 'card event', 'data-seq': ev.seq },
    h('div', { class: 'head' },
      h('code', { class: 'topic' }, ev.topic),
      ev.property ? badge('property') : badge('event'),
      ev.delete ? badge('delete', 'off') : null,
      h('span', { class: 'muted' }, ev.time)),
    list(ev.items, (i) => [h('span', { class: 'muted' }, `${i.role} `), h('code', {}, i.name), ' = ', h('code', {}, i.value)]),
    h('div', { class: 'counts' },
      h('span', {}, 'delivered to ', h('b', { class: 'delivered' }, ev.delivered)),
      ops.length ? h('span', { class: 'muted wrap' }, ops.join(', ')) : null,
      h('span', {}, 'published to ', h('b', { class: 'published' }, published.length),
        ` broker${published.length === 1 ? '' : 's'}`)),
    list(published, (p) => [h('span', { class: 'muted' }, 'broker '), h('code', { class: 'broker-address' }, p.broker),
      h('span', { class: 'muted' }, ' topic '), h('code', { class: 'broker-topic' }, p.topic)]));
}

function device(state) {
  const d = state.device;
  const b = d.bounds;
  replace(document.getElementById('version'), `version ${d.version}`);
  replace(document.getElementById('auth'), d.authentication ? badge('authentication on', 'on') : badge('authentication off', 'off'));
  const rows = [
    ['device service', d.device_service], ['event service', d.event_service],
    ['subscriptions', d.subscriptions], ['event stream', d.stream], ['inject', d.inject],
    ['authentication', d.authentication ? 'on (WS-Security UsernameToken; HTTP Digest here)' : 'off'],
    ['subscriptions at most', b.max_subscriptions], ['queue per subscription', b.queue],
    ['property instances kept', b.max_instances], ['request body at most', `${b.max_body} bytes`],
    ['pull timeout at most', `${b.max_pull_timeout_s} s`], ['MessageLimit at most', b.max_message_limit],
    ['termination', `${b.default_termination_s} s by default, at most ${b.max_termination_s} s`],
    ['remote Notify consumers', b.allow_remote_consumers ? 'allowed' : 'refused'],
    ['event brokers at most', b.max_event_brokers || 'none (turned off, or built without libmosquitto)'],
  ];
  // The broker form only where the service has brokers.
  document.getElementById('broker').hidden = !b.max_event_brokers;
  document.getElementById('brokers-off').hidden = !!b.max_event_brokers;
  if (state.scenario) {
    rows.push(['scenario', `${state.scenario.playing ? 'playing' : 'stopped'}, ${state.scenario.steps} steps, ${state.scenario.fired} events fired`]);
  }
  replace(document.getElementById('device'), h('dl', { class: 'kv' }, rows.map(([k, v]) => [h('dt', {}, k), h('dd', {}, String(v))])));
}

function draw(state) {
  device(state);
  const brokers = state.brokers || [];
  replace(document.getElementById('subscription-count'), `${state.subscriptions.length} live` +
    (brokers.length ? `, ${brokers.length} broker${brokers.length === 1 ? '' : 's'}` : ''));
  replace(document.getElementById('subscriptions'), state.subscriptions.length || brokers.length
    ? [state.subscriptions.map(subscriptionCard), brokers.map(brokerCard)]
    : h('p', { class: 'empty' }, 'No subscriptions yet: create a pull point or subscribe over SOAP, or open /kolm/stream.'));
  replace(document.getElementById('events'), state.events.length
    ? state.events.map(eventCard)
    : h('p', { class: 'empty' }, 'No events yet: inject one with the form.'));
}

async function refresh() {
  try {
    const res = await fetch('/kolm/state', { headers: { Accept: 'application/json' }, cache: 'no-store' });
    const text = await res.text();
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const state = JSON.parse(text);
    // Redrawn only when something changed, so that a reader is not disturbed.
    const changed = JSON.stringify({ ...state, device: { ...state.device, now: '' } });
    if (changed !== lastState) {
      lastState = changed;
      draw(state);
    }
    replace(document.getElementById('updated'), `updated ${new Date().toLocaleTimeString()}`);
  } catch (e) {
    replace(document.getElementById('updated'), h('span', { class: 'bad' }, `cannot reach the service: ${e.message}`));
  }
}

async function poll() {
  await refresh();
  setTimeout(poll, 1000);
}

// ---- event brokers ----

// A refusal of /kolm/brokers: the fault's Reason, and its hint if any.
async function brokerRequest(method, path, body) {
  const res = await fetch(path, { method, headers: { 'Content-Type': 'application/json' }, body });
  const answer = await res.json().catch(() => ({ error: `HTTP ${res.status}` }));
  if (!res.ok) throw new Error(answer.hint ? `${answer.error} (${answer.hint})` : answer.error || `HTTP ${res.status}`);
  return answer;
}

async function addBroker(e) {
  e.preventDefault();
  const value = (id) => document.getElementById(id).value;
  const broker = { address: value('broker-address').trim(), topic_prefix: value('broker-prefix'), qos: Number(value('broker-qos')) };
  if (value('broker-user') !== '') broker.user_name = value('broker-user');
  if (value('broker-password') !== '') broker.password = value('broker-password');
  if (value('broker-topic').trim() !== '') {
    broker.topic_expressions = [{ dialect: 'http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet',
      expression: value('broker-topic'), onvif_prefix: 'tns1', vendor_prefix: 'tnsvelk' }];
  }
  if (value('broker-content').trim() !== '') {
    broker.message_contents = [{ dialect: 'http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter',
      content: value('broker-content') }];
  }
  const out = document.getElementById('broker-result');
  try {
    await brokerRequest('POST', '/kolm/brokers', JSON.stringify(broker));
    // The password goes no further than the request.
    document.getElementById('broker').reset();
    replace(out, h('span', { class: 'good' }, `added: ${broker.address}`));
    refresh();
  } catch (err) {
    replace(out, h('span', { class: 'bad' }, `not added: ${err.message}`));
  }
}

async function deleteBroker(address) {
  const out = document.getElementById('broker-result');
  try {
    await brokerRequest('DELETE', `/kolm/brokers?address=${encodeURIComponent(address)}`);
    replace(out, h('span', { class: 'good' }, `deleted: ${address}`));
    refresh();
  } catch (err) {
    replace(out, h('span', { class: 'bad' }, `not deleted: ${err.message}`));
  }
}

// ---- inject form ----
let catalogue = [];

function sampleValue(name) {
  if (/^Is|State$/.test(name)) return 'true';
  if (/Token$/.test(name)) return '1';
  return '';
}

function showItems() {
  const topic = catalogue[document.getElementById('inject-topic').selectedIndex];
  if (!topic) return;
  document.getElementById('inject-property').checked = topic.property;
  const fields = [];
  for (const role of ['source', 'key', 'data']) {
    for (const name of topic[role]) {
      fields.push(h('span', { class: 'role' }, `${role[0].toUpperCase()}${role.slice(1)} ${name}`),
        h('input', { type: 'text', 'data-role': role, 'data-name': name, value: sampleValue(name), 'aria-label': name }));
    }
  }
  replace(document.getElementById('inject-items'), fields.length ? fields : h('span', { class: 'empty' }, 'this topic has no items'));
}

async function inject(e) {
  e.preventDefault();
  const topic = catalogue[document.getElementById('inject-topic').selectedIndex];
  const event = { topic: topic.topic, property: document.getElementById('inject-property').checked };
  if (document.getElementById('inject-delete').checked) event.delete = true;
  // Items left empty are left out.
  for (const input of document.querySelectorAll('#inject-items input')) {
    if (input.value === '') continue;
    const role = input.dataset.role;
    (event[role] ??= {})[input.dataset.name] = input.value;
  }
  const out = document.getElementById('inject-result');
  try {
    const res = await fetch('/kolm/events', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(event) });
    const body = await res.json();
    if (!res.ok) throw new Error(body.error || `HTTP ${res.status}`);
    const n = body.delivered[0];
    replace(out, h('span', { class: n === null ? 'bad' : 'good' },
      n === null ? body.error : `sent: delivered to ${n} subscription${n === 1 ? '' : 's'}`));
  } catch (err) {
    replace(out, h('span', { class: 'bad' }, `not sent: ${err.message}`));
  }
}

async function setUp() {
  const select = document.getElementById('inject-topic');
  try {
    catalogue = await getJson('/kolm/catalogue');
  } catch (e) {
    replace(document.getElementById('inject-result'), h('span', { class: 'bad' }, e.message));
  }
  replace(select, catalogue.map((t) => h('option', { value: t.topic }, `${t.topic}${t.property ? '' : ' (event)'}`)));
  const motion = catalogue.findIndex((t) => t.topic === 'tns1:RuleEngine/CellMotionDetector/Motion');
  if (motion >= 0) select.selectedIndex = motion;
  select.addEventListener('change', showItems);
  document.getElementById('inject').addEventListener('submit', inject);
  document.getElementById('broker').addEventListener('submit', addBroker);
  showItems();
  poll();
}

setUp();
