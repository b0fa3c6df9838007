// Form fields whose label sits inside the field and moves above it once
// there is something to show.
import React, { useEffect, useId, useRef, useState } from 'react';
import { boundedChange, utf8Bytes } from './utf8.js';

// The count of a bounded text, shown once it nears its bound.
// Inside a field's label it stays out of the field's name.
export function ByteCount({ text, max, always = false, inLabel = false, count = utf8Bytes }) {
  const n = count(text || '');
  if (!always && n * 4 < max * 3) return null;
  return (
    <span className={`ln-count${n >= max ? ' is-full' : ''}`} aria-hidden={inLabel || undefined}>
      {n} / {max} байт
    </span>
  );
}

// maxBytes: the text is held to that many UTF-8 bytes as it is typed: what
// would pass the bound is refused where it is typed, the text kept.
// countBytes: how the bound counts the text, when not as it is typed.
export function FloatInput({
  label,
  value,
  onChange,
  inputRef,
  autoFocus,
  onKeyDown,
  onBlur,
  suffix,
  maxBytes,
  countBytes = utf8Bytes,
  ...rest
}) {
  const [focused, setFocused] = useState(false);
  const up = focused || (value != null && value !== '');
  const id = useId();
  return (
    <label className={`ln-float${up ? ' is-up' : ''}${suffix ? ' has-suffix' : ''}`} htmlFor={id}>
      <span className="ln-float__label">{label}</span>
      <input
        id={id}
        ref={inputRef}
        autoFocus={autoFocus}
        value={value}
        onChange={(e) => onChange(maxBytes ? boundedChange(e, value, maxBytes, countBytes) : e.target.value)}
        onFocus={() => setFocused(true)}
        onBlur={(e) => {
          setFocused(false);
          if (onBlur) onBlur(e);
        }}
        onKeyDown={onKeyDown}
        {...rest}
      />
      {suffix && <span className="ln-float__suffix">{suffix}</span>}
      {maxBytes && <ByteCount text={value} max={maxBytes} count={countBytes} inLabel />}
    </label>
  );
}

export function FloatSelect({ label, value, onChange, options = [] }) {
  const [open, setOpen] = useState(false);
  const root = useRef(null);
  const labelId = useId();
  const chosen = options.find((o) => o.value === value);

  // Watchers only while open: a closed select costs nothing.
  useEffect(() => {
    if (!open) return undefined;
    const press = (e) => {
      if (root.current && !root.current.contains(e.target)) setOpen(false);
    };
    const key = (e) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener('pointerdown', press, true);
    document.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('pointerdown', press, true);
      document.removeEventListener('keydown', key, true);
    };
  }, [open]);

  return (
    <div
      ref={root}
      className={`ln-float ln-float--select${chosen || open ? ' is-up' : ''}${open ? ' is-open' : ''}`}
    >
      <span className="ln-float__label" id={labelId}>
        {label}
      </span>
      <button
        type="button"
        className="ln-float__value"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-labelledby={labelId}
        onClick={() => setOpen((o) => !o)}
      >
        <span>{chosen ? chosen.label : ''}</span>
        <span className="ln-float__chev" aria-hidden="true" />
      </button>
      {open && (
        <div className="ln-float__menu" role="listbox" aria-labelledby={labelId}>
          <div className="ln-float__list">
            {options.map((o) => (
              <button
                type="button"
                role="option"
                aria-selected={o.value === value}
                key={String(o.value)}
                className={`ln-float__opt${o.value === value ? ' is-on' : ''}`}
                onClick={() => {
                  onChange(o.value);
                  setOpen(false);
                }}
              >
                {o.label}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

export function FloatField({ as, ...props }) {
  return as === 'select' ? <FloatSelect {...props} /> : <FloatInput {...props} />;
}
