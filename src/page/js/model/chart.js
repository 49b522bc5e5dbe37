// The MIDI implementation chart: its fixed texts, the DAW control map (the same
// controller numbers the engine answers to) and the controller rows built from
// them. The value texts of knobs come from the knobs' own readouts.

import { DB, KNOB, SLIDERS } from './tables.js';
import { readout, releaseText } from './rules.js';

// Controllers the organ always answers to.
const FIXED_ROWS = Object.freeze([
  [1, 'Leslie SLOW ↔ FAST (mod wheel)', 'push ≥ 64, latched'],
  [2, 'Leslie SLOW ↔ FAST (joystick)', 'push ≥ 64, latched'],
  [7, 'Master Vol', '0–127 = 0–100%'],
  [11, 'Expression', '0–127'],
  [64, 'Sustain', '≥ 64 on'],
  [120, 'All Sound Off', 'any'],
  [123, 'All Notes Off', 'any'],
]);
export const FIXED_CC = Object.freeze(FIXED_ROWS.map(([cc]) => cc));

function drawbarRows(first, slots, part) {
  return slots.map((slot, k) => ({
    cc: first + k, kind: 'd', slot, name: slot === 21 ? 'Percussion Length' : part + ' ' + DB[slot].label + "'",
  }));
}
const range = (from, to) => Array.from({ length: to - from + 1 }, (_, k) => from + k);

// The DAW control map: every drawbar, knob, switch and preset on a fixed controller.
// kind: d drawbar, k knob, r rotor lever, l rotor on/off, b switch, p preset recall.
export const DAW_MAP = Object.freeze([
  ...drawbarRows(12, range(7, 17), 'Upper'),
  ...drawbarRows(23, range(0, 6), 'Lower'),
  { cc: 70, kind: 'k', key: 'drive', name: 'Tube Drive' },
  { cc: 72, kind: 'k', key: 'release', name: 'Release' },
  { cc: 74, kind: 'k', key: 'tone', name: 'Tone Adjust' },
  { cc: 75, kind: 'k', key: 'deep', name: 'Deep' },
  { cc: 76, kind: 'k', key: 'vibRate', name: 'Vibrato Rate' },
  { cc: 77, kind: 'k', key: 'vibDepth', name: 'Vibrato Depth' },
  { cc: 78, kind: 'k', key: 'vibDelay', name: 'Vibrato Delay' },
  { cc: 80, kind: 'r', key: 'rotary', name: 'Rividuzur Slow / Stop / Fast' },
  { cc: 81, kind: 'l', key: 'rotary', name: 'Rotor on / off' },
  { cc: 82, kind: 'b', key: 'vib', name: 'Vibrato on / off' },
  { cc: 83, kind: 'b', key: 'click', name: 'Key Click on / off' },
  { cc: 84, kind: 'p', slot: 0, name: 'P1 recall' },
  { cc: 85, kind: 'k', key: 'eqLow', name: 'EQ Low' },
  { cc: 86, kind: 'k', key: 'eqMid', name: 'EQ Mid' },
  { cc: 87, kind: 'k', key: 'eqHigh', name: 'EQ High' },
  { cc: 88, kind: 'k', key: 'clickLevel', name: 'Key Click Level' },
  { cc: 89, kind: 'k', key: 'octave', name: 'Octave' },
  { cc: 90, kind: 'k', key: 'tune', name: KNOB.tune.label + ' (' + KNOB.tune.min + '–' + KNOB.tune.max + ' Hz)' },
  { cc: 91, kind: 'k', key: 'rev', name: 'Reverb Eff' },
  { cc: 93, kind: 'k', key: 'chorus', name: 'Chorus Eff' },
  ...drawbarRows(102, range(18, 21), 'Percussion'),
  ...range(1, 9).map((slot) => ({ cc: 105 + slot, kind: 'p', slot, name: 'P' + (slot + 1) + ' recall' })),
].map(Object.freeze));

// "10 ms" and "600 ms" -> "10–600 ms": one unit for the pair.
function span(lo, hi) {
  const unit = /[^\d.]*$/.exec(lo)[0];
  return unit && hi.endsWith(unit) ? lo.slice(0, lo.length - unit.length) + '–' + hi : lo + '–' + hi;
}

function knobRange(key) {
  if (key === 'release') return span(releaseText(SLIDERS.release.min), releaseText(SLIDERS.release.max));
  const k = KNOB[key];
  if (key === 'clickLevel') return span(readout(k, k.min), readout(k, k.max));
  return readout(k, k.min) + ' … ' + readout(k, k.max);
}

export function dawValueText(entry) {
  switch (entry.kind) {
    case 'd': return '0–127 → drawbar 0–8';
    case 'k': return '0–127 = ' + knobRange(entry.key);
    case 'r': return '0–42 SLOW · 43–84 STOP · 85–127 FAST';
    case 'l': return '< 64 off (STOP) · ≥ 64 on';
    case 'b': return '< 64 off · ≥ 64 on';
    case 'p': return 'jump to ≥ 64 = recall';
    default: return '';
  }
}

// Every controller row, sorted by number: {cc, control, value, daw}.
export function controllerRows() {
  const rows = FIXED_ROWS.map(([cc, control, value]) => ({ cc, control, value, daw: false }))
    .concat(DAW_MAP.map((e) => ({ cc: e.cc, control: e.name, value: dawValueText(e), daw: true })));
  return rows.sort((a, b) => a.cc - b.cc);
}

// Two side-by-side columns, the larger half on the left.
export function chartColumns(rows) {
  const half = Math.ceil(rows.length / 2);
  return [rows.slice(0, half), rows.slice(half)];
}

export const CHANNEL_MESSAGES = Object.freeze([
  ['Note On / Off', 'Yes', 'Plays the key; velocity ignored (organ, fixed level)'],
  ['Pitch Bend', 'Yes', '±2 semitones'],
  ['Control Change', 'Yes', 'See table below'],
  ['Program Change', 'Yes', 'PC 1–10 recall P1–P10; PC 11–128 ignored'],
  ['Aftertouch', 'No', '–'],
  ['System Exclusive', 'Learn only', 'Right-click a drawbar, move a slider twice (e.g. Yamaha Genos Organ Flutes)'],
]);

export const PROGRAM_ROWS = Object.freeze([
  ...range(1, 10).map((k) => [String(k), 'P' + k, 'Recall drawbar memory ' + k + ' (data byte ' + (k - 1) + ')']),
  ['11–128', '–', 'Ignored'],
]);

export const CHART_TEXT = Object.freeze({
  title: 'MIDI IMPLEMENTATION',
  overview: 'OVERVIEW',
  overviewBefore: 'The organ ',
  overviewBold: 'receives',
  overviewAfter: ' MIDI only and transmits nothing. Incoming messages pass: MIDI input port → MIDI CHANNELS (CH 1–16 ON/OFF) → Play mode (single keyboard split, or separate Upper / Lower channels).',
  channel: 'CHANNEL VOICE MESSAGES',
  channelHead: ['Message', 'Received', 'Effect'],
  control: 'CONTROL CHANGE',
  controlOff: ' — DAW control map is OFF (only CC 1, 2, 7, 11, 64, 120, 123 active)',
  controlHead: ['CC', 'Control', 'Value'],
  learned: 'Learned CCs (right-click a drawbar) take priority over the DAW map. CC 1, 2, 7, 11, 64, 120, 123 cannot be learned.',
  program: 'PROGRAM CHANGE',
  programHead: ['PC', 'Button', 'Effect'],
  store: 'Store a memory: right-click a P button or hold it 1 s. Bank Select (CC 0 / 32) has no effect.',
});
