// The built page in headless Chromium, driven like a player and like the plug-in.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { centre, initMessage, launch, openPage, pageHtml } from './harness.mjs';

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

const levelOf = (t, slot) => t.page.getAttribute(`[data-slot="${slot}"]`, 'aria-valuenow').then(Number);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The edge cases of the page model and the stage, one row each.
const EDGE_CASES = [
  ['one drawbar change sends one "params" with one key and no "cfg"', async (t) => {
    await t.page.focus('[data-slot="10"]');
    await t.page.keyboard.press('ArrowDown');
    assert.deepEqual(await t.ui(), [{ t: 'params', v: { db10: 1 } }]);
  }],
  ['storing a preset sends "cfg" and no "params"', async (t) => {
    await t.page.click('[data-preset="4"]', { button: 'right' });
    const ui = await t.ui();
    assert.deepEqual(ui.map((m) => m.t), ['cfg']);
    assert.equal(JSON.parse(ui[0].json).presets[4], '8800000888000000000005');
    assert.equal(await t.page.textContent('#status'), 'P5 stored.');
  }],
  ['"p" for db4 moves drawbar 4 and sends nothing back', async (t) => {
    await t.deliver({ t: 'p', v: { db4: 6 } });
    assert.equal(await levelOf(t, 4), 6);
    assert.equal(await t.page.$eval('[data-slot="4"] .cap', (e) => e.style.top), '132px');
    await sleep(150);
    assert.deepEqual(await t.ui(), []);
  }],
  ['pressing a drawbar at its top sets 0, dragging far below sets 8', async (t) => {
    const { box } = await centre(t.page, '[data-slot="7"]');
    await t.page.mouse.move(box.x + 16, box.y + 1);
    await t.page.mouse.down();
    assert.equal(await levelOf(t, 7), 0);
    await t.page.mouse.move(box.x + 16, box.y + 700, { steps: 4 });
    assert.equal(await levelOf(t, 7), 8);
    await t.page.mouse.up();
    const sent = await t.sent('params');
    assert.deepEqual(sent.at(0), { t: 'params', v: { db7: 0 } });
    assert.deepEqual(sent.at(-1), { t: 'params', v: { db7: 8 } });
    assert.ok(sent.every((m) => Object.keys(m.v).join() === 'db7'));
  }],
  ['double-clicking Tone sets 0.75 and sends one "params"', async (t) => {
    await t.deliver({ t: 'p', v: { tone: 0.3 } });
    await t.page.dblclick('[data-knob="tone"]');
    assert.equal((await t.state()).tone, 0.75);
    assert.deepEqual(await t.ui(), [{ t: 'params', v: { tone: 0.75 } }]);
  }],
  ['holding P3 for 1 s stores, and the release does not recall', async (t) => {
    await t.deliver({ t: 'p', v: { db0: 3 } });
    const { x, y } = await centre(t.page, '[data-preset="2"]');
    await t.page.mouse.move(x, y);
    await t.page.mouse.down();
    await sleep(1150);
    await t.page.mouse.up();
    const s = await t.state();
    assert.equal(s.levels[0], 3);
    assert.equal((await t.stored()).presets[2], '3800000888000000000005');
    assert.deepEqual((await t.ui()).map((m) => m.t), ['cfg']);
    assert.equal(await t.page.textContent('[data-preset="2"] .preset-word'), 'ON');
  }],
  ['A plays note 60; Z then A plays note 48', async (t) => {
    await t.page.keyboard.press('a');
    await t.page.keyboard.press('z');
    await t.page.keyboard.press('a');
    assert.deepEqual(await t.sent('note'), [
      { t: 'note', n: 60, on: true }, { t: 'note', n: 60, on: false },
      { t: 'note', n: 48, on: true }, { t: 'note', n: 48, on: false },
    ]);
  }],
  ['the rotor lever clicked at 50 % selects stop', async (t) => {
    await t.page.click('#lever');
    assert.equal((await t.state()).rotary, 'stop');
    assert.deepEqual(await t.ui(), [{ t: 'params', v: { rotary: 1 } }]);
    assert.equal(await t.page.textContent('.lever-word.active'), 'STOP');
  }],
  ['folder and status texts with markup appear as text', async (t) => {
    const folder = '/Users/me/<img src=x onerror="window.hit=1">Samples';
    await t.deliver({ t: 'lib', lib: { folder, loaded: true, files: 3, banks: 9, perc: 3, click: true } });
    assert.equal(await t.page.textContent('#folderPath'), folder);
    await t.deliver({ t: 'status', msg: '<b>Loud</b> & <i>clear</i>' });
    assert.equal(await t.page.textContent('#status'), '<b>Loud</b> & <i>clear</i>');
    assert.equal(await t.page.$$eval('#folderPath *, #status *', (n) => n.length), 0);
    assert.equal(await t.page.evaluate(() => window.hit), undefined);
  }],
  ['"ready" is sent when the bridge object appears late', async (t) => {
    await sleep(200);
    assert.deepEqual(await t.ui(), []);
    await t.page.evaluate(() => window.__attach());
    await t.page.waitForFunction(() => window.__ui.length >= 2);
    const ui = await t.ui();
    assert.equal(ui[0].t, 'ready');
    assert.equal(ui[1].t, 'size');
    assert.ok(Number.isInteger(ui[1].h) && ui[1].h > 900, `size ${ui[1].h}`);
  }, { late: true }],
];

describe('edge cases', () => {
  for (const [name, run, opts] of EDGE_CASES) test(name, () => withPage(opts, run));
});

test('start-up: "init" values win over stored ones, an empty "cfg" is answered with the page\'s own', async () => {
  const stored = JSON.stringify({
    state: { levels: [1, 2, 3], vol: 0.1, split: 48, splitC3: 1, splitMode2: 1 },
    presets: ['1111111111111111111111', '', '', '', '', '', '', '', '', ''],
  });
  await withPage({ stored, handshake: false }, async (t) => {
    assert.equal(await levelOf(t, 2), 3, 'stored state shows before "init"');
    await t.page.waitForFunction(() => window.__ui.length >= 2);
    assert.deepEqual((await t.ui()).map((m) => m.t), ['ready', 'size']);
    await t.clear();
    await t.deliver(initMessage({ params: { db2: 5, rotary: 2, vib: 1 } }));
    const ui = await t.ui();
    assert.deepEqual(ui.map((m) => m.t), ['cfg']);
    const cfg = JSON.parse(ui[0].json);
    assert.equal(cfg.split, 48);
    assert.equal(cfg.presets[0], '1111111111111111111111');
    assert.equal(cfg.presets[1], '8800000888000000000005');
    const s = await t.state();
    assert.deepEqual([s.levels[2], s.vol, s.rotary, s.vib], [5, 0.8, 'fast', true]);
    assert.equal(await t.page.getAttribute('#vibSwitch', 'aria-checked'), 'true');
  });
});

test('start-up: a "cfg" from the engine is applied without an echo and reaches storage', async () => {
  const cfg = JSON.stringify({
    mode: 'channels', split: 55, upperCh: 0, lowerCh: 3, chOn: [1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0], dawCC: false,
    presets: ['8800000880000000008005', '8800000888000000000005', 'x', '', '', ''], ccMap: { 21: 9, 7: 2 },
    sysMap: [{ i: 4, idx: 5, pat: [240, 67, 16, 76, 8, 3, 247], big: false }],
  });
  await withPage({ init: { cfg } }, async (t) => {
    await sleep(150);
    assert.deepEqual(await t.ui(), []);
    assert.equal(await t.page.textContent('#modeBtn'), 'MIDI CH · Upper Omni / Lower 3');
    assert.equal(await t.page.getAttribute('#pageBtn', 'title'), '3 MIDI channel(s) OFF — settings on page 2');
    assert.equal(await t.page.getAttribute('[data-slot="9"]', 'title'), 'MIDI CC 21 assigned · right-click: clear mapping');
    assert.equal(await t.page.getAttribute('[data-slot="4"]', 'title'), 'SysEx assigned · right-click: clear mapping');
    assert.equal(await t.page.getAttribute('[data-slot="0"]', 'title'), 'Right-click: learn MIDI knob');
    const stored = await t.stored();
    assert.equal(stored.state.mode, 'channels');
    assert.deepEqual(stored.ccMap, { 21: 9 });
    assert.equal(stored.presets[2], '8808000888888888880005');
    // a later page change sends the parameters only
    await t.page.focus('[data-slot="12"]');
    await t.page.keyboard.press('ArrowDown');
    assert.deepEqual((await t.ui()).map((m) => m.t), ['params']);
  });
});

test('bad engine messages are skipped or clamped and never break the page', async () => {
  await withPage({}, async (t) => {
    for (const m of [null, 5, 'p', [], { t: 7 }, { t: 'unknown' }, { t: 'p' }, { t: 'p', v: 'x' }, { t: 'p', v: [1] },
      { t: 'init' }, { t: 'lib' }, { t: 'lib', lib: 3 }, { t: 'notes', on: 'x' }, { t: 'status', msg: { a: 1 } },
      { t: 'progress' }, { t: 'midiIn', b: 'x' }]) {
      await t.deliver(m);
    }
    await t.deliver({ t: 'p', v: { db2: '<x>', db3: 12, db30: 4, vol: 1e9, vibRate: -4, rotary: 9, tone: null, junk: 1 } });
    const s = await t.state();
    assert.deepEqual([s.levels[2], s.levels[3], s.vol, s.vibRate, s.rotary, s.tone], [0, 8, 1, 4, 'slow', 0.75]);
    assert.equal(await t.page.textContent('#status'), 'Loading Wersi banks… 0/?');
    // the page still works
    await t.page.keyboard.press('h');
    assert.deepEqual((await t.sent('note'))[0], { t: 'note', n: 69, on: true });
  });
});

test('preset recall: drawbars, one "params", the "preset" report, ON/OFF words, number pad', async () => {
  await withPage({}, async (t) => {
    const words = () => t.page.$$eval('.preset-word', (n) => n.map((e) => e.textContent));
    assert.deepEqual(await words(), ['OFF', 'ON', 'OFF', 'OFF', 'OFF', 'OFF', 'OFF', 'OFF', 'OFF', 'OFF']);
    await t.page.click('[data-preset="4"]');
    const ui = await t.ui();
    assert.deepEqual(ui.map((m) => m.t), ['params', 'preset']);
    assert.deepEqual(ui[0].v, { db1: 4, db8: 0, db9: 0, db13: 8, db14: 8, db15: 8, db20: 8, db21: 3 });
    assert.deepEqual(ui[1], { t: 'preset', i: 4 });
    assert.deepEqual(await words(), ['OFF', 'OFF', 'OFF', 'OFF', 'ON', 'OFF', 'OFF', 'OFF', 'OFF', 'OFF']);
    await t.clear();
    await t.page.keyboard.press('Numpad0');
    assert.equal(await t.page.textContent('#status'), 'P10 recalled (numpad).');
    assert.deepEqual((await t.sent('preset')), [{ t: 'preset', i: 9 }]);
    assert.equal((await t.state()).levels.join(''), '8880000888888888880005');
  });
});

test('knob drag follows the pointer, shows the value, and the octave knob silences notes', async () => {
  await withPage({}, async (t) => {
    const { x, y } = await centre(t.page, '[data-knob="rev"]');
    await t.page.mouse.move(x, y);
    await t.page.mouse.down();
    await t.page.mouse.move(x, y - 32, { steps: 4 });
    assert.equal((await t.state()).rev, 0.4);
    assert.equal(await t.page.textContent('.knob-label.reading'), '40%');
    await t.page.mouse.up();
    assert.equal(await t.page.locator('.knob-label.reading').count(), 0);
    assert.ok((await t.sent('params')).every((m) => Object.keys(m.v).join() === 'rev'));
    assert.equal(await t.page.getAttribute('[data-knob="rev"]', 'aria-valuetext'), '40%');
    await t.clear();
    await t.page.focus('[data-knob="octave"]');
    await t.page.keyboard.press('ArrowUp');
    assert.deepEqual(await t.ui(), [{ t: 'panic' }, { t: 'params', v: { octave: 1 } }]);
    // an octave from the engine silences the notes too, but is not echoed
    await t.clear();
    await t.deliver({ t: 'p', v: { octave: -2 } });
    assert.deepEqual(await t.ui(), [{ t: 'panic' }]);
  });
});

test('switches: vibrato, rotor on/off, key click click, drag and wheel', async () => {
  await withPage({}, async (t) => {
    await t.page.click('#vibSwitch');
    await t.page.click('#rotorSwitch');
    assert.deepEqual(await t.ui(), [{ t: 'params', v: { vib: 1 } }, { t: 'params', v: { rotary: 1 } }]);
    assert.equal(await t.page.getAttribute('#rotorSwitch', 'aria-checked'), 'false');
    await t.page.click('#rotorSwitch');
    assert.equal((await t.state()).rotary, 'slow');

    await t.clear();
    await t.page.click('#clickSwitch');
    assert.deepEqual(await t.ui(), [{ t: 'params', v: { click: 0 } }]);
    await t.clear();
    const { x, y } = await centre(t.page, '#clickSwitch');
    await t.page.mouse.move(x, y);
    await t.page.mouse.down();
    await t.page.mouse.move(x, y - 30, { steps: 3 });
    assert.equal(await t.page.textContent('#clickBubble'), '65%');
    await t.page.mouse.up();
    const s = await t.state();
    assert.deepEqual([s.click, s.clickLevel], [false, 0.65], 'a drag does not toggle');
    assert.ok((await t.sent('params')).every((m) => Object.keys(m.v).join() === 'clickLevel'));
    assert.equal(await t.page.$eval('#clickBarFill', (e) => e.style.width), '65%');
    await t.page.mouse.wheel(0, -100);
    await t.page.mouse.wheel(0, -100);
    assert.equal((await t.state()).clickLevel, 0.69);
    await t.page.waitForFunction(() => !document.querySelector('#clickBubble.show'), null, { timeout: 1500 });
  });
});

test('on-screen keyboard: press and release send notes, only "notes" lights keys', async () => {
  await withPage({}, async (t) => {
    const { x, y } = await centre(t.page, '[data-note="60"]');
    await t.page.mouse.move(x, y + 40);
    await t.page.mouse.down();
    assert.equal(await t.page.locator('.key.down').count(), 0);
    await t.page.mouse.up();
    assert.deepEqual(await t.ui(), [{ t: 'note', n: 60, on: true }, { t: 'note', n: 60, on: false }]);
    await t.deliver({ t: 'notes', on: [30, 48, 61, 96] });
    assert.deepEqual(await t.page.$$eval('.key.down', (n) => n.map((e) => Number(e.dataset.note))), [48, 61, 96]);
    await t.deliver({ t: 'notes', on: [] });
    assert.equal(await t.page.locator('.key.down').count(), 0);
    // split tint and the C names
    assert.equal(await t.page.locator('.key.lower').count(), 24);
    assert.deepEqual(await t.page.$$eval('.key-name', (n) => n.map((e) => e.textContent)), ['C1', 'C2', 'C3', 'C4', 'C5', 'C6']);
  });
});

test('tool bar: page switch, panic, MIDI light, learn state, standalone button', async () => {
  await withPage({ init: { standalone: true } }, async (t) => {
    await t.deliver(initMessage({ standalone: true }));
    assert.deepEqual(await t.page.$$eval('.tb-left button', (n) => n.map((e) => e.textContent)),
      ['PAGE 2 ▸', 'Panic', 'Audio / MIDI settings']);
    await t.clear();
    await t.page.click('#audioBtn');
    await t.page.click('#panicBtn');
    await t.page.click('#pageBtn');
    assert.deepEqual(await t.ui(), [{ t: 'audioSettings' }, { t: 'panic' }]);
    assert.equal(await t.page.isVisible('#page2'), true);
    assert.equal(await t.page.isVisible('#page1'), false);
    assert.equal(await t.page.textContent('#pageBtn'), '◂ PAGE 1');
    assert.equal(await t.page.isVisible('#keyboard'), true);

    await t.deliver({ t: 'midi' });
    assert.equal(await t.page.getAttribute('#midiLight', 'class'), 'midi-light lit flash');
    await t.page.waitForFunction(() => !document.querySelector('#midiLight.flash'), null, { timeout: 500 });
    assert.equal(await t.page.textContent('#midiText'), 'MIDI: from host');

    await t.clear();
    await t.page.evaluate(() => {
      window.velmora.app.learn = 3;
      window.velmora.app.emit('learn');
    });
    await t.page.waitForFunction(() => window.__ui.length > 0, null, { timeout: 500 });
    assert.deepEqual(await t.ui(), [{ t: 'learn', on: true }]);
    assert.equal(await t.page.locator('.drawbar.learning').count(), 1);
    assert.equal(await t.page.isHidden('#zoomBox'), true);
  });
});

test('a drawbar drag ends when the window loses focus, and the play-mode button switches modes', async () => {
  await withPage({}, async (t) => {
    const { box } = await centre(t.page, '[data-slot="10"]');
    await t.page.mouse.move(box.x + 16, box.y + 35);
    await t.page.mouse.down();
    await t.page.mouse.move(box.x + 16, box.y + 35 + 44);
    assert.equal(await levelOf(t, 10), 2);
    await t.page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await t.page.mouse.move(box.x + 16, box.y + 35 + 132);
    await t.page.mouse.up();
    assert.equal(await levelOf(t, 10), 2, 'no longer dragging');

    await t.clear();
    await t.page.click('#modeBtn');
    const ui = await t.ui();
    assert.deepEqual(ui.map((m) => m.t), ['cfg', 'panic']);
    assert.equal(JSON.parse(ui[0].json).mode, 'channels');
    assert.equal(await t.page.textContent('#modeBtn'), 'MIDI CH · Upper Omni / Lower 2');
    assert.equal(await t.page.locator('.key.lower').count(), 0);
  });
});

test('scaling: the page fits the window and drawbar drags follow the scale', async () => {
  await withPage({ viewport: { width: 620, height: 520 } }, async (t) => {
    const scale = await t.page.evaluate(() => window.velmora.app.scale());
    assert.ok(Math.abs(scale - Math.min(604 / 1000, 504 / 971)) < 1e-9, `scale ${scale}`);
    const { box } = await centre(t.page, '[data-slot="11"]');
    assert.ok(Math.abs(box.width - 32 * scale) < 0.5);
    // the cap centre of level 4 lies 35 + 4 × 22 page px below the drawbar top
    await t.page.mouse.move(box.x + box.width / 2, box.y + (35 + 88) * scale);
    await t.page.mouse.down();
    await t.page.mouse.up();
    assert.equal(await levelOf(t, 11), 4);
    const fits = await t.page.evaluate(() => document.getElementById('content').getBoundingClientRect().bottom <= innerHeight);
    assert.ok(fits, 'the whole page is in the window');
    await t.page.keyboard.press('Alt+Equal');
    assert.equal(await t.page.evaluate(() => window.velmora.app.scale()), 0.55);
    await t.page.keyboard.press('Alt+Digit0');
    assert.equal(await t.page.evaluate(() => window.velmora.app.scale()), scale);
  });
});

test('controls are named for assistive technology', async () => {
  await withPage({}, async (t) => {
    const sliders = await t.page.$$eval('[role="slider"]', (n) => n.filter((e) => !e.hidden).map((e) => e.getAttribute('aria-label')));
    assert.equal(sliders.length, 22 + 14 + 1);
    assert.ok(sliders.includes("Upper manual 5⅓'") && sliders.includes('Percussion length') && sliders.includes('Tone Adjust'));
    assert.deepEqual(await t.page.$$eval('[role="switch"]', (n) => n.map((e) => e.getAttribute('aria-checked'))), ['false', 'true', 'true']);
    assert.equal(await t.page.locator('[role="button"][data-preset]').count(), 10);
    const tabbable = await t.page.$$eval('[tabindex="0"]', (n) => n.length);
    assert.ok(tabbable >= 22 + 14 + 3 + 1 + 10);
    assert.equal(await t.page.getAttribute('[data-knob="eqLow"]', 'aria-valuetext'), '0.0 dB');
    // keys work on a focused switch and lever
    await t.page.focus('#vibSwitch');
    await t.page.keyboard.press('Space');
    await t.page.focus('#lever');
    await t.page.keyboard.press('ArrowRight');
    const s = await t.state();
    assert.deepEqual([s.vib, s.rotary], [true, 'stop']);
  });
});

test('the built page is one small self-contained file', () => {
  const html = pageHtml();
  assert.ok(Buffer.byteLength(html) < 300 * 1024, `${Buffer.byteLength(html)} bytes`);
  assert.doesNotMatch(html, /<(script|img|iframe)\b[^>]*\bsrc=|<link\b[^>]*\bhref=|url\((?!#)/i);
  assert.equal((html.match(/<script>/g) || []).length, 1);
  // in the plug-in MIDI comes from the host: the page never opens Web MIDI
  assert.doesNotMatch(html, /requestMIDIAccess/);
});
