// Preset strings: one digit per drawbar slot, 22 in all.

import { PRESET_DEF, SLOTS } from './tables.js';

// The first 22 characters of a stored preset, or null when it is too short to use.
export function presetText(s) {
  if (typeof s !== 'string') return null;
  const chars = Array.from(s);
  if (chars.length < SLOTS) return null;
  return chars.slice(0, SLOTS).join('');
}

// Levels of a preset: below "0" counts 0, "0".."7" as such, anything else 8.
export function presetLevels(s) {
  const text = presetText(s);
  if (text === null) return null;
  return Array.from(text).map((c) => (c < '0' ? 0 : c <= '7' ? c.charCodeAt(0) - 48 : 8));
}

export function presetFromLevels(levels) {
  return levels.slice(0, SLOTS).join('');
}

// The preset button shows ON while the drawbars equal its string digit for digit.
export function presetIsOn(levels, preset) {
  return typeof preset === 'string' && preset.length > 0 && presetFromLevels(levels) === preset;
}

// Ten presets from a stored or received list of at least six: entries that cannot
// be used fall back to the factory preset of their slot. Null for anything else.
export function fillPresets(list) {
  if (!Array.isArray(list) || list.length < 6) return null;
  return PRESET_DEF.map((def, k) => {
    const levels = presetLevels(list[k]);
    return levels ? levels.join('') : def;
  });
}
