// Gesture rules, preset strings and the horn's speed model.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clickDragLevel, drawbarLevelAt, fitScale, hornStep, hornTarget, knobDragValue, knobNudge, leverPick, noteName,
  readout, stepValue, zoomValue,
} from '../../../src/page/js/model/rules.js';
import { fillPresets, presetFromLevels, presetIsOn, presetLevels } from '../../../src/page/js/model/presets.js';
import { DB, KNOB, PRESET_DEF, DEFAULT_LEVELS } from '../../../src/page/js/model/tables.js';

test('knob drag: value at press + dy / 160 × range, stepped and clamped', () => {
  const cases = [
    // knob, value at press, press y, pointer y, expected
    ['tone', 0.75, 300, 300, 0.75],
    ['tone', 0.75, 300, 284, 0.85],
    ['tone', 0.75, 300, 301, 0.74],
    ['tone', 0.75, 300, 0, 1],
    ['tone', 0.75, 300, 900, 0],
    ['octave', 0, 300, 273, 1],
    ['octave', 0, 300, 287, 0],
    ['vibRate', 6, 300, 296, 6.1],
    ['eqLow', 0, 300, 297, 0.5],
    ['eqLow', 0, 300, 299, 0],
    ['tune', 440, 300, 100, 453],
    ['vibDepth', 25, 300, 310, 21],
  ];
  for (const [key, press, py, y, want] of cases) {
    assert.equal(knobDragValue(KNOB[key], press, py, y), want, `${key} ${press} ${py}→${y}`);
  }
  // three decimals at most, even where the step is not exact in binary
  for (let i = 0; i <= 40; i++) {
    const v = stepValue(KNOB.vibRate, 4 + i * 0.1);
    assert.equal(v, Number(v.toFixed(3)));
  }
  assert.equal(stepValue(KNOB.vol, 'x'), null);
  assert.equal(knobNudge(KNOB.vol, 0.5, 1), 0.52);
  assert.equal(knobNudge(KNOB.octave, 0, -1), -1);
  assert.equal(knobNudge(KNOB.eqHigh, 0, 1), 0.5);
});

test('knob readouts', () => {
  const cases = [['vol', 0.8, '80%'], ['octave', 2, '+2'], ['octave', -1, '−1'], ['octave', 0, '0'],
    ['vibDelay', 0.8, '0.8 s'], ['vibRate', 6, '6.0 Hz'], ['vibDepth', 25, '33 cent'],
    ['eqLow', -3.5, '−3.5 dB'], ['eqMid', 0, '0.0 dB'], ['eqHigh', 12, '+12.0 dB'], ['tune', 440, '440.0 Hz']];
  for (const [key, v, want] of cases) assert.equal(readout(KNOB[key], v), want);
});

test('drawbar drag: the cap centre follows the pointer, 22 px per level', () => {
  const top = 100;
  const cases = [
    // pointer y, page scale, level
    [100, 1, 0], [135, 1, 0], [145, 1, 0], [146, 1, 1], [135 + 22 * 4, 1, 4], [135 + 176, 1, 8],
    [100 + 5000, 1, 8], [-400, 1, 0],
    [100 + (35 + 66) * 0.5, 0.5, 3], [100 + (35 + 66) * 1.5, 1.5, 3],
  ];
  for (const [y, scale, want] of cases) assert.equal(drawbarLevelAt(y, top, scale), want, `y ${y} scale ${scale}`);
});

test('key click drag and rotor lever', () => {
  assert.equal(clickDragLevel(0.45, 200, 185), 0.55);
  assert.equal(clickDragLevel(0.45, 200, 0), 1);
  assert.equal(clickDragLevel(0.45, 200, 400), 0);
  const picks = [[0, 'slow'], [0.35, 'slow'], [0.36, 'stop'], [0.5, 'stop'], [0.63, 'stop'], [0.64, 'fast'], [1, 'fast']];
  for (const [f, want] of picks) assert.equal(leverPick(f), want, String(f));
});

test('presets: 22 digits in slot order, ON only on an exact match', () => {
  assert.equal(presetFromLevels(DEFAULT_LEVELS), PRESET_DEF[1]);
  assert.deepEqual(presetLevels(PRESET_DEF[4]), [8, 4, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 8, 8, 8, 0, 0, 0, 0, 8, 3]);
  assert.deepEqual(presetLevels('9 /a5678888888888888888extra').slice(0, 8), [8, 0, 0, 8, 5, 6, 7, 8]);
  assert.equal(presetLevels('88'), null);
  assert.equal(presetIsOn(DEFAULT_LEVELS, PRESET_DEF[1]), true);
  assert.equal(presetIsOn(DEFAULT_LEVELS, PRESET_DEF[0]), false);
  assert.equal(presetIsOn(DEFAULT_LEVELS, ''), false);
  const on = fillPresets([PRESET_DEF[1], PRESET_DEF[1], ...PRESET_DEF.slice(2)]).map((p) => presetIsOn(DEFAULT_LEVELS, p));
  assert.deepEqual(on, [true, true, false, false, false, false, false, false, false, false]);
});

test('horn: target speeds and the glide towards them', () => {
  assert.equal(hornTarget('fast', 360, 360), 6);
  assert.equal(hornTarget('fast', 36, 1000), 9);
  assert.equal(hornTarget('slow', 36, 360), 0.6);
  assert.equal(hornTarget('slow', 1, 360), 0.2);
  assert.equal(hornTarget('stop', 36, 360), 0.05);
  // one time constant brings it 63 % of the way
  const up = hornStep({ speed: 0, angle: 0 }, 6, true, 0.1);
  assert.ok(Math.abs(up.speed - 6 * (1 - Math.exp(-0.5))) < 1e-9);
  assert.ok(Math.abs(up.angle - 2 * Math.PI * up.speed * 0.1) < 1e-9);
  const down = hornStep({ speed: 6, angle: 0 }, 0.6, false, 0.1);
  assert.ok(Math.abs(down.speed - (6 + (0.6 - 6) * (1 - Math.exp(-0.3)))) < 1e-9);
  // a long frame counts as 0.1 s
  assert.deepEqual(hornStep({ speed: 0, angle: 0 }, 6, true, 5), up);
  let h = { speed: 0.6, angle: 0 };
  for (let i = 0; i < 120; i++) h = hornStep(h, 6, true, 1 / 60);
  assert.ok(Math.abs(h.speed - 6) < 0.01);
  assert.ok(h.angle >= 0 && h.angle < 2 * Math.PI);
});

test('page fit, zoom steps and note names', () => {
  assert.equal(fitScale(1016, 2000, 971), 1);
  assert.equal(fitScale(3000, 3000, 971), 1.5);
  assert.equal(fitScale(200, 200, 971), 0.3);
  assert.ok(Math.abs(fitScale(1600, 500, 971) - 484 / 971) < 1e-12);
  assert.equal(zoomValue(1.12), 1.1);
  assert.equal(zoomValue(9), 1.5);
  assert.equal(zoomValue('fit'), null);
  assert.equal(noteName(60, 'yamaha'), 'C3');
  assert.equal(noteName(60, 'std'), 'C4');
  assert.equal(noteName(37, 'yamaha'), 'C#1');
  assert.equal(DB.length, 22);
  assert.deepEqual([DB[0].x, DB[7].x, DB[17].x, DB[18].x, DB[21].x], [68, 396, 756, 812, 920]);
  assert.deepEqual([DB[16].label, DB[16].bank, DB[16].shift, DB[7].cap], ['⅘', 6, 12, 'brown']);
});
