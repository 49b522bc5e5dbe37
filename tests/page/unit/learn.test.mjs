// MIDI learn decisions: right-clicks, controller and SysEx learning, applying SysEx
// sliders, clearing, and the channel rules messages must pass first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ccLevel, clearMappings, drawbarContext, hex, midiInput } from '../../../src/page/js/model/learn.js';
import { defaultState } from '../../../src/page/js/model/tables.js';

function model({ state = {}, ccMap = {}, sysMap = [], learn = null } = {}) {
  return { state: { ...defaultState(), ...state, sysMap }, ccMap, learn, learnSys: null };
}

// A Control Change on a channel 1-16, and an organ slider's SysEx with its value at byte 7.
const cc = (n, v, ch = 1) => [0xb0 + ch - 1, n, v];
const sx = (v, id = 0x11) => [0xf0, 0x43, 0x10, 0x4c, 0x08, 0x03, id, v, 0xf7];
const sysEntry = (i, v, id, big = false) => ({ i, idx: 7, pat: sx(v, id), big });

const ARM = (footage) => 'Move a knob/slider on your MIDI controller → it will be assigned to the ' + footage
  + ' drawbar. Right-click again to cancel.';
const SAME = 'Same value twice — move the slider a little further.';

// Each step: [action, argument, expected]. Actions: 'right' (right-click on a drawbar),
// 'in' (a message from the host), 'clear'. Expected: the status text and any of the
// model's learn, ccMap and sysMap afterwards, and the levels, flash and save asked for.
const CASES = [
  ['a reserved controller explains itself and stays armed', {}, [
    ['right', 8, { status: ARM('8'), learn: 8 }],
    ['in', cc(64, 127), {
      status: 'CC 64 is reserved (sustain) and cannot be assigned to a drawbar. Move another knob.',
      learn: 8, ccMap: {}, save: undefined, flash: true,
    }],
  ]],
  ['a controller learnt on 8\' and then on 4\' ends up on the 4\' only', {}, [
    ['right', 8, { learn: 8 }],
    ['in', cc(20, 64), { status: 'Drawbar 8 → CC 20 assigned.', learn: null, ccMap: { 20: 8 }, save: true, levels: undefined }],
    ['right', 10, { status: ARM('4'), learn: 10 }],
    ['in', cc(20, 3), { status: 'Drawbar 4 → CC 20 assigned.', ccMap: { 20: 10 } }],
    // learning again on the 4' replaces its controller
    ['right', 8, { learn: 8 }],
    ['in', cc(21, 0), { ccMap: { 20: 10, 21: 8 } }],
  ]],
  ['two identical SysEx messages ask for more, one differing byte completes', {}, [
    ['right', 9, { learn: 9 }],
    ['in', sx(5), { status: 'SysEx received (F0 43 10 4C 08 03 11 05 F7…) — move the same slider once more.', learn: 9 }],
    ['in', sx(5), { status: SAME, learn: 9, sysMap: [] }],
    ['in', sx(6), {
      status: 'Drawbar 5⅓ → SysEx assigned (value byte 7).', learn: null, save: true,
      sysMap: [sysEntry(9, 6, 0x11, false)], levels: [[9, 6]],
    }],
  ]],
  ['several differing bytes, or another length, start the pair again', {}, [
    ['right', 0, {}],
    ['in', sx(5), {}],
    ['in', sx(6, 0x12), { status: 'Different SysEx messages — move only the one slider, a little.', learn: 0 }],
    ['in', [0xf0, 0x43, 0x10, 0xf7], { status: 'SysEx received (F0 43 10 F7…) — move the same slider once more.' }],
    ['in', sx(7, 0x12), { status: /^SysEx received/ }],
    ['in', sx(9, 0x12), { status: 'Drawbar 8 → SysEx assigned (value byte 7).', sysMap: [sysEntry(0, 9, 0x12, true)], levels: [[0, 1]] }],
  ]],
  ['the larger of the two values decides a 0-127 slider; the end bytes are never the value', {}, [
    ['right', 13, {}],
    ['in', sx(20), {}],
    ['in', sx(8), { sysMap: [sysEntry(13, 8, 0x11, true)], levels: [[13, 1]] }],
    ['right', 14, {}],
    ['in', [0xf0, 0x10, 0x20, 0x30], {}],
    ['in', [0xf0, 0x10, 0x20, 0x31], { status: SAME, learn: 14 }],
  ]],
  ['a slider learnt from 3 and 5 runs 0-8 until a value above 8 arrives', {}, [
    ['right', 12, {}],
    ['in', sx(3), {}],
    ['in', sx(5), { sysMap: [sysEntry(12, 5, 0x11, false)], levels: [[12, 5]] }],
    ['in', sx(6), { levels: [[12, 6]], save: false, flash: true }],
    ['in', sx(100), { levels: [[12, 6]], save: true, sysMap: [sysEntry(12, 5, 0x11, true)] }],
    ['in', sx(8), { levels: [[12, 1]], save: false }],
    ['in', sx(8, 0x13), { levels: [], save: false }],
  ]],
  ['a SysEx learn replaces the drawbar\'s mappings and the slider\'s mapping elsewhere', {
    ccMap: { 30: 5, 31: 3 }, sysMap: [sysEntry(9, 0, 0x11), sysEntry(5, 0, 0x14), sysEntry(4, 0, 0x13)], learn: 5,
  }, [
    ['in', sx(40), {}],
    ['in', sx(41), { status: 'Drawbar 1⅓ → SysEx assigned (value byte 7).', ccMap: { 31: 3 },
      sysMap: [sysEntry(4, 0, 0x13), sysEntry(5, 41, 0x11, true)], levels: [[5, 3]] }],
  ]],
  ['right-clicks remove the SysEx mapping, then the controller, then arm', {
    ccMap: { 21: 2 }, sysMap: [sysEntry(2, 2, 0x11)],
  }, [
    ['right', 2, { status: 'SysEx mapping removed from the 2⅔ drawbar.', sysMap: [], ccMap: { 21: 2 }, save: true, learn: null }],
    ['right', 2, { status: 'MIDI mapping (CC 21) removed from the 2⅔ drawbar.', ccMap: {}, save: true, learn: null }],
    ['right', 2, { status: ARM('2⅔'), learn: 2, save: undefined }],
    ['right', 2, { status: 'Learn cancelled.', learn: null }],
  ]],
  ['right-click elsewhere while armed: re-arms, or clears that mapping and stays armed', { ccMap: { 25: 21 } }, [
    ['right', 7, { learn: 7 }],
    ['right', 20, { learn: 20 }],
    ['right', 21, { status: 'MIDI mapping (CC 25) removed from the Length drawbar.', learn: 20, ccMap: {} }],
    ['in', cc(22, 9), { status: 'Drawbar 2⅔ → CC 22 assigned.', ccMap: { 22: 20 } }],
  ]],
  ['clearing counts controllers and SysEx mappings, and disarms', {
    ccMap: { 20: 1, 21: 2, 22: 3 }, sysMap: [sysEntry(4, 1, 0x11), sysEntry(5, 1, 0x12)], learn: 6,
  }, [
    ['clear', null, { status: '5 MIDI mappings cleared.', ccMap: {}, sysMap: [], learn: null, save: true }],
    ['clear', null, { status: 'No MIDI mappings to clear.' }],
  ]],
  ['messages on switched-off or foreign channels do not count', {
    state: { chOn: [1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], upperCh: 3 }, learn: 9,
  }, [
    ['in', cc(64, 127, 2), { status: undefined, flash: undefined, learn: 9 }],
    ['in', cc(20, 127, 2), { flash: undefined, learn: 9, ccMap: {} }],
    ['in', cc(20, 127, 1), { flash: undefined, learn: 9, ccMap: {} }],
    ['in', [0x92, 60, 100], { flash: true, learn: 9, ccMap: {} }],
    ['in', [0x93, 60, 100], { flash: undefined }],
    ['in', [0xf8], { flash: undefined, learn: 9 }],
    ['in', [0x43, 20, 1], { flash: undefined, learn: 9 }],
    ['in', [0xb2, 20], { flash: true, learn: 9 }],
    ['in', cc(20, 127, 3), { learn: null, ccMap: { 20: 9 } }],
  ]],
  ['channels mode hears the lower channel and the upper one', {
    state: { mode: 'channels', upperCh: 1, lowerCh: 2 }, learn: 9,
  }, [
    ['in', cc(20, 1, 5), { learn: 9, flash: undefined }],
    ['in', cc(20, 1, 2), { learn: null, ccMap: { 20: 9 } }],
    ['right', 10, {}],
    ['in', cc(21, 1, 1), { ccMap: { 20: 9, 21: 10 } }],
  ]],
  ['a page input filter other than "all" ignores the host', { state: { inSel: 'usb' }, learn: 9 }, [
    ['in', cc(20, 1), { learn: 9, flash: undefined }],
    ['in', sx(3), { learn: 9, flash: undefined }],
  ]],
  ['learned controllers move their drawbars when nothing is armed', { ccMap: { 20: 3 } }, [
    ['in', cc(20, 127), { levels: [[3, 8]], flash: true }],
    ['in', cc(20, 8), { levels: [[3, 1]] }],
    ['in', cc(21, 127), { levels: undefined, flash: true }],
    ['in', [0xb0, 20, 200], { levels: undefined }],
  ]],
];

function run(m, action, arg) {
  if (action === 'right') return drawbarContext(m, arg);
  if (action === 'in') return midiInput(m, arg, 'host');
  return clearMappings(m);
}

test('learn decisions', () => {
  for (const [name, setup, steps] of CASES) {
    const m = model(setup);
    steps.forEach(([action, arg, want], k) => {
      const out = run(m, action, arg);
      const where = `${name}, step ${k + 1}`;
      if ('status' in want) {
        if (want.status instanceof RegExp) assert.match(out.status, want.status, where);
        else assert.equal(out.status, want.status, where);
      }
      for (const key of ['levels', 'flash']) if (key in want) assert.deepEqual(out[key], want[key], `${where}: ${key}`);
      if ('save' in want) assert.equal(out.save || undefined, want.save || undefined, `${where}: save`);
      if ('learn' in want) assert.equal(m.learn, want.learn, `${where}: learn`);
      if ('ccMap' in want) assert.deepEqual(m.ccMap, want.ccMap, `${where}: ccMap`);
      if ('sysMap' in want) assert.deepEqual(m.state.sysMap, want.sysMap, `${where}: sysMap`);
    });
  }
});

test('bad input is skipped, never thrown', () => {
  const m = model({ learn: 3 });
  for (const raw of [null, 'F0', [], [undefined], ['x', 'y', 'z'], [0xb0, NaN, 5], [0xb0, 20.5, 5], ['176', 20, 5],
    [0x1b0, 20, 5], [-1, 20, 5], { length: 3 }, [0xf0, 300, 0xf7]]) {
    assert.deepEqual(midiInput(m, raw, 'host'), {}, JSON.stringify(raw));
  }
  assert.deepEqual(drawbarContext(m, 22), {});
  assert.deepEqual(drawbarContext(m, '3'), {});
  assert.equal(m.learn, 3);
  assert.deepEqual(m.ccMap, {});
  assert.equal(m.learnSys, null);
});

test('hex text, controller levels and a long SysEx in the status line', () => {
  assert.equal(hex([0xf0, 0x0a, 0x7f, 0xf7]), 'F0 0A 7F F7');
  assert.deepEqual([0, 7, 8, 64, 127].map(ccLevel), [0, 0, 1, 4, 8]);
  const m = model({ learn: 1 });
  const long = [0xf0, ...new Array(40).fill(0x21), 0xf7];
  assert.equal(midiInput(m, long, 'host').status,
    'SysEx received (' + 'F0 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 ' + '…) — move the same slider once more.');
});
