// The handbook's settings: behaviour, memory, chat texts, hotkeys (captured
// from a key press while the global hotkeys are paused) and the law texts.
import React, { useEffect, useRef, useState } from 'react';
import { invoke, listen, NO_HOST_TEXT, shownError } from '../shared/bridge.js';
import { socialLinks } from '../shared/config.js';
import { ExternalLink } from '../shared/ExternalLink.jsx';
import { toast, toastOk } from '../shared/toast.js';
import {
  captureRefusal,
  captureText,
  cleanToast,
  HOTKEY_ROWS,
  keyTaken,
  MEMORY_COLOURS,
  nextCheckText,
  resetBindings,
} from './capture.js';
import { ByteCount } from '../shared/FloatField.jsx';
import { defaultPrefs, PREFS_LIMITS } from './prefs.js';
import { boundedChange } from '../shared/utf8.js';

const ACTIVATION_MODES = [
  ['1', '3 нажатия (1 — открывает, 2 — активирует, 3 — закрывает)'],
  ['2', '2 нажатия (1 — открывает, 2 — закрывает)'],
];

const ignore = () => {};
export const MEMORY_POLL_MS = 1000;

function Switch({ label, note, on, onClick }) {
  return (
    <button type="button" className="ln-toggle" aria-pressed={on} onClick={onClick}>
      <span className="ln-toggle__text">
        <span>{label}</span>
        {note && <span className="ln-toggle__note">{note}</span>}
      </span>
      <span className={`ln-toggle__track${on ? ' is-on' : ''}`} />
    </button>
  );
}

// A chat text: edited in place, copied as it is, optionally sent at once.
function TemplateField({ label, member, copyLabel, copied, switchLabel, prefs, set, flip, copy }) {
  const auto = `${member}AutoSend`;
  return (
    <>
      <label className="ln-zak__field">
        <span>{label}</span>
        <textarea
          rows={2}
          value={prefs[member]}
          onChange={(e) => set({ [member]: boundedChange(e, prefs[member], PREFS_LIMITS.textBytes) })}
        />
      </label>
      <ByteCount text={prefs[member]} max={PREFS_LIMITS.textBytes} always />
      <button type="button" className="ln-zak__btn" onClick={() => copy(prefs[member], copied)}>
        {copyLabel}
      </button>
      <Switch
        label={switchLabel}
        note="Отправить без Enter, если открыт GTA 5"
        on={prefs[auto]}
        onClick={() => flip(auto)}
      />
    </>
  );
}

function MemoryCard({ auto }) {
  const [info, setInfo] = useState(null);
  // The last poll's failure text: the core never refuses the call, so the
  // launcher is gone and the numbers shown would be stale.
  const [failed, setFailed] = useState(null);
  const [cleaning, setCleaning] = useState(false);
  useEffect(() => {
    let live = true;
    const poll = () =>
      invoke('dirudoz:memory_info').then(
        (m) => {
          if (!live || !m) return;
          setInfo(m);
          setFailed(null);
        },
        (e) => live && setFailed(shownError(e, NO_HOST_TEXT)),
      );
    poll();
    const id = setInterval(poll, MEMORY_POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [auto]);
  const clean = () => {
    setCleaning(true);
    invoke('dirudoz:memory_clean')
      .then(
        (report) => {
          if (report && report.info) setInfo(report.info);
          toastOk(cleanToast(report));
        },
        () => toast('Не удалось очистить память'),
      )
      .finally(() => setCleaning(false));
  };
  const shown = failed ? null : info;
  return (
    <div className="ln-zak__mem">
      <div className="ln-zak__mem-title">
        Оперативная память{auto && shown ? ` ${nextCheckText(shown.nextCheckMs)}` : ''}
      </div>
      <div className="ln-zak__mem-stat" style={shown ? { color: MEMORY_COLOURS[shown.level] } : undefined}>
        {failed ||
          (shown
            ? `Занято: ${shown.used} МБ / Доступно: ${shown.available} МБ (${shown.usedPercent}%)`
            : 'Загрузка данных…')}
      </div>
      <button type="button" className="ln-zak__btn" disabled={cleaning} onClick={clean}>
        {cleaning ? 'Очищаем…' : 'Очистить память'}
      </button>
    </div>
  );
}

// A long combination may wrap in a narrow window: after a "+", not inside a key.
function KeyText({ text }) {
  return text.split('+').map((part, i) => (
    <React.Fragment key={i}>
      {i > 0 && (
        <>
          +<wbr />
        </>
      )}
      {part}
    </React.Fragment>
  ));
}

// A capture pauses every global hotkey; whatever ends it (a key, Escape, the
// window hidden, the page unloaded) stores the preferences, which registers
// them again.
function useCapture(prefsRef, save) {
  const [member, setMember] = useState(null);
  const memberRef = useRef(null);
  const end = () => {
    memberRef.current = null;
    setMember(null);
  };
  const start = (id) => {
    invoke('dirudoz:capture_pause').catch(ignore);
    memberRef.current = id;
    setMember(id);
  };
  useEffect(() => {
    if (!member) return undefined;
    const restore = () => {
      if (!memberRef.current) return;
      end();
      save(prefsRef.current);
    };
    const key = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') return restore();
      const text = captureText(e);
      if (!text) return;
      const refused = captureRefusal(text);
      if (refused) return toast(refused);
      const p = prefsRef.current;
      if (keyTaken(p.keys, member, text)) return toast('Клавиша уже занята');
      end();
      save({ ...p, keys: { ...p.keys, [member]: { ...p.keys[member], key: text } } });
    };
    const offVisible = listen('dirudoz:visible', (v) => v === false && restore());
    window.addEventListener('keydown', key, true);
    window.addEventListener('pagehide', restore);
    return () => {
      offVisible();
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('pagehide', restore);
    };
  }, [member, prefsRef, save]);
  return { member, start };
}

export function SettingsTab({ prefs, prefsRef, save, updating, onUpdate, copy }) {
  const set = (patch) => save({ ...prefsRef.current, ...patch });
  const flip = (k) => set({ [k]: !prefsRef.current[k] });
  const capture = useCapture(prefsRef, save);
  const discord = socialLinks.find((l) => l.id === 'discord');
  const fieldProps = { prefs, set, flip, copy };
  return (
    <div className="ln-zak__settings">
      <section className="ln-zak__card">
        <h2 className="ln-zak__card-head">Поведение</h2>
        <Switch
          label="Сохранять поиск"
          note="Запрос останется при следующем открытии вкладки"
          on={prefs.saveSearch}
          onClick={() => flip('saveSearch')}
        />
        <Switch
          label="Частые статьи"
          note="Показывать недавно скопированные, пока поиск пустой"
          on={prefs.frequentEnabled}
          onClick={() => flip('frequentEnabled')}
        />
        <label className="ln-zak__field">
          <span>Режим активации окон</span>
          {/* The chosen option is drawn by the page, wrapped where the card is
              narrow; the system's select lies over it, unseen, and opens its
              own list. */}
          <span className="ln-zak__select">
            <span className="ln-zak__select-text" aria-hidden="true">
              {ACTIVATION_MODES.find(([v]) => v === String(prefs.activationMode))?.[1] ?? ACTIVATION_MODES[0][1]}
            </span>
            <select
              value={String(prefs.activationMode)}
              onChange={(e) => set({ activationMode: e.target.value === '2' ? 2 : 1 })}
            >
              {ACTIVATION_MODES.map(([value, text]) => (
                <option key={value} value={value}>
                  {text}
                </option>
              ))}
            </select>
          </span>
        </label>
        <button type="button" className="ln-zak__btn" onClick={() => set({ frequent: { koap: [], uk: [] } })}>
          Очистить частые статьи
        </button>
      </section>
      <section className="ln-zak__card">
        <h2 className="ln-zak__card-head">Память</h2>
        <Switch
          label="Автоочистка каждые 5 минут"
          note="Если занято больше 70%, сжимает рабочий набор процессов"
          on={prefs.autoMemoryClean}
          onClick={() => flip('autoMemoryClean')}
        />
        <MemoryCard auto={prefs.autoMemoryClean} />
      </section>
      <section className="ln-zak__card">
        <h2 className="ln-zak__card-head">Шаблоны в чат</h2>
        <TemplateField
          label="Жетон"
          member="badge"
          copyLabel="Скопировать жетон"
          copied="Жетон скопирован"
          switchLabel="Жетон сразу в чат"
          {...fieldProps}
        />
        <TemplateField
          label="Представление"
          member="presentation"
          copyLabel="Скопировать представление"
          copied="Представление скопировано"
          switchLabel="Представление сразу в чат"
          {...fieldProps}
        />
      </section>
      <section className="ln-zak__card">
        <div className="ln-zak__card-head">
          <h2>Клавиши</h2>
          <span className="ln-toggle__note">Назначить, затем клавиша или связка: F5, Alt+1, Ctrl+F5</span>
          <button
            type="button"
            className="ln-zak__btn"
            onClick={() => save(resetBindings(prefsRef.current, defaultPrefs()))}
          >
            Сбросить
          </button>
        </div>
        <div className="ln-zak__binds">
          {HOTKEY_ROWS.map(({ id, label, switchable }) => {
            const b = prefs.keys[id];
            const off = switchable && !b.enabled;
            const capturing = capture.member === id;
            return (
              <div
                key={id}
                className={`ln-zak__bind${off ? ' is-off' : ''}${capturing ? ' is-cap' : ''}`}
                data-bind={id}
              >
                <span>{label}</span>
                <span className="ln-zak__bind-keys">
                  {switchable && (
                    <button
                      type="button"
                      className="ln-zak__onoff"
                      aria-pressed={b.enabled}
                      onClick={() =>
                        set({ keys: { ...prefsRef.current.keys, [id]: { ...b, enabled: !b.enabled } } })
                      }
                    >
                      {b.enabled ? 'ВКЛ' : 'ВЫКЛ'}
                    </button>
                  )}
                  <code>{capturing ? '…' : <KeyText text={b.key || '—'} />}</code>
                  <button
                    type="button"
                    className="ln-zak__btn"
                    disabled={off || capture.member !== null}
                    onClick={() => capture.start(id)}
                  >
                    Назначить
                  </button>
                </span>
              </div>
            );
          })}
        </div>
      </section>
      <section className="ln-zak__card ln-zak__card--wide">
        <h2 className="ln-zak__card-head">Справочники</h2>
        <p className="ln-toggle__note">КоАП, УК и подсказки с GitHub, без перезапуска</p>
        <div className="ln-zak__card--bar">
          <button type="button" className="ln-zak__btn" disabled={updating} onClick={onUpdate}>
            {updating ? 'Обновляем…' : 'Обновить'}
          </button>
          {discord && <ExternalLink href={discord.href}>Discord</ExternalLink>}
        </div>
      </section>
    </div>
  );
}
