import React, { useEffect, useRef, useState } from 'react';
import { COPYRIGHT, Hero } from '../shared/Hero.jsx';
import { TitleBar } from '../shared/TitleBar.jsx';

export const BOOT_MS = 3200;
export const TRACE =
  'M0 18 H28 L34 18 L38 6 L43 30 L48 18 H72 L76 14 L80 18 H108 L114 18 L118 6 L123 30 L128 18 H152 L156 14 L160 18 H188 L194 18 L198 6 L203 30 L208 18 H240';

// Never 100: the line rests at 99 until the start-up calls are done.
export function bootPercent(elapsed) {
  const fraction = Math.min(1, Math.max(0, elapsed) / BOOT_MS);
  return Math.min(99, Math.round(fraction * 99));
}

export function BootLine({ ready, onDone }) {
  const [pct, setPct] = useState(0);
  const readyRef = useRef(ready);
  readyRef.current = ready;
  const doneRef = useRef(onDone);
  doneRef.current = onDone;
  const start = useRef(null);
  if (start.current === null) start.current = performance.now();

  useEffect(() => {
    let frame = 0;
    let called = false;
    const tick = (now) => {
      const elapsed = (typeof now === 'number' ? now : performance.now()) - start.current;
      setPct(bootPercent(elapsed));
      if (elapsed >= BOOT_MS && readyRef.current) {
        if (!called) {
          called = true;
          doneRef.current && doneRef.current();
        }
        return;
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);

  return (
    <div className="ln-boot__load">
      <svg className="ln-boot__tiskel" viewBox="0 0 240 36" preserveAspectRatio="none" aria-hidden="true">
        <path className="ln-boot__tiskel-track" d={TRACE} />
        <path
          className="ln-boot__tiskel-glow"
          d={TRACE}
          pathLength={100}
          strokeDasharray={100}
          strokeDashoffset={100 - pct}
        />
        <path
          className="ln-boot__tiskel-line"
          d={TRACE}
          pathLength={100}
          strokeDasharray={100}
          strokeDashoffset={100 - pct}
        />
      </svg>
      <span className="ln-boot__pct" data-pct={pct}>
        {pct}%
      </span>
    </div>
  );
}

export function BootGate({ ready, onDone, onMaximizeChange }) {
  return (
    <div className="ln-gate">
      <TitleBar onMaximizeChange={onMaximizeChange} />
      <div className="ln-gate__body ln-gate__body--splash">
        <Hero className="ln-gate__hero" />
      </div>
      <footer className="ln-play__foot">
        <span className="ln-play__copy">{COPYRIGHT}</span>
        <BootLine ready={ready} onDone={onDone} />
      </footer>
    </div>
  );
}
