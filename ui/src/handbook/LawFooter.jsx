// The code tabs' footer (prepared texts, the detention timer's menu) and the
// timer's readout in the title bar.
import React, { useEffect, useState } from 'react';
import { TimerIcon } from '../shared/icons.jsx';
import { TIMER_PRESETS, timerBar, timerMinutes, timerReadout } from './summary.js';

export const TIMER_TICK_MS = 250;

// The detention timer: runs on every tab, gone with a reload.
export function useDetentionTimer(onExpired) {
  const [timer, setTimer] = useState(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!timer) return undefined;
    const tick = () => {
      const t = Date.now();
      setNow(t);
      if (t >= timer.end) {
        setTimer(null);
        onExpired();
      }
    };
    const id = setInterval(tick, TIMER_TICK_MS);
    return () => clearInterval(id);
  }, [timer, onExpired]);
  const start = (m) => {
    const minutes = timerMinutes(m);
    const t = Date.now();
    setNow(t);
    setTimer({ end: t + minutes * 60000, total: minutes * 60000 });
    return minutes;
  };
  const remaining = timer ? Math.max(0, timer.end - now) : 0;
  return { timer, remaining, start, stop: () => setTimer(null) };
}

export function TimerReadout({ remaining, total, onStop }) {
  return (
    <div className="ln-zak__timer" data-brenvo-drag="false">
      <span className="ln-zak__timer-time">{timerReadout(remaining)}</span>
      <span className="ln-zak__timer-bar">
        <span style={{ width: `${timerBar(remaining, total)}%` }} />
      </span>
      <button type="button" className="ln-zak__btn" onClick={onStop}>
        Сброс
      </button>
    </div>
  );
}

export function LawFooter({ summary, onReason, onFine, onLawyer, menu, onMenu, running, onStart, onCancel }) {
  const [custom, setCustom] = useState('');
  const startWith = (m) => {
    onStart(m);
    setCustom('');
  };
  return (
    <div className="ln-hero__actions">
      <button type="button" className="ln-ghost ln-ghost--compact" disabled={!summary} onClick={onReason}>
        Причина
      </button>
      <button
        type="button"
        className="ln-ghost ln-ghost--compact"
        disabled={!summary || summary.fineCount === 0}
        onClick={onFine}
      >
        Штраф
      </button>
      <button type="button" className="ln-ghost ln-ghost--compact" onClick={onLawyer}>
        Адвокат
      </button>
      <div className="ln-zak__timer-wrap">
        <button type="button" className="ln-ghost ln-ghost--compact" aria-expanded={menu} onClick={onMenu}>
          <TimerIcon size={14} /> Таймер
        </button>
        {menu && (
          <div className="ln-zak__menu" role="menu">
            {running ? (
              <button type="button" className="ln-zak__btn" onClick={onCancel}>
                Отменить таймер
              </button>
            ) : (
              <>
                {TIMER_PRESETS.map((m) => (
                  <button type="button" key={m} className="ln-zak__btn" onClick={() => startWith(m)}>
                    {m} мин
                  </button>
                ))}
                <input
                  className="ln-zak__foot-field"
                  placeholder="мин"
                  inputMode="numeric"
                  value={custom}
                  onChange={(e) => setCustom(e.target.value.replace(/\D/g, ''))}
                  onKeyDown={(e) => {
                    if (e.key !== 'Enter') return;
                    e.preventDefault();
                    e.stopPropagation();
                    startWith(custom);
                  }}
                />
                <button type="button" className="ln-zak__btn" onClick={() => startWith(custom)}>
                  OK
                </button>
              </>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
