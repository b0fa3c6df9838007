import React, { useEffect, useRef, useState } from 'react';
import { addToast, subscribeToasts, TOAST_MS } from './toast.js';

export function ToastHost() {
  const [list, setList] = useState([]);
  const listRef = useRef(list);
  const timers = useRef(new Map());
  const removeRef = useRef(() => {});

  useEffect(() => {
    const all = timers.current;
    const stop = (id) => {
      clearTimeout(all.get(id));
      all.delete(id);
    };
    const remove = (id) => {
      stop(id);
      listRef.current = listRef.current.filter((t) => t.id !== id);
      setList(listRef.current);
    };
    const off = subscribeToasts((t) => {
      const { list: next, stopped } = addToast(listRef.current, t);
      stopped.forEach(stop);
      listRef.current = next;
      setList(next);
      const shown = next[0];
      if (!shown.hold)
        all.set(
          shown.id,
          setTimeout(() => remove(shown.id), TOAST_MS),
        );
    });
    removeRef.current = remove;
    return () => {
      off();
      all.forEach((h) => clearTimeout(h));
      all.clear();
    };
  }, []);

  if (!list.length) return null;
  return (
    <div className="ln-alerts" role="status" aria-live="polite">
      {list.map((t, i) => (
        <button
          type="button"
          key={t.id}
          className={`ln-alert is-${t.kind === 'ok' ? 'ok' : 'err'}`}
          style={{ zIndex: list.length - i }}
          onClick={() => removeRef.current(t.id)}
        >
          {t.text}
        </button>
      ))}
    </div>
  );
}
