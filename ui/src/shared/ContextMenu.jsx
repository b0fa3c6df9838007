import React, { useEffect, useState } from 'react';
import { focusedTextField, insertText, selectedText } from './focus.js';
import { pingText } from './format.js';

export const MENU_ROOM = 220;

export function menuPosition(x, y, width, height) {
  return { left: Math.min(x, width - MENU_ROOM), top: Math.min(y, height - MENU_ROOM) };
}

function buildItems({ onReload, onCheckUpdate, onPingToggle, pingOn, pingMs }) {
  const items = [{ label: 'Обновить страницу', run: onReload }];
  if (onPingToggle) {
    const hint = pingOn ? (pingMs == null ? 'вкл' : pingText(pingMs)) : undefined;
    items.push({ label: 'Проверять ping', hint, on: !!pingOn, run: onPingToggle });
  }
  items.push({ label: 'Проверить обновление', run: onCheckUpdate });
  const text = selectedText();
  if (text)
    items.push({
      label: 'Копировать',
      run: () => navigator.clipboard?.writeText(text).catch(() => {}),
    });
  const field = focusedTextField();
  if (field)
    items.push({
      label: 'Вставить',
      run: () =>
        navigator.clipboard
          ?.readText()
          .then((t) => insertText(field, t))
          .catch(() => {}),
    });
  return items;
}

export function ContextMenu(props) {
  const [menu, setMenu] = useState(null);
  const latest = React.useRef(props);
  latest.current = props;

  useEffect(() => {
    const open = (e) => {
      e.preventDefault();
      setMenu({
        ...menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight),
        items: buildItems(latest.current),
      });
    };
    const close = () => setMenu(null);
    window.addEventListener('contextmenu', open);
    window.addEventListener('click', close);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('contextmenu', open);
      window.removeEventListener('click', close);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    };
  }, []);

  if (!menu) return null;
  return (
    <div className="ln-ctx" role="menu" style={{ left: menu.left, top: menu.top }}>
      {menu.items.map((it) => (
        <button
          type="button"
          key={it.label}
          role="menuitem"
          className={`ln-ctx__item${it.on ? ' is-on' : ''}`}
          // Keeps the field's focus and selection for paste and copy.
          onMouseDown={(e) => e.preventDefault()}
          onClick={(e) => {
            e.stopPropagation();
            setMenu(null);
            if (it.run) it.run();
          }}
        >
          <span>{it.label}</span>
          {it.hint && <span className="ln-ctx__hint">{it.hint}</span>}
        </button>
      ))}
    </div>
  );
}
