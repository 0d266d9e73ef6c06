// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared by the pages: building elements from data without ever reading
// text as markup (filters and event values come from clients), and JSON
// requests to the service.
'use strict';

// h('li', {class: 'x'}, 'text', child...): strings become text nodes.
function h(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === 'class') node.className = value;
    else if (name === 'href') node.href = sameOrigin(value);
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else if (name === 'value') node.value = value;
    else if (name === 'checked') node.checked = true;
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// Links go to this service only.
function sameOrigin(path) {
  const url = new URL(path, location.href);
  return url.origin === location.origin ? url.href : '#';
}

function replace(node, ...children) {
  node.replaceChildren(...children.flat(Infinity).filter((c) => c !== null && c !== undefined && c !== false));
}

async function getJson(path) {
  const res = await fetch(path, { headers: { Accept: 'application/json' }, cache: 'no-store' });
  if (!res.ok) throw new Error(`${path}: HTTP ${res.status}`);
  return res.json();
}

function badge(text, kind) {
  return h('span', { class: `badge ${kind || ''}` }, text);
}

// Text with the characters [start, end) marked; an empty range marks the
// place after the text.
function marked(text, start, end) {
  const chars = Array.from(text);
  const before = chars.slice(0, start).join('');
  const inside = chars.slice(start, end).join('');
  const after = chars.slice(end).join('');
  return h('pre', { class: 'marked' }, before, h('mark', {}, inside || '\u2002'), after);
}

function list(items, render) {
  return items.length ? h('ul', { class: 'plain' }, items.map((x) => h('li', {}, render(x)))) : null;
}
