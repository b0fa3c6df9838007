// Folders, the two switches, the client's logs and the maintenance actions.
import React, { startTransition, useCallback, useEffect, useRef, useState } from 'react';
import { invoke, shownError } from '../shared/bridge.js';
import { formatBytes } from '../shared/format.js';
import { PlaqueCorners } from '../shared/PlaqueCorners.jsx';
import { toast, toastOk } from '../shared/toast.js';
import { LogConsole, Stat } from './LogConsole.jsx';
import { EMPTY_SUMMARY, errorsWord, logsNote, warningsWord } from './logs.js';

const TOGGLES = [
  ['autoLogin', 'Входить автоматически', 'Сразу подключаться к последнему серверу'],
  ['minimizeOnPlay', 'Сворачивать при запуске игры', 'Лаунчер уйдёт в трей'],
];

export function SettingsScreen({
  game,
  settings,
  cacheSize,
  verifying,
  version,
  onPick,
  onToggle,
  onVerify,
  onClearCache,
}) {
  const rage = game?.rage || null;
  const [summary, setSummary] = useState(null);
  const [open, setOpen] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [reporting, setReporting] = useState(false);
  const busy = useRef({ exporting: false, reporting: false });

  useEffect(() => {
    let live = true; // dropped when rage changes again or the screen is left
    setSummary(null);
    if (!rage) return undefined;
    invoke('logs:summary').then(
      (s) => live && setSummary(s && typeof s === 'object' ? s : EMPTY_SUMMARY),
      () => live && setSummary(EMPTY_SUMMARY),
    );
    return () => {
      live = false;
    };
  }, [rage]);

  const files = Array.isArray(summary?.files) ? summary.files : [];
  const usable = !!rage && files.length > 0;

  const onExport = useCallback(async () => {
    if (busy.current.exporting) return;
    busy.current.exporting = true;
    setExporting(true);
    try {
      const path = await invoke('logs:export');
      if (path != null && path !== '') toastOk('Архив логов сохранён');
    } catch (e) {
      toast(shownError(e, 'Не удалось собрать архив логов'));
    } finally {
      busy.current.exporting = false;
      setExporting(false);
    }
  }, []);

  const onReport = async () => {
    if (busy.current.reporting) return;
    busy.current.reporting = true;
    setReporting(true);
    try {
      await invoke('logs:report');
      toastOk('Логи отправлены разработчикам');
    } catch (e) {
      toast(shownError(e, 'Не удалось отправить логи'));
    } finally {
      busy.current.reporting = false;
      setReporting(false);
    }
  };
  const close = useCallback(() => setOpen(false), []);

  const pathRow = (kind, label, value) => (
    <div className="ln-path" key={kind}>
      <span className="ln-path__label">{label}</span>
      <span className="ln-path__value">{value || 'не указана'}</span>
      <span className={`ln-path__badge${value ? ' is-up' : ''}`}>{value ? 'Найдено' : 'Не найдено'}</span>
      <button type="button" className="ln-btn" onClick={() => onPick(kind)}>
        Изменить
      </button>
    </div>
  );

  return (
    <section
      className={`ln-place ln-place--settings ln-settings${open && usable ? ' is-covered' : ''}`}
      data-screen="settings"
    >
      <p className="ln-settings__kicker">Brenvo - Лаунчер {version || '—'}</p>
      <h2 className="ln-place__title">Настройки</h2>
      <div className="ln-settings__cards">
        <div className="ln-plaque ln-settings__card">
          <PlaqueCorners />
          <h3>Пути</h3>
          {pathRow('gta', 'Папка GTA V', game?.gta)}
          {pathRow('rage', 'Папка RAGE Multiplayer', rage)}
        </div>
        <div className="ln-plaque ln-settings__card">
          <PlaqueCorners />
          <h3>Поведение</h3>
          {TOGGLES.map(([key, label, note]) => (
            <button type="button" key={key} className="ln-toggle" onClick={() => onToggle(key)}>
              <span className="ln-toggle__text">
                <span className="ln-toggle__label">{label}</span>
                <span className="ln-toggle__note">{note}</span>
              </span>
              <span className={`ln-toggle__track${settings?.[key] ? ' is-on' : ''}`} />
            </button>
          ))}
        </div>
        <div className="ln-plaque ln-settings__card">
          <PlaqueCorners />
          <h3>Логи</h3>
          <p className="ln-settings__label">Журналы RAGE Multiplayer</p>
          <p className="ln-settings__note">{logsNote(rage, summary)}</p>
          {rage && summary && (
            <div className="ln-logs-stats">
              <Stat kind="err" count={summary.errors ?? 0} word={errorsWord} />
              <Stat kind="warn" count={summary.warnings ?? 0} word={warningsWord} />
            </div>
          )}
          <div className="ln-settings__actions">
            <button
              type="button"
              className="ln-btn"
              disabled={!usable}
              // Drawn between frames, not inside the click.
              onClick={() => startTransition(() => setOpen(true))}
            >
              Открыть
            </button>
            <button type="button" className="ln-btn" disabled={!usable || exporting} onClick={onExport}>
              {exporting ? 'Собираем…' : 'Скачать все'}
            </button>
            <button type="button" className="ln-btn" disabled={!usable || reporting} onClick={onReport}>
              {reporting ? 'Отправляем…' : 'Сообщить разработчикам'}
            </button>
          </div>
        </div>
        <div className="ln-plaque ln-settings__card">
          <PlaqueCorners />
          <h3>Обслуживание</h3>
          <div className="ln-settings__actions">
            <button type="button" className="ln-btn" disabled={verifying} onClick={onVerify}>
              {verifying ? 'Проверяем…' : 'Проверить файлы игры'}
            </button>
            <button type="button" className="ln-btn" onClick={onClearCache}>
              Очистить кэш · {formatBytes(cacheSize)}
            </button>
          </div>
        </div>
      </div>
      {open && usable && (
        <LogConsole files={files} exporting={exporting} onClose={close} onExport={onExport} />
      )}
    </section>
  );
}
