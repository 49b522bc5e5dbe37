// The on-screen keyboard, notes 36 to 96: press plays, release or cancel ends the
// note, sliding along the keys plays each key in turn. Keys light up from the
// engine's list of sounding notes.

import { KB_HIGH, KB_LOW } from '../model/tables.js';
import { noteName } from '../model/rules.js';
import { byId, el, px } from './dom.js';

const BLACK = new Set([1, 3, 6, 8, 10]);
const WHITE_W = 1000 / 36;

export function initKeyboard(app) {
  const host = byId('keyboard');
  const keys = new Map();
  let whiteIndex = 0;
  for (let n = KB_LOW; n <= KB_HIGH; n++) {
    const black = BLACK.has(n % 12);
    const key = el('div', { class: 'key ' + (black ? 'black' : 'white'), 'data-note': String(n) });
    if (black) {
      key.style.left = px(whiteIndex * WHITE_W - WHITE_W * 0.31);
      key.style.width = px(WHITE_W * 0.62);
    } else {
      key.style.left = px(whiteIndex * WHITE_W);
      key.style.width = px(WHITE_W);
      if (n % 12 === 0) key.append(el('span', { class: 'key-name' }));
      whiteIndex++;
    }
    host.append(key);
    keys.set(n, key);
  }
  const splitLine = el('div', { class: 'split-line' });
  host.append(splitLine);

  // one sounding note per pointer
  const playing = new Map();
  const noteAt = (x, y) => {
    const hit = document.elementFromPoint(x, y);
    const key = hit && hit.closest ? hit.closest('.key') : null;
    return key && host.contains(key) ? Number(key.dataset.note) : null;
  };
  const release = (id) => {
    if (!playing.has(id)) return;
    const n = playing.get(id);
    playing.delete(id);
    if (n !== null) app.noteOff(n);
  };
  const moveTo = (id, n) => {
    if (playing.get(id) === n) return;
    release(id);
    playing.set(id, n);
    if (n !== null) app.noteOn(n);
  };
  host.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      host.setPointerCapture(e.pointerId);
    } catch { /* synthetic pointer */ }
    moveTo(e.pointerId, noteAt(e.clientX, e.clientY));
  });
  host.addEventListener('pointermove', (e) => {
    if (!playing.has(e.pointerId)) return;
    if ((e.buttons & 1) === 0) release(e.pointerId);
    else moveTo(e.pointerId, noteAt(e.clientX, e.clientY));
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    host.addEventListener(type, (e) => release(e.pointerId));
  }
  window.addEventListener('blur', () => [...playing.keys()].forEach(release));
  host.addEventListener('contextmenu', (e) => e.preventDefault());

  function drawZones() {
    const split = app.state.mode === 'split' ? app.state.split : null;
    for (const [n, key] of keys) {
      key.classList.toggle('lower', split !== null && n < split);
      const name = key.querySelector('.key-name');
      if (name) name.textContent = noteName(n, app.state.conv);
    }
    const first = split !== null ? keys.get(split) : null;
    splitLine.hidden = !first;
    if (first) splitLine.style.left = first.style.left;
  }
  drawZones();
  app.on('cfg', drawZones);
  app.on('mode', drawZones);
  app.on('zones', drawZones);

  app.showNotes = (list) => {
    const on = new Set(Array.isArray(list) ? list.filter(Number.isInteger) : []);
    for (const [n, key] of keys) key.classList.toggle('down', on.has(n));
  };
}
