// The stored record {state, ccMap, presets} and the checks that keep bad stored
// or received values out of the page state.

import { KNOB, PRESET_DEF, RESERVED_CC, ROTARY, SLIDERS, SLOTS, defaultState } from './tables.js';
import { clamp, finite, stepValue } from './rules.js';
import { fillPresets } from './presets.js';

function isObject(x) {
  return x !== null && typeof x === 'object' && !Array.isArray(x);
}

function intIn(x, lo, hi) {
  const n = finite(x);
  return n === null ? null : clamp(Math.trunc(n), lo, hi);
}

function truth(x) {
  if (typeof x === 'boolean') return x;
  const n = finite(x);
  return n === null ? null : n !== 0;
}

export function cleanLevels(list) {
  if (!Array.isArray(list)) return null;
  const levels = list.slice(0, SLOTS).map((x) => {
    const n = finite(x);
    return n === null ? 0 : clamp(Math.round(n), 0, 8);
  });
  while (levels.length < SLOTS) levels.push(0);
  return levels;
}

export function cleanChOn(list) {
  if (!Array.isArray(list) || list.length !== 16) return null;
  return list.map((x) => (truth(x) ? 1 : 0));
}

// Controller number (text) -> drawbar slot; reserved controllers and bad pairs dropped.
export function cleanCcMap(map) {
  if (!isObject(map)) return null;
  const out = {};
  for (const [name, value] of Object.entries(map)) {
    const m = /^\d+/.exec(name);
    const cc = m ? Number(m[0]) : 0;
    const slot = finite(value);
    if (cc > 127 || cc in RESERVED_CC || slot === null) continue;
    const i = Math.trunc(slot);
    if (i >= 0 && i < SLOTS) out[String(cc)] = i;
  }
  return out;
}

// Learned SysEx messages: slot, value byte position, the whole message, 0..127 values.
export function cleanSysMap(list) {
  if (!Array.isArray(list)) return null;
  const out = [];
  for (const e of list) {
    if (!isObject(e) || !Array.isArray(e.pat)) continue;
    const i = intIn(e.i, 0, SLOTS - 1) ?? 0;
    const idx = finite(e.idx) === null ? 0 : Math.trunc(finite(e.idx));
    const pat = e.pat.map((b) => (finite(b) === null ? 0 : Math.trunc(finite(b)) & 0xff));
    if (idx > 0 && idx < pat.length) out.push({ i, idx, pat, big: truth(e.big) === true });
  }
  return out;
}

// Checked copy of one state field, or undefined when the value is unusable.
function cleanField(key, value) {
  switch (key) {
    case 'levels': return cleanLevels(value) ?? undefined;
    case 'chOn': return cleanChOn(value) ?? undefined;
    case 'sysMap': return cleanSysMap(value) ?? undefined;
    case 'conv': return value === 'std' || value === 'yamaha' ? value : undefined;
    case 'mode': return value === 'split' || value === 'channels' ? value : undefined;
    case 'rotary': return ROTARY.includes(value) ? value : undefined;
    case 'inSel': return typeof value === 'string' ? value : undefined;
    case 'split': return intIn(value, 24, 96) ?? undefined;
    case 'upperCh': return intIn(value, 0, 16) ?? undefined;
    case 'lowerCh': return intIn(value, 1, 16) ?? undefined;
    case 'vib': case 'click': case 'dawCC': return truth(value) ?? undefined;
    case 'splitC3': case 'splitMode2': return value;
    default: {
      const spec = KNOB[key] || SLIDERS[key];
      return spec ? stepValue(spec, value) ?? undefined : undefined;
    }
  }
}

// Loads the stored record text; anything unreadable keeps its default.
export function loadRecord(text) {
  const state = defaultState();
  let ccMap = {};
  let presets = PRESET_DEF.slice();
  let stored = null;
  try {
    stored = typeof text === 'string' ? JSON.parse(text) : null;
  } catch {
    stored = null;
  }
  if (isObject(stored)) {
    ccMap = cleanCcMap(stored.ccMap) ?? {};
    if (isObject(stored.state)) {
      for (const [key, value] of Object.entries(stored.state)) {
        if (!(key in state) && key !== 'splitC3' && key !== 'splitMode2') continue;
        const clean = cleanField(key, value);
        if (clean !== undefined) state[key] = clean;
      }
    }
    presets = fillPresets(stored.presets) ?? presets;
  }
  if (!state.splitC3) {
    state.split = 60;
    state.splitC3 = 1;
  }
  if (!state.splitMode2) {
    state.mode = 'split';
    state.splitMode2 = 1;
  }
  return { state, ccMap, presets };
}

export function recordText(state, ccMap, presets) {
  return JSON.stringify({ state, ccMap, presets });
}
