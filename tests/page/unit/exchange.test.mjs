// The parameter object, the configuration text and the checks on what the engine sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  changedParams, cfgFromState, libStatusText, paramsFromState, progressText, readCfg, readParams,
} from '../../../src/page/js/model/exchange.js';
import { PRESET_DEF, defaultState } from '../../../src/page/js/model/tables.js';

test('paramsFromState names every parameter with its plain value', () => {
  const s = defaultState();
  s.levels[21] = 3;
  s.rotary = 'fast';
  s.vib = true;
  s.click = false;
  const p = paramsFromState(s);
  assert.equal(Object.keys(p).length, 43);
  assert.deepEqual(Object.keys(p).slice(0, 22), Array.from({ length: 22 }, (_, i) => 'db' + i));
  assert.deepEqual(Object.keys(p).slice(22), ['vol', 'rev', 'chorus', 'drive', 'tone', 'deep', 'vibDelay', 'vibRate',
    'vibDepth', 'eqLow', 'eqMid', 'eqHigh', 'tune', 'octave', 'release', 'clickLevel', 'lesSlow', 'lesFast', 'vib',
    'click', 'rotary']);
  assert.equal(p.db21, 3);
  assert.equal(p.tone, 0.75);
  assert.equal(p.tune, 440);
  assert.deepEqual([p.vib, p.click, p.rotary], [1, 0, 2]);
  for (const [rotary, n] of [['slow', 0], ['stop', 1], ['fast', 2]]) {
    assert.equal(paramsFromState({ ...s, rotary }).rotary, n);
  }
});

test('cfgFromState writes the configuration keys in their fixed order', () => {
  const s = defaultState();
  const text = cfgFromState(s, PRESET_DEF.slice(), { 21: 3 });
  assert.deepEqual(Object.keys(JSON.parse(text)),
    ['mode', 'split', 'upperCh', 'lowerCh', 'chOn', 'dawCC', 'presets', 'ccMap', 'sysMap']);
  assert.equal(text.startsWith('{"mode":"split","split":60,"upperCh":0,"lowerCh":2,"chOn":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"dawCC":true,"presets":["8800000880000000008005"'), true);
  assert.equal(text.endsWith('"ccMap":{"21":3},"sysMap":[]}'), true);
});

test('changedParams keeps only the entries that differ', () => {
  const last = { db0: 8, vol: 0.8, rotary: 0 };
  assert.equal(changedParams(last, { ...last }), null);
  assert.deepEqual(changedParams(last, { db0: 7, vol: 0.8, rotary: 0 }), { db0: 7 });
});

test('readParams checks each received value', () => {
  const cases = [
    // key, received value, expected update (null = skipped)
    ['db4', 6, { kind: 'level', slot: 4, value: 6 }],
    ['db21', 9, { kind: 'level', slot: 21, value: 8 }],
    ['db3', 2.6, { kind: 'level', slot: 3, value: 3 }],
    ['db3', -1, { kind: 'level', slot: 3, value: 0 }],
    ['db22', 4, null],
    ['db', 4, null],
    ['tone', 0.756, { kind: 'knob', key: 'tone', value: 0.76 }],
    ['tune', 440.3, { kind: 'knob', key: 'tune', value: 440.5 }],
    ['tune', 1000, { kind: 'knob', key: 'tune', value: 453 }],
    ['octave', -4, { kind: 'knob', key: 'octave', value: -3 }],
    ['vibRate', 6.04, { kind: 'knob', key: 'vibRate', value: 6 }],
    ['eqLow', '3.3', { kind: 'knob', key: 'eqLow', value: 3.5 }],
    ['release', 0.001, { kind: 'slider', key: 'release', value: 0.01 }],
    ['lesFast', 362, { kind: 'slider', key: 'lesFast', value: 360 }],
    ['lesSlow', 500, { kind: 'slider', key: 'lesSlow', value: 120 }],
    ['vib', 0.6, { kind: 'switch', key: 'vib', value: true }],
    ['click', 0.5, { kind: 'switch', key: 'click', value: false }],
    ['rotary', 2, { kind: 'rotary', key: 'rotary', value: 'fast' }],
    ['rotary', 1.2, { kind: 'rotary', key: 'rotary', value: 'stop' }],
    ['rotary', 7, { kind: 'rotary', key: 'rotary', value: 'slow' }],
    ['vol', null, null],
    ['vol', 'loud', null],
    ['vol', {}, null],
    ['vol', Infinity, null],
    ['nothing', 1, null],
  ];
  for (const [key, value, want] of cases) {
    assert.deepEqual(readParams({ [key]: value }), want ? [want] : [], `${key} = ${String(value)}`);
  }
  for (const v of [null, undefined, 5, 'x', [1, 2]]) assert.deepEqual(readParams(v), []);
});

test('readCfg takes the usable fields one by one', () => {
  assert.equal(readCfg('not json'), null);
  assert.equal(readCfg('[1]'), null);
  assert.equal(readCfg('null'), null);
  assert.deepEqual(readCfg('{}'), {});
  assert.deepEqual(readCfg(JSON.stringify({ split: 10, upperCh: 30, lowerCh: 0 })), { split: 24, upperCh: 16, lowerCh: 1 });
  assert.deepEqual(readCfg(JSON.stringify({ mode: 'channels', dawCC: false })), { mode: 'channels', dawCC: false });
  assert.deepEqual(readCfg(JSON.stringify({ mode: 'other', dawCC: 'yes' })), { mode: 'split' });
  assert.deepEqual(readCfg(JSON.stringify({ chOn: [1, 0, 1] })), {});
  assert.deepEqual(readCfg(JSON.stringify({ chOn: new Array(16).fill(0) })).chOn, new Array(16).fill(0));
  assert.equal(readCfg(JSON.stringify({ presets: ['1111111111111111111111'] })).presets, undefined);
  const six = readCfg(JSON.stringify({ presets: ['1111111111111111111111', 'short', '', '', '', ''] })).presets;
  assert.deepEqual(six, ['1111111111111111111111', ...PRESET_DEF.slice(1)]);
  assert.deepEqual(readCfg(JSON.stringify({ ccMap: { 7: 3, 21: 3, 30: 25 } })).ccMap, { 21: 3 });
  assert.equal(readCfg(JSON.stringify({ ccMap: [1] })).ccMap, undefined);
  assert.deepEqual(readCfg(JSON.stringify({
    sysMap: [{ i: 30, idx: 2, pat: [240, 1, 300, 247], big: 1 }, { i: 1, idx: 0, pat: [240, 247] }, { i: 1, idx: 4, pat: [240, 1, 2, 247] }, 'x'],
  })).sysMap, [{ i: 21, idx: 2, pat: [240, 1, 44, 247], big: true }]);
});

test('library status line', () => {
  const cases = [
    [{ loading: true, done: 3, total: 40 }, 'Loading Wersi banks… 3/40'],
    [{ loading: true }, 'Loading Wersi banks… 0/?'],
    [{ loaded: true, files: 480, banks: 9, perc: 3, click: true }, '480 samples loaded · 11 drawbars · percussion 3/3 · key click on'],
    [{ loaded: true, files: 120, banks: 4, perc: 0, click: false }, '120 samples loaded · 4/9 sample banks · percussion 0/3 · key click off'],
    [{ loaded: true, files: '<b>', banks: '9', perc: 2 }, '0 samples loaded · 11 drawbars · percussion 2/3 · key click off'],
    [{ loaded: false, folder: '/x' }, 'No drawbar bank found. Open PAGE 2 → “Choose drawbar sample folder”.'],
  ];
  for (const [lib, want] of cases) assert.equal(libStatusText(lib), want);
  assert.equal(progressText(7, 9), 'Loading Wersi banks… 7/9');
});
