// Screenshots of the console for a look by eye: several window sizes and states.
// Usage: node tests/page/screenshots.mjs OUTPUT_FOLDER
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { initMessage, launch, openPage } from './browser/harness.mjs';

const out = process.argv[2] || 'build/page/screenshots';
mkdirSync(out, { recursive: true });

const LOADED = { folder: '/Users/player/Music/Wersi Banks', loading: false, loaded: true, files: 486, banks: 9, perc: 3, click: true };

const LONG_PATH = { ...LOADED, folder: '/Users/player/Library/Application Support/Velmora/Sample Archives/Wersi Helios W2 (1978) restored/Drawbar banks 48 kHz' };
const CHANNELS = JSON.stringify({ mode: 'channels', upperCh: 1, lowerCh: 2, dawCC: false,
  chOn: [1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1], ccMap: { 20: 9 } });

const SHOTS = [
  { name: 'console-1016x990', viewport: { width: 1016, height: 990 } },
  { name: 'console-1600x1000-loaded', viewport: { width: 1600, height: 1000 }, lib: LOADED, play: true },
  { name: 'console-800x600', viewport: { width: 800, height: 600 }, lib: LOADED },
  { name: 'console-480x900-narrow', viewport: { width: 480, height: 900 } },
  { name: 'console-1280x800-hidpi', viewport: { width: 1280, height: 800 }, scale: 2, lib: LOADED, play: true },
  { name: 'settings-1016x990', viewport: { width: 1016, height: 990 }, lib: LOADED, page2: true },
  { name: 'settings-1400x900-channels', viewport: { width: 1400, height: 900 }, lib: LONG_PATH, page2: true, cfg: CHANNELS },
  { name: 'settings-700x560-small', viewport: { width: 700, height: 560 }, lib: LOADED, page2: true },
  { name: 'chart-1016x990', viewport: { width: 1016, height: 990 }, page2: true, chart: true },
  { name: 'chart-1280x800-hidpi-dawoff', viewport: { width: 1280, height: 800 }, scale: 2, page2: true, chart: true, cfg: CHANNELS },
  { name: 'learn-armed-800x600', viewport: { width: 800, height: 600 }, lib: LOADED, learn: 'arm' },
  { name: 'learn-sysex-1016x990', viewport: { width: 1016, height: 990 }, lib: LOADED, learn: 'sysex' },
];

const browser = await launch();
try {
  for (const s of SHOTS) {
    const t = await openPage(browser, { viewport: s.viewport, scale: s.scale });
    if (s.lib || s.cfg) await t.deliver(initMessage({ lib: s.lib, cfg: s.cfg }));
    if (s.play) {
      await t.deliver({ t: 'p', v: { db11: 6, db12: 4, db18: 7, rotary: 2, vib: 1, octave: 1, eqLow: 3.5 } });
      await t.deliver({ t: 'notes', on: [43, 55, 60, 64, 67, 72] });
      await t.page.evaluate(() => {
        window.velmora.app.learn = 14;
        window.velmora.app.emit('learn');
      });
      await t.deliver({ t: 'midi' });
    }
    if (s.page2) await t.page.click('#pageBtn');
    if (s.chart) await t.page.click('#chartBtn');
    if (s.learn) {
      // the 2⅔' upper drawbar armed, then half of a SysEx learn
      await t.page.click('[data-slot="11"]', { button: 'right' });
      if (s.learn === 'sysex') await t.deliver({ t: 'midiIn', b: [0xf0, 0x43, 0x10, 0x4c, 0x08, 0x03, 0x11, 0x05, 0xf7] });
    }
    await t.page.waitForTimeout(400);
    const file = join(out, s.name + '.png');
    await t.page.screenshot({ path: file });
    console.log('screenshot', file);
    await t.close();
  }
} finally {
  await browser.close();
}
