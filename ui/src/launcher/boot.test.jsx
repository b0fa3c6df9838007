import React from 'react';
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { BootLine, bootPercent } from './BootGate.jsx';

// Frames driven by hand: each step() runs the pending frame at time t.
function fakeFrames() {
  let pending = new Map();
  let next = 1;
  let now = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  vi.stubGlobal('requestAnimationFrame', (cb) => {
    pending.set(next, cb);
    return next++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id) => pending.delete(id));
  return {
    step(t) {
      now = t;
      const run = pending;
      pending = new Map();
      act(() => run.forEach((cb) => cb(t)));
    },
    waiting: () => pending.size,
  };
}

const pct = () => Number(document.querySelector('.ln-boot__pct').dataset.pct);

describe('boot line', () => {
  let frames;
  beforeEach(() => (frames = fakeFrames()));
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  test.each([
    [0, 0],
    [1600, 50],
    [3199, 99],
    [3200, 99],
    [60000, 99],
  ])('after %s ms it shows %s', (t, shown) => expect(bootPercent(t)).toBe(shown));

  test('ready from the start: done at the 3,200 ms frame, never before', () => {
    const onDone = vi.fn();
    render(<BootLine ready onDone={onDone} />);
    for (const t of [16, 1000, 3000, 3199]) {
      frames.step(t);
      expect(onDone).not.toHaveBeenCalled();
    }
    expect(pct()).toBeLessThanOrEqual(99);
    frames.step(3200);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(frames.waiting()).toBe(0);
    expect(document.querySelector('.ln-boot__pct').textContent).toBe('99%');
  });

  test('ready late: the line rests at 99, then done on the next frame', () => {
    const onDone = vi.fn();
    const { rerender } = render(<BootLine ready={false} onDone={onDone} />);
    for (const t of [100, 3200, 5000, 9999]) frames.step(t);
    expect(pct()).toBe(99);
    expect(onDone).not.toHaveBeenCalled();
    rerender(<BootLine ready onDone={onDone} />);
    frames.step(10016);
    frames.step(10032);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  test('a removed line asks for no more frames', () => {
    const { unmount } = render(<BootLine ready={false} onDone={() => {}} />);
    frames.step(100);
    unmount();
    expect(frames.waiting()).toBe(0);
  });
});
