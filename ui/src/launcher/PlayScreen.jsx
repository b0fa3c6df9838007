// The default screen: the hero with the server plaque (or the server list)
// and the news column.
import React, { useEffect, useRef, useState } from 'react';
import { servers } from '../shared/config.js';
import { ExternalLink } from '../shared/ExternalLink.jsx';
import { formatPing, pluralRu } from '../shared/format.js';
import { Hero } from '../shared/Hero.jsx';
import { BrandIcon, PlayIcon, RefreshIcon, UsersIcon } from '../shared/icons.jsx';
import { PlaqueCorners } from '../shared/PlaqueCorners.jsx';
import { isWebUrl } from './news.js';
import { pingClass, plaqueModel, serverLoad } from './play.js';

const timeRu = (d) => d.toLocaleTimeString('ru-RU');

export function ServerPlaque({ id, status, statusReady, onRefreshStatus }) {
  const [refreshing, setRefreshing] = useState(false);
  const [at, setAt] = useState(null);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const ready = statusReady && !!status;
  const pending = !ready || refreshing;
  const { up, online, max, pctText, barWidth } = plaqueModel(status, id);
  const ping = status?.ping;

  const refresh = async () => {
    setRefreshing(true);
    try {
      await onRefreshStatus();
      if (live.current) setAt(new Date());
    } catch {
      /* a failed poll stores no time */
    } finally {
      if (live.current) setRefreshing(false);
    }
  };

  return (
    <div className="ln-plaque">
      <PlaqueCorners />
      <div className="ln-plaque__head">
        <span className="ln-plaque__name">Brenvo #1</span>
        <span className={`ln-plaque__badge${up ? ' is-up' : ''}`}>{up ? 'Онлайн' : 'Оффлайн'}</span>
        <span className="ln-plaque__right">
          {at && <span className="ln-plaque__at">обновлено {timeRu(at)}</span>}
          <button
            type="button"
            className={`ln-plaque__refresh${refreshing ? ' is-busy' : ''}`}
            aria-label="Обновить статус"
            onClick={refresh}
          >
            <RefreshIcon />
          </button>
        </span>
      </div>
      <div className="ln-plaque__meta">
        <span>Roleplay · RAGE MP 1.1</span>
        <span className="ln-plaque__sep">·</span>
        {pending ? (
          <span className="ln-plaque__ping is-load" aria-label="Проверяем пинг" />
        ) : (
          <span className={`ln-plaque__ping ${pingClass(ping, up)}`}>
            {up && ping != null ? `${ping} ping` : 'нет ответа'}
          </span>
        )}
      </div>
      <div className="ln-plaque__count">
        <span className="ln-plaque__online">{online}</span>
        <span className="ln-plaque__of">
          <span>
            <UsersIcon /> игроков онлайн
          </span>
          <span>из {max} слотов</span>
        </span>
        <span className="ln-plaque__pct">{pctText}</span>
      </div>
      <div className="ln-plaque__bar">
        <span className="ln-plaque__fill" style={{ width: barWidth }} />
      </div>
    </div>
  );
}

function ServerList({ statuses, selected, onSelect }) {
  const total = servers.reduce((n, s) => n + (Number(statuses[s.id]?.online) || 0), 0);
  return (
    <div className="ln-servers">
      <div className="ln-servers__head">
        <h3>Серверы</h3>
        <span className="ln-servers__total">
          <span className="ln-servers__dot" />
          <b>{total}</b> {pluralRu(total, 'игрок', 'игрока', 'игроков')} онлайн
        </span>
      </div>
      {servers.map((s) => {
        const st = statuses[s.id];
        const { online, max, load, hot } = serverLoad(st, s);
        let line = 'проверяем…';
        if (st) line = st.up ? `пинг ${formatPing(st.ping)}` : 'сервер недоступен';
        return (
          <button
            type="button"
            key={s.id}
            className={`ln-row ln-server${s.id === selected ? ' is-on' : ''}`}
            onClick={() => onSelect(s.id)}
          >
            <span className="ln-server__name">
              {s.name} <span className="ln-server__tag">{s.tag}</span>
            </span>
            <span className="ln-server__addr">
              {s.host}:{s.port}
            </span>
            <span className="ln-server__state">{line}</span>
            <span className="ln-server__load">
              <b className={st?.up ? 'is-up' : ''}>{online}</b> / {max}
            </span>
            <span className={`ln-server__bar${hot ? ' is-hot' : ''}`}>
              <span style={{ width: `${Math.max(load, 0.5)}%` }} />
            </span>
          </button>
        );
      })}
    </div>
  );
}

const minutes = (sec) => `${Math.floor(sec / 60)}:${String(sec % 60).padStart(2, '0')}`;

export function NewsMedia({ image, video, duration }) {
  const poster = image || video;
  const source = video && video !== image ? video : null;
  const [playing, setPlaying] = useState(false);
  const [length, setLength] = useState(duration != null ? String(duration) : '');
  const [broken, setBroken] = useState(false);

  if (playing && source)
    return (
      <div className="ln-news__media">
        <video
          src={source}
          poster={poster}
          controls
          autoPlay
          playsInline
          preload="metadata"
          onClick={(e) => e.stopPropagation()}
          onError={() => setPlaying(false)}
          onLoadedMetadata={(e) => {
            const s = Math.round(e.currentTarget.duration);
            if (!length && Number.isFinite(s) && s > 0) setLength(minutes(s));
          }}
        />
      </div>
    );
  return (
    <div className="ln-news__media">
      {poster && !broken && <img src={poster} alt="" onError={() => setBroken(true)} />}
      {video && (
        <button
          type="button"
          className="ln-news__play"
          aria-label="Смотреть"
          onClick={(e) => {
            if (!source) return;
            e.preventDefault();
            e.stopPropagation();
            setPlaying(true);
          }}
        >
          <PlayIcon size={22} />
        </button>
      )}
      {video && length && <span className="ln-news__dur">{length}</span>}
    </div>
  );
}

function NewsCard({ item }) {
  const link = isWebUrl(item.url);
  const cls = `ln-news__item${!item.video && !item.image ? ' is-plain' : ''}${link ? ' is-link' : ''}`;
  const body = (
    <>
      <PlaqueCorners />
      {(item.video || item.image) && (
        <NewsMedia image={item.image} video={item.video} duration={item.duration} />
      )}
      <div className="ln-news__body">
        {item.at && <time className="ln-news__at">{item.at}</time>}
        <h4 className="ln-news__title">{item.title}</h4>
        {item.text && <p className="ln-news__text">{item.text}</p>}
        <div className="ln-news__meta">
          <span className="ln-news__channel">
            <BrandIcon name="telegram" size={14} /> {item.channel || 'Telegram'}
          </span>
          {item.reactions.length > 0 && (
            <span className="ln-news__reactions">
              {item.reactions.map((r, i) => (
                <span key={i}>
                  {r.emoji} <b>{r.count}</b>
                </span>
              ))}
            </span>
          )}
        </div>
      </div>
    </>
  );
  return link ? (
    <ExternalLink href={item.url} className={cls}>
      {body}
    </ExternalLink>
  ) : (
    <article className={cls}>{body}</article>
  );
}

function EmptyNews() {
  return (
    <div className="ln-news__item is-plain ln-news__empty">
      <PlaqueCorners />
      <div className="ln-news__body">
        <h4 className="ln-news__title">Новостей пока нет</h4>
        <p className="ln-news__text">Как появится что-то важное — сразу покажем здесь.</p>
      </div>
    </div>
  );
}

// A card the page cannot draw must not blank the whole window.
export class NewsBoundary extends React.Component {
  constructor(props) {
    super(props);
    this.state = { failed: false };
  }
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidUpdate(prev) {
    if (prev.news !== this.props.news && this.state.failed) this.setState({ failed: false });
  }
  render() {
    return this.state.failed ? <EmptyNews /> : this.props.children;
  }
}

const EDGE = 2;

export function NewsColumn({ news }) {
  const ref = useRef(null);
  const [edges, setEdges] = useState({ start: true, end: true });
  useEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const measure = () =>
      setEdges({
        start: el.scrollTop <= EDGE,
        end: el.scrollHeight - el.clientHeight - el.scrollTop <= EDGE,
      });
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      ro?.disconnect();
    };
  }, [news]);
  const list = Array.isArray(news) ? news : [];
  return (
    <div ref={ref} className={`ln-news${edges.start ? ' is-at-start' : ''}${edges.end ? ' is-at-end' : ''}`}>
      <NewsBoundary news={news}>
        {list.length === 0 ? <EmptyNews /> : list.map((item, i) => <NewsCard key={i} item={item} />)}
      </NewsBoundary>
    </div>
  );
}

export function PlayScreen({ selected, statuses, news, statusReady, onSelect, onRefreshStatus }) {
  const one = servers.length === 1;
  const id = servers.some((s) => s.id === selected) ? selected : servers[0].id;
  return (
    <section className="ln-place ln-place--play ln-playscreen" data-screen="play">
      <h2 className="ln-place__title">Играть</h2>
      <div className="ln-playscreen__main">
        {one ? (
          <div className="ln-playscreen__hero">
            <Hero />
            <ServerPlaque
              id={id}
              status={statuses[id]}
              statusReady={statusReady}
              onRefreshStatus={onRefreshStatus}
            />
          </div>
        ) : (
          <ServerList statuses={statuses} selected={id} onSelect={onSelect} />
        )}
      </div>
      <NewsColumn news={news} />
    </section>
  );
}
