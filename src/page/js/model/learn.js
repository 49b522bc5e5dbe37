// MIDI learn of controllers and SysEx sliders, and the page's own MIDI input path.
// No DOM here: each operation changes the learn model m = {state, ccMap, learn,
// learnSys} (the app object in the page) and returns what the page has to do:
//   {status: text, save: true, flash: true, levels: [[slot, level], ...]}
// with every part optional.

import { DB, RESERVED_CC, SLOTS } from './tables.js';

const SAME_TEXT = 'Same value twice — move the slider a little further.';
const DIFFERENT_TEXT = 'Different SysEx messages — move only the one slider, a little.';

export function isArmed(m) {
  return Number.isInteger(m.learn) && m.learn >= 0 && m.learn < SLOTS;
}

// Two upper-case hex digits per byte, separated by spaces.
export function hex(bytes) {
  return bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

// Level from a 7-bit controller value: value × 8 / 127, rounded half away from zero.
export function ccLevel(v) {
  return Math.round(v * 8 / 127);
}

function footage(i) {
  return DB[i].label;
}

function withoutSlot(ccMap, i) {
  const out = {};
  for (const [cc, slot] of Object.entries(ccMap)) if (slot !== i) out[cc] = slot;
  return out;
}

// Right-click on drawbar i: cancel, remove one mapping, or arm.
export function drawbarContext(m, i) {
  if (!Number.isInteger(i) || i < 0 || i >= SLOTS) return {};
  if (m.learn === i) {
    m.learn = null;
    m.learnSys = null;
    return { status: 'Learn cancelled.' };
  }
  const sys = m.state.sysMap.findIndex((e) => e.i === i);
  if (sys >= 0) {
    m.state.sysMap = m.state.sysMap.filter((_, k) => k !== sys);
    return { save: true, status: 'SysEx mapping removed from the ' + footage(i) + ' drawbar.' };
  }
  const cc = Object.keys(m.ccMap).find((k) => m.ccMap[k] === i);
  if (cc !== undefined) {
    const rest = { ...m.ccMap };
    delete rest[cc];
    m.ccMap = rest;
    return { save: true, status: 'MIDI mapping (CC ' + cc + ') removed from the ' + footage(i) + ' drawbar.' };
  }
  m.learn = i;
  m.learnSys = null;
  return {
    status: 'Move a knob/slider on your MIDI controller → it will be assigned to the ' + footage(i)
      + ' drawbar. Right-click again to cancel.',
  };
}

// A Control Change while a drawbar is armed.
function learnController(m, n) {
  if (Object.prototype.hasOwnProperty.call(RESERVED_CC, n)) {
    return { status: 'CC ' + n + ' is reserved (' + RESERVED_CC[n] + ') and cannot be assigned to a drawbar. Move another knob.' };
  }
  const i = m.learn;
  const ccMap = withoutSlot(m.ccMap, i);
  ccMap[String(n)] = i;
  m.ccMap = ccMap;
  m.learn = null;
  m.learnSys = null;
  return { save: true, status: 'Drawbar ' + footage(i) + ' → CC ' + n + ' assigned.' };
}

// Same message length, same value byte, same bytes everywhere else: the same slider.
function sameSlider(entry, d, idx) {
  return entry.idx === idx && entry.pat.length === d.length && entry.pat.every((b, k) => k === idx || b === d[k]);
}

// Applies a SysEx message through every learned mapping it matches. A value above 8
// shows the slider runs 0-127: the mapping is marked so and saved.
export function applySysex(m, d) {
  const levels = [];
  let save = false;
  for (const e of m.state.sysMap) {
    if (e.pat.length !== d.length || !e.pat.every((b, k) => k === e.idx || b === d[k])) continue;
    const v = d[e.idx];
    if (v > 8 && !e.big) {
      e.big = true;
      save = true;
    }
    levels.push([e.i, e.big ? Math.round(v / 127 * 8) : Math.min(8, v)]);
  }
  return { save, levels };
}

// A SysEx message while a drawbar is armed: two moves of one slider make a mapping.
function learnSysex(m, d) {
  const first = m.learnSys;
  if (!first || first.length !== d.length) {
    m.learnSys = d;
    return { flash: true, status: 'SysEx received (' + hex(d).slice(0, 60) + '…) — move the same slider once more.' };
  }
  const differ = [];
  for (let k = 1; k < d.length - 1; k++) if (d[k] !== first[k]) differ.push(k);
  if (differ.length !== 1) {
    m.learnSys = d;
    return { flash: true, status: differ.length > 1 ? DIFFERENT_TEXT : SAME_TEXT };
  }
  const idx = differ[0];
  const i = m.learn;
  m.state.sysMap = m.state.sysMap.filter((e) => e.i !== i && !sameSlider(e, d, idx));
  m.state.sysMap.push({ i, idx, pat: d.slice(), big: Math.max(d[idx], first[idx]) > 8 });
  m.ccMap = withoutSlot(m.ccMap, i);
  m.learn = null;
  m.learnSys = null;
  return {
    flash: true,
    save: true,
    status: 'Drawbar ' + footage(i) + ' → SysEx assigned (value byte ' + idx + ').',
    levels: applySysex(m, d).levels,
  };
}

// Whether a channel message passes the channel switches and the play mode's channels.
export function channelAccepted(state, status) {
  const ch = (status & 0x0f) + 1;
  if (!state.chOn[ch - 1]) return false;
  if (state.mode === 'channels') return ch === state.lowerCh || state.upperCh === 0 || ch === state.upperCh;
  return state.upperCh === 0 || ch === state.upperCh;
}

// One MIDI message from a source ("host" for the messages the plug-in forwards),
// as its bytes; a message with anything but bytes in it is dropped.
// While a drawbar is armed, controllers and SysEx messages go to the learning;
// otherwise the learned maps move their drawbars.
export function midiInput(m, raw, source) {
  if (!Array.isArray(raw) || raw.length === 0 || !raw.every((x) => Number.isInteger(x) && x >= 0 && x <= 0xff)) return {};
  const b = raw.slice();
  const s = m.state;
  if (s.inSel !== 'all' && s.inSel !== source) return {};
  if (b[0] === 0xf0) {
    if (isArmed(m)) return learnSysex(m, b);
    return { flash: true, ...applySysex(m, b) };
  }
  if (b[0] < 0x80 || b[0] >= 0xf1) return {};
  if (!channelAccepted(s, b[0])) return {};
  if ((b[0] & 0xf0) !== 0xb0 || b.length < 3 || b[1] > 127 || b[2] > 127) return { flash: true };
  const [, n, v] = b;
  if (isArmed(m)) return { flash: true, ...learnController(m, n) };
  const slot = m.ccMap[String(n)];
  return Number.isInteger(slot) ? { flash: true, levels: [[slot, ccLevel(v)]] } : { flash: true };
}

// "Clear MIDI mappings": every learned controller and SysEx message, and the learning.
export function clearMappings(m) {
  const count = Object.keys(m.ccMap).length + m.state.sysMap.length;
  m.ccMap = {};
  m.state.sysMap = [];
  m.learn = null;
  m.learnSys = null;
  return { save: true, status: count > 0 ? count + ' MIDI mappings cleared.' : 'No MIDI mappings to clear.' };
}
