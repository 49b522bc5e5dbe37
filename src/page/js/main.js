// Builds the page from its stored state, then connects it to the plug-in.

import { createApp } from './ui/app.js';
import { initScale } from './ui/scale.js';
import { initToolbar } from './ui/toolbar.js';
import { initDrawbars } from './ui/drawbars.js';
import { initKnobs } from './ui/knobs.js';
import { initSwitches } from './ui/switches.js';
import { initPresets } from './ui/presets.js';
import { initHorn } from './ui/horn.js';
import { initKeyboard } from './ui/keyboard.js';
import { initComputerKeys } from './ui/keys.js';
import { initSettings } from './ui/settings.js';
import { initChart } from './ui/chart.js';
import { initLearn } from './ui/learn.js';
import { startBridge } from './ui/bridge.js';

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const app = createApp(storage());
initScale(app);
initToolbar(app);
initDrawbars(app);
initKnobs(app);
initSwitches(app);
initPresets(app);
initHorn(app);
initKeyboard(app);
initComputerKeys(app);
initSettings(app);
initChart(app);
initLearn(app);
const bridge = startBridge(app, window);

// for the settings and learn code, and for tests
window.velmora = { app, bridge };
