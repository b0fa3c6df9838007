import React from 'react';
import { invoke } from './bridge.js';
import { pingText } from './format.js';

const DRAG = 'data-brenvo-drag';
const noDrag = { [DRAG]: 'false' };

export function toggleMaximize(onMaximizeChange) {
  return invoke('window:toggle_maximize').then(
    () => onMaximizeChange && onMaximizeChange(),
    () => {}, // no refresh after a failed toggle
  );
}

export function TitleBar({ onMaximizeChange, pingMs }) {
  const doubleClick = (e) => {
    if (e.target.closest && e.target.closest(`[${DRAG}="false"]`)) return;
    toggleMaximize(onMaximizeChange);
  };
  const command = (name) => () => invoke(name).catch(() => {});
  return (
    <header className="ln-titlebar" {...{ [DRAG]: '' }} onDoubleClick={doubleClick}>
      <div className="ln-titlebar__space" />
      {pingMs !== undefined && pingMs !== null && (
        <span className={`ln-titlebar__ping${pingMs < 0 ? ' is-down' : ''}`} {...noDrag}>
          {pingText(pingMs)}
        </span>
      )}
      <div className="ln-titlebar__buttons" {...noDrag}>
        <button
          type="button"
          className="ln-winbtn"
          title="Свернуть"
          aria-label="Свернуть"
          onClick={command('window:minimize')}
        >
          <span className="ln-winbtn__min" />
        </button>
        <button
          type="button"
          className="ln-winbtn"
          title="Развернуть"
          aria-label="Развернуть"
          onClick={() => toggleMaximize(onMaximizeChange)}
        >
          <span className="ln-winbtn__max" />
        </button>
        <button
          type="button"
          className="ln-winbtn ln-winbtn--close"
          title="Закрыть"
          aria-label="Закрыть"
          onClick={command('window:close')}
        >
          <span className="ln-winbtn__close">✕</span>
        </button>
      </div>
    </header>
  );
}
