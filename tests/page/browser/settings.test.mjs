// The settings page, the MIDI implementation chart and MIDI learn, in headless Chromium
// with the stand-in bridge: learning runs on "learn", "midiIn", "cfg" and "p" only.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './harness.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function withPage(opts, fn) {
  const t = await openPage(browser, opts);
  try {
    await fn(t);
    assert.deepEqual(t.errors, [], 'no script errors');
  } finally {
    await t.close();
  }
}

const settings = async (t) => {
  await t.page.click('#pageBtn');
  await t.clear();
};
const lastCfg = async (t) => JSON.parse((await t.sent('cfg')).at(-1).json);
const text = (t, selector) => t.page.textContent(selector);
const tip = (t, slot) => t.page.getAttribute(`[data-slot="${slot}"]`, 'title');
const sx = (v) => [0xf0, 0x43, 0x10, 0x4c, 0x08, 0x03, 0x11, v, 0xf7];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SETTINGS_CASES = [
  ['channels mode hides Split, shows Lower, relabels the channel selector, silences and sends the mode', async (t) => {
    await settings(t);
    await t.page.selectOption('#modeSel', 'channels');
    assert.equal(await t.page.isHidden('#splitField'), true);
    assert.equal(await t.page.isVisible('#lowerField'), true);
    assert.equal(await text(t, '#upperLabel'), 'Upper');
    assert.deepEqual((await t.ui()).map((m) => m.t).sort(), ['cfg', 'panic']);
    assert.equal((await lastCfg(t)).mode, 'channels');
    assert.equal(await text(t, '#modeBtn'), 'MIDI CH · Upper Omni / Lower 2');
    // the channel selectors feed the mode button and the configuration
    await t.page.selectOption('#upperSel', '4');
    await t.page.selectOption('#lowerSel', '9');
    assert.equal(await text(t, '#modeBtn'), 'MIDI CH · Upper 4 / Lower 9');
    assert.deepEqual(await lastCfg(t).then((c) => [c.upperCh, c.lowerCh]), [4, 9]);
    // and the play-mode button switches the selectors back
    await t.page.click('#modeBtn');
    assert.equal(await t.page.inputValue('#modeSel'), 'split');
    assert.equal(await text(t, '#upperLabel'), 'Channel');
  }],
  ['a split change silences notes and moves the keyboard zones', async (t) => {
    await settings(t);
    assert.equal(await t.page.$eval('#splitSel', (s) => s.options.length), 37);
    await t.page.selectOption('#splitSel', '48');
    assert.deepEqual((await t.ui()).map((m) => m.t), ['cfg', 'panic']);
    assert.equal((await lastCfg(t)).split, 48);
    assert.equal(await text(t, '#modeBtn'), 'SPLIT C2');
    assert.equal(await t.page.locator('.key.lower').count(), 12);
  }],
  ['All OFF silences, sends sixteen 0s and warns on the page button', async (t) => {
    await settings(t);
    await t.page.click('#chAllOff');
    assert.deepEqual((await t.ui()).map((m) => m.t), ['panic', 'cfg']);
    assert.deepEqual((await lastCfg(t)).chOn, new Array(16).fill(0));
    assert.match(await t.page.getAttribute('#pageBtn', 'class'), /\bwarn\b/);
    assert.equal(await t.page.getAttribute('#pageBtn', 'title'), '16 MIDI channel(s) OFF — settings on page 2');
    assert.equal(await text(t, '#chSummary'), '0 / 16 on');
    // switching one on again does not silence anything
    await t.clear();
    await t.page.click('[data-ch="3"]');
    assert.deepEqual((await t.ui()).map((m) => m.t), ['cfg']);
    assert.equal(await text(t, '[data-ch="3"] .ch-word'), 'ON');
    assert.equal(await t.page.getAttribute('#pageBtn', 'title'), '15 MIDI channel(s) OFF — settings on page 2');
    await t.page.click('#chAllOn');
    assert.equal(await text(t, '#chSummary'), 'all 16 on');
    assert.doesNotMatch(await t.page.getAttribute('#pageBtn', 'class'), /\bwarn\b/);
  }],
  ['one step up on the Tuning slider sends one "params" with 440.5', async (t) => {
    await settings(t);
    await t.page.focus('#tuneSlider');
    await t.page.keyboard.press('ArrowRight');
    assert.equal(await text(t, '#tuneRead'), '440.5 Hz');
    assert.deepEqual(await t.ui(), [{ t: 'params', v: { tune: 440.5 } }]);
    await t.page.click('#tune440');
    assert.equal((await t.state()).tune, 440);
    assert.equal(await t.page.getAttribute('[data-knob="tune"]', 'aria-valuetext'), '440.0 Hz');
  }],
  ['sliders follow the engine without an echo; the rotor default is one change', async (t) => {
    await settings(t);
    await t.deliver({ t: 'p', v: { release: 0.123, lesSlow: 50, lesFast: 452, tune: 427 } });
    assert.deepEqual(await Promise.all(['#relRead', '#lesSlowRead', '#lesFastRead', '#tuneRead'].map((s) => text(t, s))),
      ['120 ms', '50 rpm · 0.83 Hz', '450 rpm · 7.50 Hz', '427.0 Hz']);
    assert.equal(await t.page.inputValue('#lesFast'), '450');
    await sleep(150);
    assert.deepEqual(await t.ui(), []);
    await t.page.click('#rotorDefault');
    assert.deepEqual(await t.ui(), [{ t: 'params', v: { lesSlow: 36, lesFast: 360 } }]);
    assert.equal(await text(t, '#lesFastRead'), '360 rpm · 6.00 Hz');
  }],
  ['folder buttons ask the plug-in; the DAW map checkbox reports itself', async (t) => {
    await settings(t);
    await t.page.click('#folderBtn');
    await t.page.click('#defaultFolderBtn');
    assert.deepEqual(await t.ui(), [{ t: 'chooseFolder' }, { t: 'defaultFolder' }]);
    await t.clear();
    await t.page.click('#dawCC + .check-box');
    assert.equal(await text(t, '#status'), 'DAW control map OFF.');
    assert.equal((await lastCfg(t)).dawCC, false);
    await t.page.click('.check-text');
    assert.equal(await text(t, '#status'), 'DAW control map ON.');
    assert.equal((await lastCfg(t)).dawCC, true);
  }],
  ['the chart opens with all 58 controller rows and notes a switched-off DAW map', async (t) => {
    await settings(t);
    await t.page.click('#chartBtn');
    const headings = () => t.page.$$eval('#chartBody h3', (n) => n.map((e) => e.textContent));
    assert.deepEqual(await headings(), ['OVERVIEW', 'CHANNEL VOICE MESSAGES', 'CONTROL CHANGE', 'PROGRAM CHANGE']);
    const ccCells = () => t.page.$$eval('.chart-cc tbody tr', (n) => n.map((r) => r.cells[0].textContent));
    const cells = await ccCells();
    assert.equal(cells.length, 58);
    assert.deepEqual([cells[0], cells[28], cells[29], cells[57]], ['1', '77', '78', '123']);
    await t.page.keyboard.press('Escape');
    assert.equal(await t.page.isHidden('#chart'), true);
    // rebuilt on each opening from the live settings
    await t.page.click('#dawCC + .check-box');
    await t.page.click('#chartBtn');
    assert.equal((await headings())[2], 'CONTROL CHANGE — DAW control map is OFF (only CC 1, 2, 7, 11, 64, 120, 123 active)');
    assert.equal((await ccCells()).length, 58);
    assert.equal(await t.page.locator('.chart-cc tr.daw-off').count(), 51);
    await t.page.click('#chartClose');
    assert.equal(await t.page.isHidden('#chart'), true);
  }],
  ['a configuration from the engine redraws the settings page', async (t) => {
    await settings(t);
    await t.deliver({ t: 'init', params: {}, cfg: JSON.stringify({ mode: 'channels', upperCh: 0, lowerCh: 5, dawCC: false,
      chOn: [1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], split: 90 }) });
    assert.deepEqual(await Promise.all(['#modeSel', '#upperSel', '#lowerSel'].map((s) => t.page.inputValue(s))),
      ['channels', '0', '5']);
    assert.equal(await t.page.isChecked('#dawCC'), false);
    assert.equal(await text(t, '#chSummary'), '15 / 16 on');
    assert.equal(await text(t, '[data-ch="4"] .ch-word'), 'OFF');
    // a split outside the selector's range still shows
    await t.page.selectOption('#modeSel', 'split');
    assert.equal(await t.page.$eval('#splitSel', (s) => s.selectedOptions[0].textContent), 'F#5');
    await sleep(150);
    assert.deepEqual((await t.ui()).map((m) => m.t).sort(), ['cfg', 'panic']);
  }],
];

describe('settings page', () => {
  for (const [name, run, opts] of SETTINGS_CASES) test(name, () => withPage(opts ?? {}, run));
});

describe('MIDI learn through the bridge', () => {
  test('controller: right-click arms, "learn" goes on within the poll, "midiIn" CC 20 maps it and learning ends', () => withPage({}, async (t) => {
    await t.page.evaluate(() => document.addEventListener('contextmenu', () => { window.__rightAt = performance.now(); }, true));
    await t.page.click('[data-slot="8"]', { button: 'right' });
    assert.equal(await text(t, '#status'),
      'Move a knob/slider on your MIDI controller → it will be assigned to the 8 drawbar. Right-click again to cancel.');
    assert.equal(await t.page.locator('[data-slot="8"].learning').count(), 1);
    const onAt = await t.waitSent('learn', { on: true }, 1000);
    const rightAt = await t.page.evaluate(() => window.__rightAt);
    // the page looks every 100 ms; the rest of the bound is room for a busy machine
    assert.ok(onAt - rightAt <= 250, `learn on after ${Math.round(onAt - rightAt)} ms`);

    // a controller on a switched-off channel is not learnt
    await t.deliver({ t: 'init', params: {}, cfg: JSON.stringify({ chOn: [1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1] }) });
    await t.clear();
    await t.deliver({ t: 'midiIn', b: [0xb1, 21, 64] });
    assert.deepEqual(await t.sent('cfg'), []);
    await t.deliver({ t: 'midiIn', b: [0xb0, 20, 64] });
    assert.deepEqual((await lastCfg(t)).ccMap, { 20: 8 });
    assert.equal(await text(t, '#status'), 'Drawbar 8 → CC 20 assigned.');
    assert.equal(await tip(t, 8), 'MIDI CC 20 assigned · right-click: clear mapping');
    assert.equal(await t.page.locator('.drawbar.learning').count(), 0);
    await t.waitSent('learn', { on: false }, 1000);
    assert.deepEqual(await t.sent('params'), [], 'the value itself is left to the engine');

    // from now on the engine moves the drawbar and reports it; messages forwarded late are ignored
    await t.clear();
    await t.deliver({ t: 'midiIn', b: [0xb0, 22, 64] });
    await t.deliver({ t: 'p', v: { db8: 3 } });
    assert.equal(await t.page.getAttribute('[data-slot="8"]', 'aria-valuenow'), '3');
    await sleep(150);
    assert.deepEqual(await t.ui(), []);

    // armed on the 4', a right-click on the 8' clears its controller; the 4' stays armed and outlined
    await t.page.click('[data-slot="10"]', { button: 'right' });
    await t.page.click('[data-slot="8"]', { button: 'right' });
    assert.equal(await text(t, '#status'), 'MIDI mapping (CC 20) removed from the 8 drawbar.');
    assert.deepEqual((await lastCfg(t)).ccMap, {});
    assert.deepEqual(await t.page.$$eval('.drawbar.learning', (n) => n.map((e) => e.dataset.slot)), ['10']);
  }));

  test('SysEx: two "midiIn" messages from one slider make the mapping and move the drawbar', () => withPage({}, async (t) => {
    await t.page.click('[data-slot="11"]', { button: 'right' });
    await t.waitSent('learn', { on: true }, 1000);
    await t.clear();
    await t.deliver({ t: 'midiIn', b: sx(3) });
    assert.equal(await text(t, '#status'), 'SysEx received (F0 43 10 4C 08 03 11 03 F7…) — move the same slider once more.');
    await t.deliver({ t: 'midiIn', b: sx(3) });
    assert.equal(await text(t, '#status'), 'Same value twice — move the slider a little further.');
    assert.deepEqual(await t.ui(), []);
    await t.deliver({ t: 'midiIn', b: sx(5) });
    assert.equal(await text(t, '#status'), 'Drawbar 2⅔ → SysEx assigned (value byte 7).');
    assert.deepEqual((await lastCfg(t)).sysMap, [{ i: 11, idx: 7, pat: sx(5), big: false }]);
    assert.deepEqual(await t.sent('params'), [{ t: 'params', v: { db11: 5 } }]);
    assert.equal(await tip(t, 11), 'SysEx assigned · right-click: clear mapping');
    await t.waitSent('learn', { on: false }, 1000);

    // right-click clears it again; the mapping survives a reload of the page state
    await t.page.click('[data-slot="11"]', { button: 'right' });
    assert.equal(await text(t, '#status'), 'SysEx mapping removed from the 2⅔ drawbar.');
    assert.deepEqual((await lastCfg(t)).sysMap, []);
    assert.deepEqual((await t.stored()).state.sysMap, []);
  }));

  test('"Clear MIDI mappings" counts, clears, disarms and tells the engine', () => withPage({
    init: { cfg: JSON.stringify({ ccMap: { 20: 1, 21: 2, 22: 3 }, sysMap: [{ i: 4, idx: 7, pat: sx(1), big: false }, { i: 5, idx: 2, pat: sx(1), big: true }] }) },
  }, async (t) => {
    await t.page.click('[data-slot="9"]', { button: 'right' });
    await t.waitSent('learn', { on: true }, 1000);
    await settings(t);
    assert.equal(await t.page.getAttribute('#clearMapBtn', 'title'), 'Removes all MIDI CC / SysEx assignments from the drawbars');
    await t.page.click('#clearMapBtn');
    assert.equal(await text(t, '#status'), '5 MIDI mappings cleared.');
    const cfg = await lastCfg(t);
    assert.deepEqual([cfg.ccMap, cfg.sysMap], [{}, []]);
    await t.waitSent('learn', { on: false }, 1000);
    const tips = await t.page.$$eval('.drawbar', (n) => [...new Set(n.map((e) => e.title))]);
    assert.deepEqual(tips, ['Right-click: learn MIDI knob']);
    await t.page.click('#clearMapBtn');
    assert.equal(await text(t, '#status'), 'No MIDI mappings to clear.');
  }));
});
