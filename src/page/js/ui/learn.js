// MIDI learn on the page: right-click on a drawbar arms, cancels or clears; the
// messages the engine forwards while learning decide the mapping; "Clear MIDI
// mappings" forgets them all. The decisions are the learn model's; this carries
// out what it asks for, in its order. The orange outline always shows the armed
// drawbar: while the page learns, the engine acts on no controller at all, so a
// drawbar that stays armed after a right-click elsewhere keeps its outline.

import { clearMappings, drawbarContext, midiInput } from '../model/learn.js';

export function initLearn(app) {
  app.learnSys = null;

  function run(out) {
    if (out.flash) app.emit('midi');
    if (out.save) app.save();
    app.emit('learn');
    app.emit('mappings');
    if (out.status) app.status(out.status);
    for (const [slot, level] of out.levels || []) app.setLevel(slot, level);
  }

  app.onDrawbarContext = (i) => run(drawbarContext(app, i));
  app.midiIn = (bytes, source) => run(midiInput(app, bytes, source));
  app.clearMappings = () => run(clearMappings(app));
}
