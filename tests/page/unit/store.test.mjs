// Loading the stored record: defaults, checks, preset padding, migrations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadRecord, recordText } from '../../../src/page/js/model/store.js';
import { PRESET_DEF, defaultState } from '../../../src/page/js/model/tables.js';

const record = (state, extra = {}) => JSON.stringify({ state: { splitC3: 1, splitMode2: 1, ...state }, ...extra });

test('unreadable or missing records keep every default and run the migrations', () => {
  for (const text of [null, '', '{', '[1,2]', '"text"', '{"state": 5}']) {
    const { state, ccMap, presets } = loadRecord(text);
    assert.deepEqual(state, { ...defaultState(), splitC3: 1, splitMode2: 1 }, String(text));
    assert.deepEqual(ccMap, {});
    assert.deepEqual(presets, PRESET_DEF);
  }
});

test('presets: six stored gain the four new defaults, five stored give all defaults', () => {
  const mine = ['1111111111111111111111', '2222222222222222222222', '', '3333333333333333333333',
    '4444444444444444444444', '5555555555555555555555'];
  const six = loadRecord(record({}, { presets: mine })).presets;
  assert.deepEqual(six, [mine[0], mine[1], PRESET_DEF[2], mine[3], mine[4], mine[5], ...PRESET_DEF.slice(6)]);
  assert.deepEqual(loadRecord(record({}, { presets: mine.slice(0, 5) })).presets, PRESET_DEF);
  // Entries too short to hold 22 levels fall back too; other characters read as the engine reads them.
  const odd = loadRecord(record({}, { presets: [...mine, 'x', 7, '99a/9999999999999999999999'] })).presets;
  assert.equal(odd[6], PRESET_DEF[6]);
  assert.equal(odd[7], PRESET_DEF[7]);
  assert.equal(odd[8], '8880888888888888888888');
});

test('reserved and malformed controller mappings are dropped', () => {
  const ccMap = { 1: 3, 2: 3, 7: 4, 11: 5, 64: 6, 120: 7, 123: 8, 20: 9, 21: 25, 200: 1, 30: 'x', 31: -1, 40: 21 };
  assert.deepEqual(loadRecord(record({}, { ccMap })).ccMap, { 20: 9, 40: 21 });
});

test('stored fields are checked: bad ones keep their defaults, numbers are clamped', () => {
  const { state } = loadRecord(record({
    levels: [9, -2, 'x', 3.6], vol: 7, tone: 'loud', octave: -9, rotary: 'warp', mode: 'channels',
    chOn: [1, 0, 1], upperCh: 40, lowerCh: 0, tune: 300, vib: 1, click: 'no', sysMap: [{ i: 3, idx: 0, pat: [240, 1, 247] }],
    lesFast: 1000, conv: 'std', unknown: '<b>',
  }));
  assert.deepEqual(state.levels, [8, 0, 0, 4, ...new Array(18).fill(0)]);
  assert.equal(state.vol, 1);
  assert.equal(state.tone, 0.75);
  assert.equal(state.octave, -3);
  assert.equal(state.rotary, 'slow');
  assert.equal(state.mode, 'channels');
  assert.deepEqual(state.chOn, new Array(16).fill(1));
  assert.equal(state.upperCh, 16);
  assert.equal(state.lowerCh, 1);
  assert.equal(state.tune, 427);
  assert.equal(state.vib, true);
  assert.equal(state.click, true);
  assert.deepEqual(state.sysMap, []);
  assert.equal(state.lesFast, 540);
  assert.equal(state.conv, 'std');
  assert.equal('unknown' in state, false);
});

test('migrations run once: split 60 and split mode, then later choices survive', () => {
  const old = JSON.stringify({ state: { split: 48, mode: 'channels' } });
  const first = loadRecord(old).state;
  assert.equal(first.split, 60);
  assert.equal(first.mode, 'split');
  first.split = 48;
  first.mode = 'channels';
  const again = loadRecord(recordText(first, {}, PRESET_DEF)).state;
  assert.equal(again.split, 48);
  assert.equal(again.mode, 'channels');
});

test('the record round-trips', () => {
  const { state, ccMap, presets } = loadRecord(record({ levels: [1, 2, 3], rev: 0.55, sysMap: [{ i: 4, idx: 5, pat: [240, 67, 16, 76, 8, 3, 247], big: true }] },
    { ccMap: { 21: 3 }, presets: PRESET_DEF.slice().reverse() }));
  assert.deepEqual(loadRecord(recordText(state, ccMap, presets)), { state, ccMap, presets });
  assert.equal(state.levels.length, 22);
  assert.deepEqual(state.sysMap, [{ i: 4, idx: 5, pat: [240, 67, 16, 76, 8, 3, 247], big: true }]);
});
