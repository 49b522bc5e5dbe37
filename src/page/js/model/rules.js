// The rules by which gestures become values: knob steps and drags, the drawbar
// drag, the key click drag, the rotor lever, the horn's speed, page fitting and
// the computer keyboard. No DOM here.

export function clamp(x, lo, hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

// A number from outside, or null when it is none.
export function finite(x) {
  if (x === null || x === undefined || typeof x === 'object') return null;
  const n = Number(x);
  return Number.isFinite(n) ? n : null;
}

// Rounds to the step, clamps to the range and keeps three decimals; null for no number.
export function stepValue(spec, x) {
  const n = finite(x);
  if (n === null) return null;
  const stepped = clamp(Math.round(n / spec.step) * spec.step, spec.min, spec.max);
  return Number(stepped.toFixed(3));
}

// A knob follows the pointer: 160 px of travel cover the whole range.
export function knobDragValue(spec, pressValue, pressY, y) {
  return stepValue(spec, pressValue + (pressY - y) / 160 * (spec.max - spec.min));
}

// One wheel notch or arrow key moves a knob by 2 % of its range, at least one step.
export function knobNudge(spec, value, notches) {
  const unit = Math.max(spec.step, Math.round((spec.max - spec.min) * 0.02 / spec.step) * spec.step);
  return stepValue(spec, value + notches * unit);
}

// Knob angle in degrees: -135 at the minimum, +135 at the maximum.
export function knobAngle(spec, value) {
  return -135 + 270 * (clamp(value, spec.min, spec.max) - spec.min) / (spec.max - spec.min);
}

const MINUS = '−';

function signed(text, v) {
  return v > 0 ? '+' + text : v < 0 ? MINUS + text.replace('-', '') : text;
}

export function readout(spec, v) {
  switch (spec.fmt) {
    case 'pct': return Math.round(v * 100) + '%';
    case 'signed': return signed(String(Math.round(v)), v);
    case 'sec': return v.toFixed(1) + ' s';
    case 'hz': return v.toFixed(1) + ' Hz';
    case 'cent': return Math.round(v * 1.3) + ' cent';
    case 'db': return signed(Math.abs(v).toFixed(1), v) + ' dB';
    default: return String(v);
  }
}

// Release time in whole milliseconds.
export function releaseText(seconds) {
  return Math.round(seconds * 1000) + ' ms';
}

// A rotor speed: rpm and turns per second.
export function rpmText(rpm) {
  return Math.round(rpm) + ' rpm · ' + (rpm / 60).toFixed(2) + ' Hz';
}

// The drawbar's cap centre follows the pointer: 22 page px per level, the cap 70 px high.
export function drawbarLevelAt(pointerY, top, scale) {
  return clamp(Math.round(((pointerY - top) / scale - 35) / 22), 0, 8);
}

// Dragging the key click switch: 150 px cover the whole level.
export function clickDragLevel(pressLevel, pressY, y) {
  return clamp(Math.round((pressLevel + (pressY - y) / 150) * 100) / 100, 0, 1);
}

// The rotor lever plate is cut in three: slow, stop, fast.
export function leverPick(f) {
  return f < 0.36 ? 'slow' : f < 0.64 ? 'stop' : 'fast';
}
export const LEVER_X = Object.freeze({ slow: 40, stop: 79, fast: 118 });

// Horn speed in turns per second for the rotor setting.
export function hornTarget(rotary, lesSlow, lesFast) {
  if (rotary === 'fast') return clamp(lesFast, 180, 540) / 60;
  if (rotary === 'slow') return clamp(lesSlow, 12, 120) / 60;
  return 0.05;
}

// One display frame of the horn: the speed glides towards its target
// (0.2 s towards fast, 1/3 s otherwise), the angle turns with it.
export function hornStep(horn, target, towardsFast, dtSeconds) {
  const dt = clamp(dtSeconds, 0, 0.1);
  const tau = towardsFast ? 0.2 : 1 / 3;
  const speed = horn.speed + (target - horn.speed) * (1 - Math.exp(-dt / tau));
  const angle = (horn.angle + 2 * Math.PI * speed * dt) % (2 * Math.PI);
  return { speed, angle };
}
export const HORN_BLUR_SPEED = 1.5;

// Page scale in fit mode.
export function fitScale(width, height, contentHeight) {
  return Math.max(0.3, Math.min(1.5, (width - 16) / 1000, (height - 16) / contentHeight));
}

// A fixed page zoom: 0.5 to 1.5 in steps of 0.05.
export function zoomValue(z) {
  const n = finite(z);
  if (n === null) return null;
  return Number(clamp(Math.round(n / 0.05) * 0.05, 0.5, 1.5).toFixed(2));
}

const NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

// "yamaha" names MIDI 60 C3, "std" names it C4.
export function noteName(n, conv) {
  const octave = Math.floor(n / 12) - (conv === 'std' ? 1 : 2);
  return NAMES[((n % 12) + 12) % 12] + octave;
}

// Computer keys and the semitone above the base note each one plays.
export const KEY_SEMITONES = Object.freeze({
  KeyA: 0, KeyW: 1, KeyS: 2, KeyE: 3, KeyD: 4, KeyF: 5, KeyT: 6, KeyG: 7,
  KeyY: 8, KeyH: 9, KeyU: 10, KeyJ: 11, KeyK: 12, KeyO: 13, KeyL: 14,
});

export function computerKeyNote(semitone, octaveOffset) {
  return 60 + 12 * octaveOffset + semitone;
}

export function shiftOctave(offset, by) {
  return clamp(offset + by, -2, 2);
}
