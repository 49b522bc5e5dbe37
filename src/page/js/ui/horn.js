// The rotor horn in its window: it glides to the rotor's speed and blurs when fast.

import { HORN_BLUR_SPEED, hornStep, hornTarget } from '../model/rules.js';
import { byId } from './dom.js';

const SVG = 'http://www.w3.org/2000/svg';
const CX = 169;
const CY = 31;
const LEN = 120; // centre to bell mouth
const COPIES = 4; // the horn and three trailing copies
const FRAME_MS = 33;
const STILL_MS = 90;

function svg(tag, attrs) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

// One horn of the pair, seen from the front while it turns at angle a (0 = facing the player).
function makeHorn() {
  const node = svg('g', {});
  const body = svg('path', { fill: 'url(#hn-bell)', stroke: '#2a2115', 'stroke-width': '0.6' });
  const mouth = svg('ellipse', { stroke: '#c9b48a', 'stroke-width': '1', cy: String(CY), ry: '17' });
  node.append(body, mouth);
  const set = (a) => {
    const s = Math.sin(a);
    const c = Math.cos(a);
    const tip = (CX + LEN * s).toFixed(1);
    const neck = (CX + 10 * s).toFixed(1);
    const flare = (CX + LEN * 0.72 * s).toFixed(1);
    body.setAttribute('d', `M${neck} ${CY - 3} L${flare} ${CY - 6} Q${tip} ${CY - 8} ${tip} ${CY - 17}`
      + ` L${tip} ${CY + 17} Q${tip} ${CY + 8} ${flare} ${CY + 6} L${neck} ${CY + 3} Z`);
    mouth.setAttribute('cx', tip);
    mouth.setAttribute('rx', (2 + 12 * Math.abs(c)).toFixed(1));
    mouth.setAttribute('fill', c > 0 ? '#0b0806' : '#7d6a4b');
  };
  return { node, set };
}

export function initHorn(app) {
  const rotor = byId('hornRotor');
  const copies = [];
  for (let i = 0; i < COPIES; i++) {
    const g = svg('g', { opacity: i === 0 ? '1' : '0.22' });
    const hub = svg('rect', { x: CX - 9, y: CY - 8, width: 18, height: 16, rx: 3, fill: '#3d342b', stroke: '#15110d' });
    const a = makeHorn();
    const b = makeHorn();
    g.append(b.node, hub, a.node);
    rotor.prepend(g);
    copies.push({ g, hub, a, b, aNear: true });
  }

  let horn = { speed: 0.6, angle: 0.6 };
  let last = 0;
  function draw() {
    const blur = horn.speed > HORN_BLUR_SPEED;
    copies.forEach((copy, i) => {
      copy.g.setAttribute('display', i === 0 || blur ? 'inline' : 'none');
      if (i > 0 && !blur) return;
      const angle = horn.angle - i * horn.speed * 0.045;
      copy.a.set(angle);
      copy.b.set(angle + Math.PI);
      // the horn nearer the player is drawn over the hub and the other horn
      const aNear = Math.cos(angle) >= 0;
      if (aNear !== copy.aNear) {
        copy.aNear = aNear;
        const [far, near] = aNear ? [copy.b, copy.a] : [copy.a, copy.b];
        copy.g.append(far.node, copy.hub, near.node);
      }
    });
  }
  // The picture is redrawn about 30 times a second (slower while the rotor stands),
  // which keeps the page light on the processor; the speed model advances by the
  // real time between drawings.
  function frame(t) {
    const dt = last ? (t - last) / 1000 : 0;
    last = t;
    const s = app.state;
    horn = hornStep(horn, hornTarget(s.rotary, s.lesSlow, s.lesFast), s.rotary === 'fast', dt);
    draw();
    const wait = horn.speed < 0.2 && s.rotary === 'stop' ? STILL_MS : FRAME_MS;
    setTimeout(() => requestAnimationFrame(frame), wait);
  }
  draw();
  requestAnimationFrame(frame);
  app.horn = () => horn;
}
