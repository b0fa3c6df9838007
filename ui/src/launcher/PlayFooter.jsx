// Below every screen: the status line and the main button that installs,
// launches or updates.
import React from 'react';
import { RAGE_SITE_RU, SUPPORT_URL } from '../shared/config.js';
import { ExternalLink } from '../shared/ExternalLink.jsx';
import { formatPercent } from '../shared/format.js';
import { COPYRIGHT } from '../shared/Hero.jsx';
import { DownloadIcon, PlayIcon } from '../shared/icons.jsx';
import { footerModel } from './play.js';

export function PlayFooter(props) {
  const { selected, statuses, game, busy, onPlay, onUpdate } = props;
  const m = footerModel({
    status: statuses?.[selected],
    installed: !!game?.rageInstalled,
    busy,
    update: props.update,
    updating: props.updating,
    updateProgress: props.updateProgress,
    updateError: props.updateError,
    setup: props.setup,
    launch: props.launch,
  });
  const click = () => {
    if (m.action === 'update') onUpdate();
    else if (m.action === 'play') onPlay();
  };
  return (
    <footer className="ln-play__foot">
      <span className="ln-play__copy">{COPYRIGHT}</span>
      <div className={`ln-ready${m.track ? ' is-install' : ''}`}>
        <div className="ln-ready__line">
          <span className={`ln-ready__dot${m.dot ? ` ${m.dot}` : ''}`} />
          {m.rageLink ? (
            <ExternalLink className="ln-ready__label ln-link" href={RAGE_SITE_RU}>
              {m.status}
            </ExternalLink>
          ) : (
            <span className="ln-ready__label">{m.status}</span>
          )}
          {m.track && m.note && <span className="ln-ready__note">{m.note}</span>}
        </div>
        {m.track ? (
          <div className="ln-ready__track">
            <div className="ln-progress is-thin">
              <div
                className={`ln-progress__fill${m.indeterminate ? ' is-indeterminate' : ''}`}
                style={{ width: `${m.pct}%` }}
              />
            </div>
            <span className="ln-ready__pct">{formatPercent(m.pct)}</span>
          </div>
        ) : m.note ? (
          <span className="ln-ready__sub">{m.note}</span>
        ) : (
          <ExternalLink className="ln-ready__sub ln-link" href={SUPPORT_URL}>
            Возникли проблемы? Обратитесь на форум
          </ExternalLink>
        )}
      </div>
      <button
        type="button"
        className={`ln-playbtn${m.icon === 'download' ? ' ln-playbtn--install' : ''}${m.busyClass ? ' is-busy' : ''}`}
        disabled={!m.enabled}
        onClick={click}
      >
        {m.icon === 'play' ? <PlayIcon size={22} /> : <DownloadIcon size={22} />}
        <span>{m.label}</span>
      </button>
    </footer>
  );
}
