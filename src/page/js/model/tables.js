// Fixed tables of the organ page: drawbars, presets, knobs, settings values,
// the state defaults and the storage keys.

export const STORE_KEY = 'velmora-organ-v8';
export const ZOOM_KEY = STORE_KEY + '-zoom';
export const VERSION = '1.2.6';

const LOWER = ['8', '4', '2⅔', '2', '1⅗', '1⅓', '1'];
const UPPER = ['16', '8', '5⅓', '4', '2⅔', '2', '1⅗', '1⅓', '1', '⅘', '⅔'];
const PERC = ['4', '2', '2⅔'];
const LOWER_CAPS = ['white', 'white', 'black', 'white', 'black', 'black', 'white'];
const UPPER_CAPS = ['brown', 'white', 'brown', 'white', 'black', 'white', 'black', 'black', 'white', 'black', 'black'];
const PERC_CAPS = ['white', 'white', 'black'];
const LOWER_BANKS = [2, 3, 4, 5, 6, 7, 8];
const UPPER_BANKS = [0, 2, 1, 3, 4, 5, 6, 7, 8, 6, 7];

export const PART_NAMES = { lower: 'Lower manual', upper: 'Upper manual', perc: 'Percussion', plen: 'Percussion' };

function buildDrawbars() {
  const db = [];
  LOWER.forEach((label, k) => db.push({ part: 'lower', label, cap: LOWER_CAPS[k], bank: LOWER_BANKS[k], shift: 0, x: 68 + 36 * k }));
  UPPER.forEach((label, k) => db.push({
    part: 'upper', label, cap: UPPER_CAPS[k], bank: UPPER_BANKS[k], shift: k >= 9 ? 12 : 0, x: 396 + 36 * k,
  }));
  PERC.forEach((label, k) => db.push({ part: 'perc', label, cap: PERC_CAPS[k], bank: -1, shift: 0, x: 812 + 36 * k }));
  db.push({ part: 'plen', label: 'Length', cap: 'brown', bank: -1, shift: 0, x: 920 });
  return db;
}

// One entry per drawbar slot; the slot is the index into state.levels and the n of dbn.
export const DB = Object.freeze(buildDrawbars().map(Object.freeze));
export const SLOTS = DB.length;

export const PRESET_DEF = Object.freeze([
  '8800000880000000008005', '8800000888000000000005', '8808000888888888880005',
  '6600000886000000000005', '8400000800000888000083', '5400000060876400000005',
  '8600000888000000000084', '8640000688684460000005', '7600000808000000000005',
  '8880000888888888880005',
]);

export const RESERVED_CC = Object.freeze({
  1: 'mod wheel / Leslie', 2: 'joystick / Leslie', 7: 'volume', 11: 'expression',
  64: 'sustain', 120: 'all sound off', 123: 'all notes off',
});

// Knobs: centre, diameter, look, label and label line, range, step, default, readout.
// The tuning knob has no place on the stage; the settings page drives it.
export const KNOBS = Object.freeze([
  { key: 'rev', x: 343, y: 476, size: 62, look: 'black', label: 'Reverb Eff', ly: 516, min: 0, max: 1, step: 0.01, def: 0.2, fmt: 'pct' },
  { key: 'chorus', x: 446, y: 476, size: 62, look: 'white', label: 'Chorus Eff', ly: 516, min: 0, max: 1, step: 0.01, def: 0, fmt: 'pct' },
  { key: 'drive', x: 551, y: 476, size: 62, look: 'black', label: 'Tube Drive', ly: 516, min: 0, max: 1, step: 0.01, def: 0, fmt: 'pct' },
  { key: 'tone', x: 655, y: 476, size: 62, look: 'white', label: 'Tone Adjust', ly: 516, min: 0, max: 1, step: 0.01, def: 0.75, fmt: 'pct' },
  { key: 'vol', x: 878, y: 476, size: 66, look: 'teal', label: 'Master Vol', ly: 516, min: 0, max: 1, step: 0.01, def: 0.8, fmt: 'pct' },
  { key: 'octave', x: 670, y: 556, size: 34, look: 'black', label: 'Octave', ly: 578, min: -3, max: 3, step: 1, def: 0, fmt: 'signed' },
  { key: 'vibDelay', x: 462, y: 556, size: 34, look: 'white', label: 'Delay', ly: 578, min: 0, max: 3, step: 0.1, def: 0.8, fmt: 'sec' },
  { key: 'vibRate', x: 524, y: 556, size: 34, look: 'black', label: 'Rate', ly: 578, min: 4, max: 8, step: 0.1, def: 6, fmt: 'hz' },
  { key: 'vibDepth', x: 586, y: 556, size: 34, look: 'white', label: 'Depth', ly: 578, min: 0, max: 60, step: 1, def: 25, fmt: 'cent' },
  { key: 'eqLow', x: 754, y: 556, size: 34, look: 'black', label: 'EQ Low', ly: 578, min: -12, max: 12, step: 0.5, def: 0, fmt: 'db' },
  { key: 'eqMid', x: 816, y: 556, size: 34, look: 'white', label: 'EQ Mid', ly: 578, min: -12, max: 12, step: 0.5, def: 0, fmt: 'db' },
  { key: 'eqHigh', x: 878, y: 556, size: 34, look: 'black', label: 'EQ High', ly: 578, min: -12, max: 12, step: 0.5, def: 0, fmt: 'db' },
  { key: 'deep', x: 206, y: 560, size: 28, look: 'black', label: 'Deep', ly: 577, min: 0, max: 1, step: 0.01, def: 0.7, fmt: 'pct' },
  { key: 'clickLevel', x: 206, y: 510, size: 28, look: 'black', label: 'Level', ly: 527, min: 0, max: 1, step: 0.01, def: 0.45, fmt: 'pct' },
  { key: 'tune', hidden: true, label: 'Tuning A3', min: 427, max: 453, step: 0.5, def: 440, fmt: 'hz' },
].map(Object.freeze));

export const KNOB = Object.freeze(Object.fromEntries(KNOBS.map((k) => [k.key, k])));

// The parameters that travel as knob values, in the order the engine is told about them.
export const KNOB_PARAMS = Object.freeze(['vol', 'rev', 'chorus', 'drive', 'tone', 'deep', 'vibDelay', 'vibRate',
  'vibDepth', 'eqLow', 'eqMid', 'eqHigh', 'tune', 'octave']);

// Values the settings page edits with sliders ("rel" is the release slider).
export const SLIDERS = Object.freeze({
  release: Object.freeze({ min: 0.01, max: 0.6, step: 0.01, def: 0.04, slider: 'rel' }),
  clickLevel: Object.freeze({ min: 0, max: 1, step: 0.01, def: 0.45, slider: 'clickLevel' }),
  lesSlow: Object.freeze({ min: 12, max: 120, step: 1, def: 36, slider: 'lesSlow' }),
  lesFast: Object.freeze({ min: 180, max: 540, step: 5, def: 360, slider: 'lesFast' }),
});
export const SLIDER_PARAMS = Object.freeze(['release', 'clickLevel', 'lesSlow', 'lesFast']);

export const ROTARY = Object.freeze(['slow', 'stop', 'fast']);

export const DEFAULT_LEVELS = Object.freeze([8, 8, 0, 0, 0, 0, 0, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5]);

export function defaultState() {
  return {
    levels: DEFAULT_LEVELS.slice(),
    octave: 0,
    conv: 'yamaha',
    vol: 0.8,
    rev: 0.2,
    chorus: 0,
    drive: 0,
    tone: 0.75,
    release: 0.04,
    inSel: 'all',
    chOn: new Array(16).fill(1),
    mode: 'split',
    split: 60,
    upperCh: 0,
    lowerCh: 2,
    rotary: 'slow',
    tune: 440,
    deep: 0.7,
    vib: false,
    vibDelay: 0.8,
    vibRate: 6,
    vibDepth: 25,
    eqLow: 0,
    eqMid: 0,
    eqHigh: 0,
    sysMap: [],
    dawCC: true,
    click: true,
    clickLevel: 0.45,
    lesSlow: 36,
    lesFast: 360,
  };
}

// The on-screen keyboard's range.
export const KB_LOW = 36;
export const KB_HIGH = 96;
