// The MIDI implementation chart's rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DAW_MAP, PROGRAM_ROWS, chartColumns, controllerRows } from '../../../src/page/js/model/chart.js';

test('the controller table: 58 rows sorted by number, CC 1-77 on the left and 78-123 on the right', () => {
  const rows = controllerRows();
  assert.equal(rows.length, 58);
  const numbers = rows.map((r) => r.cc);
  assert.deepEqual(numbers, [...numbers].sort((a, b) => a - b));
  assert.equal(new Set(numbers).size, 58);
  const [left, right] = chartColumns(rows);
  assert.deepEqual([left.length, left[0].cc, left.at(-1).cc], [29, 1, 77]);
  assert.deepEqual([right.length, right[0].cc, right.at(-1).cc], [29, 78, 123]);
  assert.deepEqual(chartColumns(rows.slice(0, 5)).map((c) => c.length), [3, 2]);
});

test('the DAW control map has the engine\'s controller numbers', () => {
  const range = (a, b) => Array.from({ length: b - a + 1 }, (_, k) => a + k);
  const want = [...range(12, 29), 70, 72, ...range(74, 78), ...range(80, 91), 93, ...range(102, 114)];
  assert.deepEqual(DAW_MAP.map((e) => e.cc), want);
});

test('row texts: names from the drawbar table, values from the controls\' readouts', () => {
  const byCc = Object.fromEntries(controllerRows().map((r) => [r.cc, [r.control, r.value]]));
  const cases = [
    [1, 'Leslie SLOW ↔ FAST (mod wheel)', 'push ≥ 64, latched'],
    [7, 'Master Vol', '0–127 = 0–100%'],
    [12, "Upper 16'", '0–127 → drawbar 0–8'],
    [14, "Upper 5⅓'", '0–127 → drawbar 0–8'],
    [21, "Upper ⅘'", '0–127 → drawbar 0–8'],
    [23, "Lower 8'", '0–127 → drawbar 0–8'],
    [29, "Lower 1'", '0–127 → drawbar 0–8'],
    [70, 'Tube Drive', '0–127 = 0% … 100%'],
    [72, 'Release', '0–127 = 10–600 ms'],
    [76, 'Vibrato Rate', '0–127 = 4.0 Hz … 8.0 Hz'],
    [77, 'Vibrato Depth', '0–127 = 0 cent … 78 cent'],
    [78, 'Vibrato Delay', '0–127 = 0.0 s … 3.0 s'],
    [80, 'Rividuzur Slow / Stop / Fast', '0–42 SLOW · 43–84 STOP · 85–127 FAST'],
    [81, 'Rotor on / off', '< 64 off (STOP) · ≥ 64 on'],
    [83, 'Key Click on / off', '< 64 off · ≥ 64 on'],
    [84, 'P1 recall', 'jump to ≥ 64 = recall'],
    [85, 'EQ Low', '0–127 = −12.0 dB … +12.0 dB'],
    [88, 'Key Click Level', '0–127 = 0–100%'],
    [89, 'Octave', '0–127 = −3 … +3'],
    [90, 'Tuning A3 (427–453 Hz)', '0–127 = 427.0 Hz … 453.0 Hz'],
    [104, "Percussion 2⅔'", '0–127 → drawbar 0–8'],
    [105, 'Percussion Length', '0–127 → drawbar 0–8'],
    [114, 'P10 recall', 'jump to ≥ 64 = recall'],
    [123, 'All Notes Off', 'any'],
  ];
  for (const [cc, control, value] of cases) assert.deepEqual(byCc[cc], [control, value], `CC ${cc}`);
});

test('program changes: ten memories and the rest ignored', () => {
  assert.equal(PROGRAM_ROWS.length, 11);
  assert.deepEqual(PROGRAM_ROWS[0], ['1', 'P1', 'Recall drawbar memory 1 (data byte 0)']);
  assert.deepEqual(PROGRAM_ROWS[9], ['10', 'P10', 'Recall drawbar memory 10 (data byte 9)']);
  assert.deepEqual(PROGRAM_ROWS[10], ['11–128', '–', 'Ignored']);
});
