// What the page and the engine exchange: the parameter object, the configuration
// text, the checks on received values, and the library status line.

import { KNOB, KNOB_PARAMS, ROTARY, SLIDERS, SLIDER_PARAMS, SLOTS } from './tables.js';
import { clamp, finite, stepValue } from './rules.js';
import { cleanCcMap, cleanChOn, cleanSysMap } from './store.js';
import { fillPresets } from './presets.js';

export function paramsFromState(state) {
  const p = {};
  for (let i = 0; i < SLOTS; i++) p['db' + i] = state.levels[i];
  for (const key of KNOB_PARAMS) p[key] = state[key];
  for (const key of SLIDER_PARAMS) p[key] = state[key];
  p.vib = state.vib ? 1 : 0;
  p.click = state.click ? 1 : 0;
  p.rotary = Math.max(0, ROTARY.indexOf(state.rotary));
  return p;
}

export function cfgFromState(state, presets, ccMap) {
  return JSON.stringify({
    mode: state.mode,
    split: state.split,
    upperCh: state.upperCh,
    lowerCh: state.lowerCh,
    chOn: state.chOn,
    dawCC: state.dawCC,
    presets,
    ccMap,
    sysMap: state.sysMap,
  });
}

// The entries of next that differ from last, or null when none does.
export function changedParams(last, next) {
  let out = null;
  for (const key of Object.keys(next)) {
    if (next[key] === last[key]) continue;
    if (out === null) out = {};
    out[key] = next[key];
  }
  return out;
}

// Checked updates from a received parameter object, one per usable key:
// {kind: 'level', slot, value} | {kind: 'knob' | 'slider' | 'switch' | 'rotary', key, value}.
export function readParams(v) {
  const out = [];
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const [key, raw] of Object.entries(v)) {
    const x = finite(raw);
    if (x === null) continue;
    const db = /^db(\d+)$/.exec(key);
    if (db) {
      const slot = Number(db[1]);
      if (slot < SLOTS) out.push({ kind: 'level', slot, value: clamp(Math.round(x), 0, 8) });
    } else if (KNOB_PARAMS.includes(key)) {
      out.push({ kind: 'knob', key, value: stepValue(KNOB[key], x) });
    } else if (SLIDER_PARAMS.includes(key)) {
      out.push({ kind: 'slider', key, value: stepValue(SLIDERS[key], x) });
    } else if (key === 'vib' || key === 'click') {
      out.push({ kind: 'switch', key, value: x > 0.5 });
    } else if (key === 'rotary') {
      out.push({ kind: 'rotary', key, value: ROTARY[Math.round(x)] ?? 'slow' });
    }
  }
  return out;
}

// The usable fields of a received configuration text, or null when it is no JSON object.
export function readCfg(text) {
  let o;
  try {
    o = JSON.parse(String(text));
  } catch {
    return null;
  }
  if (o === null || typeof o !== 'object' || Array.isArray(o)) return null;
  const patch = {};
  if ('mode' in o) patch.mode = o.mode === 'channels' ? 'channels' : 'split';
  const int = (x, lo, hi) => {
    const n = finite(x);
    return n === null ? undefined : clamp(Math.trunc(n), lo, hi);
  };
  const split = int(o.split, 24, 96);
  if (split !== undefined) patch.split = split;
  const upperCh = int(o.upperCh, 0, 16);
  if (upperCh !== undefined) patch.upperCh = upperCh;
  const lowerCh = int(o.lowerCh, 1, 16);
  if (lowerCh !== undefined) patch.lowerCh = lowerCh;
  if (typeof o.dawCC === 'boolean') patch.dawCC = o.dawCC;
  else if (finite(o.dawCC) !== null) patch.dawCC = finite(o.dawCC) !== 0;
  const chOn = cleanChOn(o.chOn);
  if (chOn) patch.chOn = chOn;
  const presets = fillPresets(o.presets);
  if (presets) patch.presets = presets;
  const ccMap = cleanCcMap(o.ccMap);
  if (ccMap) patch.ccMap = ccMap;
  const sysMap = cleanSysMap(o.sysMap);
  if (sysMap) patch.sysMap = sysMap;
  return patch;
}

function count(x, missing) {
  const n = finite(x);
  return n === null ? missing : String(Math.trunc(n));
}

export function progressText(done, total) {
  return 'Loading Wersi banks… ' + count(done, '0') + '/' + count(total, '?');
}

// The status line for a library status object.
export function libStatusText(lib) {
  if (lib.loading) return progressText(lib.done, lib.total);
  if (lib.loaded) {
    const banks = finite(lib.banks) ?? 0;
    return count(lib.files, '0') + ' samples loaded · '
      + (banks >= 9 ? '11 drawbars' : count(banks, '0') + '/9 sample banks')
      + ' · percussion ' + count(lib.perc, '0') + '/3 · key click ' + (lib.click ? 'on' : 'off');
  }
  return 'No drawbar bank found. Open PAGE 2 → “Choose drawbar sample folder”.';
}
