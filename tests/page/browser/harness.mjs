// Loads the built page in headless Chromium with a stand-in for the plug-in's
// bridge object: every "ui" message is recorded, "engine" messages can be delivered.
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

export const PAGE_FILE = process.env.PAGE_FILE || new URL('../../../build/page/index.html', import.meta.url).pathname;
const ORIGIN = 'http://velmora.test';

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

function bridgeStub({ late, stored }) {
  window.__ui = [];
  window.__errors = [];
  const listeners = [];
  const backend = {
    emitEvent(name, obj) {
      window.__ui.push({ name, msg: JSON.parse(JSON.stringify(obj)), at: performance.now() });
    },
    addEventListener(name, fn) {
      if (name === 'engine') listeners.push(fn);
    },
  };
  window.__deliver = (m) => listeners.forEach((fn) => fn(m));
  window.__attach = () => {
    window.__JUCE__ = { backend };
  };
  if (stored !== undefined) localStorage.setItem('velmora-organ-v8', stored);
  if (!late) window.__attach();
}

// The engine's answer to "ready" with the plug-in's defaults.
export function initMessage(over = {}) {
  const params = {};
  const levels = [8, 8, 0, 0, 0, 0, 0, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5];
  levels.forEach((l, i) => { params['db' + i] = l; });
  Object.assign(params, {
    vol: 0.8, rev: 0.2, chorus: 0, drive: 0, tone: 0.75, deep: 0.7, vibDelay: 0.8, vibRate: 6, vibDepth: 25,
    eqLow: 0, eqMid: 0, eqHigh: 0, tune: 440, octave: 0, release: 0.04, clickLevel: 0.45, lesSlow: 36,
    lesFast: 360, vib: 0, click: 1, rotary: 0,
  }, over.params);
  return {
    t: 'init',
    params,
    cfg: over.cfg ?? '',
    lib: over.lib ?? { folder: '/samples', loading: false, done: 0, total: 0, loaded: false, files: 0, banks: 0, perc: 0, click: false },
    standalone: over.standalone ?? false,
  };
}

// Opens the page. Unless told otherwise it waits for "ready", answers with "init"
// and forgets the messages so far, as a test usually starts from a running page.
export async function openPage(browser, { late = false, stored, viewport = { width: 1016, height: 990 }, scale = 1, init = {}, handshake = true } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: scale });
  const html = readFileSync(PAGE_FILE, 'utf8');
  await context.route(ORIGIN + '/**', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html }));
  const page = await context.newPage();
  page.on('pageerror', (e) => page.__errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') page.__errors.push(m.text());
  });
  page.__errors = [];
  await page.addInitScript(bridgeStub, { late, stored });
  await page.goto(ORIGIN + '/index.html');
  const t = {
    page,
    context,
    errors: page.__errors,
    ui: () => page.evaluate(() => window.__ui.filter((e) => e.name === 'ui').map((e) => e.msg)),
    sent: async (type) => (await t.ui()).filter((m) => m.t === type),
    // waits for a "ui" message of this type and field values; resolves with its page time
    waitSent: (type, fields = {}, timeout = 2000) => page.waitForFunction(([ty, f]) => {
      const hit = window.__ui.find((e) => e.msg.t === ty && Object.keys(f).every((k) => e.msg[k] === f[k]));
      return hit ? hit.at : false;
    }, [type, fields], { timeout }).then((h) => h.jsonValue()),
    clear: () => page.evaluate(() => { window.__ui.length = 0; }),
    deliver: (m) => page.evaluate((msg) => window.__deliver(msg), m),
    state: () => page.evaluate(() => JSON.parse(JSON.stringify(window.velmora.app.state))),
    stored: () => page.evaluate(() => JSON.parse(localStorage.getItem('velmora-organ-v8'))),
    close: () => context.close(),
  };
  if (handshake && !late) {
    await page.waitForFunction(() => window.__ui.some((e) => e.msg.t === 'ready'));
    await t.deliver(initMessage(init));
    await t.clear();
  }
  return t;
}

// Centre of an element in window pixels.
export async function centre(page, selector) {
  const r = await page.locator(selector).boundingBox();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2, box: r };
}

export function pageHtml() {
  return readFileSync(PAGE_FILE, 'utf8');
}
