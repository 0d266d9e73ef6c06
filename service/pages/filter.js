// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter page: the filter in the page's URL (eventtopic, eventcontent
// as /kolm/stream takes them, and an optional sample event) explained by
// /kolm/explain. Editing the form updates the explanation and the URL, so
// that a link to the page shows the same.
'use strict';

const kSample = {
  topic: 'tns1:RuleEngine/CellMotionDetector/Motion',
  property: true,
  source: { VideoSourceConfigurationToken: '1' },
  data: { IsMotion: 'true' },
};

// The raw values of the query, not decoded: the service reads eventtopic
// and eventcontent as they stand.
function rawQuery(search) {
  const out = {};
  for (const pair of search.replace(/^\?/, '').split('&')) {
    const eq = pair.indexOf('=');
    if (eq > 0) out[pair.slice(0, eq)] = pair.slice(eq + 1);
  }
  return out;
}

// %XX and '+' as the CGI codec reads them; a broken escape stays.
function decodeCgi(text) {
  const bytes = [];
  const enc = new TextEncoder();
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === '%' && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 1, i + 3))) {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else if (c === '+') {
      bytes.push(0x20);
    } else {
      bytes.push(...enc.encode(c));
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

// Every byte but letters, digits and -._~ as %XX, as the library writes it.
function encodeCgi(text) {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

// Topic expressions are not decoded by the service: only what cannot
// stand in a query is escaped (and then refused, as it would be).
function encodeTopic(text) {
  return text.replace(/[^A-Za-z0-9\-._~:/|,]/g, (c) => encodeCgi(c));
}

let sampleInUrl = false;

function queryFromForm() {
  const topic = document.getElementById('eventtopic').value;
  const content = document.getElementById('eventcontent').value;
  const parts = [];
  if (topic !== '') parts.push(`eventtopic=${encodeTopic(topic)}`);
  if (content !== '') parts.push(`eventcontent=${encodeCgi(content)}`);
  const filter = parts.join('&');
  const sample = document.getElementById('sample').value;
  const withSample = sample.trim() ? `${filter}${filter ? '&' : ''}event=${encodeURIComponent(sample)}` : filter;
  return { filter, withSample };
}

function section(title, ...body) {
  return [h('h3', {}, title), ...body];
}

function drawSample(sample) {
  if (!sample) return null;
  if (sample.error) return section('Sample event', h('p', { class: 'bad' }, sample.error));
  return section('Sample event',
    h('p', { id: 'sample-verdict', class: sample.matches ? 'good' : 'bad' },
      h('b', {}, sample.matches ? 'matches' : 'does not match'), ': ', sample.why),
    sample.conjunctions ? h('ol', { class: 'conjunctions' }, sample.conjunctions.map((c) => h('li', { class: c.holds ? 'good' : 'bad' },
      c.holds ? 'holds' : 'fails',
      h('ul', { class: 'plain tests' }, c.tests.map((t) => h('li', { class: t.holds ? 'holds' : 'fails', 'data-mark': t.holds ? '✓' : '✗' }, t.text)))))) : null);
}

function draw(x) {
  replace(document.getElementById('verdict'), x.ok ? badge('converts', 'on') : badge('refused', 'off'));
  const out = [];
  out.push(...section('Records',
    x.records.length ? h('ul', { class: 'plain', id: 'records' }, x.records.map((r) => h('li', {},
      h('span', { class: 'muted' }, `${r.kind}: `), h('code', {}, r.text),
      r.decoded !== undefined && r.decoded !== r.text ? [h('br'), h('span', { class: 'muted' }, 'decoded: '), h('code', {}, r.decoded)] : null,
      h('br'), h('span', { class: 'muted' }, r.dialect))))
      : h('p', { class: 'empty' }, 'none: the filter matches every event')));
  if (x.ok) {
    out.push(...section('Normal form', h('pre', { id: 'normal-form' }, x.normal_form ?? '(none)')));
    out.push(...section('Subscription calls', h('pre', { id: 'calls' }, x.calls.length ? x.calls.join('\n') : '(none: matches every event)')));
    out.push(...section('URL form', h('pre', { id: 'url-form' }, x.url ?? '(none)'),
      x.url !== null ? h('a', { href: `/kolm/stream?${x.url}` }, 'open as an event stream') : null));
  } else {
    const e = x.error;
    out.push(...section('Refused', h('dl', { class: 'kv', id: 'error' },
      h('dt', {}, 'error code'), h('dd', { id: 'error-code' }, String(e.code)),
      h('dt', {}, 'fault'), h('dd', { id: 'error-fault' }, e.fault),
      h('dt', {}, 'message'), h('dd', { id: 'error-message' }, e.message),
      h('dt', {}, 'hint'), h('dd', { id: 'error-hint' }, e.hint ?? '(the library has no hint for this one)'))));
    if (e.mark) out.push(...section('Where', marked(e.mark.text, e.mark.start, e.mark.end)));
  }
  out.push(...(drawSample(x.sample) || []));
  replace(document.getElementById('result'), out);
}

let asked = 0;  // an answer to an older question is not drawn over a newer one

async function show(query) {
  const mine = ++asked;
  replace(document.getElementById('share'), 'link to this explanation: ', h('a', { href: location.href }, location.href));
  try {
    const x = await getJson(`/kolm/explain?${query}`);
    if (mine === asked) draw(x);
  } catch (e) {
    if (mine === asked) replace(document.getElementById('result'), h('p', { class: 'bad' }, `cannot reach the service: ${e.message}`));
  }
}

// After an edit: the form's filter, in the URL too.
function explain() {
  const { filter, withSample } = queryFromForm();
  const shared = sampleInUrl ? withSample : filter;
  history.replaceState(null, '', `/filter${shared ? `?${shared}` : ''}`);
  return show(withSample);
}

// On arrival: the filter exactly as the URL gives it, with the form's sample.
function explainUrl() {
  const q = rawQuery(location.search);
  const parts = [];
  if (q.eventtopic !== undefined) parts.push(`eventtopic=${q.eventtopic}`);
  if (q.eventcontent !== undefined) parts.push(`eventcontent=${q.eventcontent}`);
  const sample = rawQuery(queryFromForm().withSample).event;
  if (sample !== undefined) parts.push(`event=${sample}`);
  return show(parts.join('&'));
}

function setUp() {
  const q = rawQuery(location.search);
  document.getElementById('eventtopic').value = q.eventtopic ?? '';
  document.getElementById('eventcontent').value = q.eventcontent !== undefined ? decodeCgi(q.eventcontent) : '';
  if (q.event !== undefined) {
    sampleInUrl = true;
    try {
      document.getElementById('sample').value = decodeURIComponent(q.event.replace(/\+/g, ' '));
    } catch (e) {
      document.getElementById('sample').value = q.event;
    }
  } else {
    document.getElementById('sample').value = JSON.stringify(kSample, null, 2);
  }
  let timer = 0;
  const later = (sample) => () => {
    if (sample) sampleInUrl = true;
    clearTimeout(timer);
    timer = setTimeout(explain, 300);
  };
  document.getElementById('eventtopic').addEventListener('input', later(false));
  document.getElementById('eventcontent').addEventListener('input', later(false));
  document.getElementById('sample').addEventListener('input', later(true));
  document.getElementById('filter').addEventListener('submit', (e) => {
    e.preventDefault();
    explain();
  });
  explainUrl();
}

setUp();
