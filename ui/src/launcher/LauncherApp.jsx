import React, { useCallback, useEffect, useRef, useState } from 'react';
import { firstChoiceNative, invoke, listen, shownError } from '../shared/bridge.js';
import { NEWS_URL, servers } from '../shared/config.js';
import { ContextMenu } from '../shared/ContextMenu.jsx';
import { TitleBar } from '../shared/TitleBar.jsx';
import { usePainted } from '../shared/painted.js';
import { localStore, sessionStore } from '../shared/storage.js';
import { toast, toastOk } from '../shared/toast.js';
import { ToastHost } from '../shared/ToastHost.jsx';
import { BootGate } from './BootGate.jsx';
import { NavRail } from './NavRail.jsx';
import { normalizeNews } from './news.js';
import { defaultPlaces } from './places.jsx';
import {
  demoOffer,
  gameAfterInstall,
  idleSetupProgress,
  initialGame,
  initialScreen,
  initialSettings,
  isBusy,
  isEmpty,
  nextLaunchProgress,
  onlineSum,
  pingReadout,
  preparingLaunch,
  rageAfterDetect,
  readWatchPing,
  serverById,
  startupPatch,
  storeScreen,
  writeWatchPing,
} from './state.js';
import { useServerStatus } from './useServerStatus.js';
import { useUpdate } from './useUpdate.js';

export const OVERLAY_FALLBACK_MS = 1000;

const session = sessionStore;
const local = localStore;
const ignore = () => {};

export function LauncherApp({ places = defaultPlaces }) {
  const [start] = useState(() => {
    const s = initialScreen(window.location.search, session());
    if (s.store !== null) storeScreen(session(), s.store);
    return s.screen;
  });
  const [screen, setScreen] = useState(start);
  const [game, setGame] = useState(initialGame);
  const [setup, setSetup] = useState(idleSetupProgress);
  const [launch, setLaunch] = useState(null);
  const [news, setNews] = useState([]);
  const [settings, setSettings] = useState(initialSettings);
  const [version, setVersion] = useState('');
  const [cacheSize, setCacheSize] = useState(0);
  const [verifying, setVerifying] = useState(false);
  const [selected, setSelected] = useState(servers[0].id);
  const [maximized, setMaximized] = useState(false);
  const [dirudozOpen, setDirudozOpen] = useState(false);
  const [ready, setReady] = useState(false);
  const [lineDone, setLineDone] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const [gone, setGone] = useState(false);
  const [watchPing, setWatchPing] = useState(() => readWatchPing(local()));
  const painted = usePainted();
  // Before the start-up effect: its first update check sets the offer.
  const { update, setUpdate, updating, updateProgress, updateError, checkUpdate, installUpdate } =
    useUpdate();

  // Event handlers outlive renders: they read the latest settings from here.
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const firstScreen = useRef(true);

  useEffect(() => {
    if (firstScreen.current) {
      firstScreen.current = false;
      return;
    }
    storeScreen(session(), screen);
  }, [screen]);

  const refreshMaximized = useCallback(() => {
    invoke('window:is_maximized').then((v) => setMaximized(!!v), ignore);
  }, []);

  const play = useCallback(() => {
    const server = serverById(selected);
    if (!game.rageInstalled) {
      setSetup({ ...idleSetupProgress, now: 'Подготовка' });
      invoke('install:start').catch(ignore);
      return;
    }
    setLaunch(preparingLaunch);
    invoke('play:launch', { host: server.host, port: server.port }).catch(ignore);
  }, [selected, game.rageInstalled]);

  useEffect(() => {
    let live = true;
    const first = Promise.all(
      ['game:detect', 'settings:get', 'app:version', 'cache:size'].map((name) => invoke(name)),
    );
    refreshMaximized();
    const offs = [
      listen('install:progress', (p) => {
        if (!p) return;
        setSetup(p);
        if (p.finished) {
          setGame((g) => gameAfterInstall(g, p));
          setScreen('play');
          // The event names only the GTA V folder; the client folder the
          // installation stored comes from a fresh detection.
          invoke('game:detect').then((found) => {
            if (live && !isEmpty(found)) setGame((g) => rageAfterDetect(g, found));
          }, ignore);
        }
      }),
      listen('launch:progress', (p) => {
        if (!p) return;
        if (p.started) {
          if (settingsRef.current.minimizeOnPlay) invoke('window:hide_to_tray').catch(ignore);
          setLaunch(null);
          return;
        }
        setLaunch((prev) => nextLaunchProgress(prev, p));
      }),
      listen('dirudoz:visible', (p) => setDirudozOpen(!!p)),
      listen('app:second_instance', () => toastOk('Программа уже запущена — открыто существующее окно')),
      listen('app:notice', (t) => typeof t === 'string' && toast(t, 'err', { hold: true })),
    ];
    window.addEventListener('resize', refreshMaximized);

    first
      .then(async (answers) => {
        if (!live) return;
        const patch = startupPatch(answers);
        if (patch.game) setGame(patch.game);
        if (patch.settings) setSettings(patch.settings);
        if (patch.selected) setSelected(patch.selected);
        if (patch.version) setVersion(patch.version);
        if (patch.cacheSize !== undefined) setCacheSize(patch.cacheSize);
        try {
          const offer = await invoke('app:update_check');
          if (live && !isEmpty(offer)) setUpdate(offer);
        } catch {
          /* silent: the timer tries again */
        }
        try {
          const answer = await invoke('news:fetch', { url: NEWS_URL });
          if (live) setNews(normalizeNews(answer));
        } catch {
          /* silent: the list stays */
        }
        // Development only: a release page without a host shows failures, never a demo.
        if (live && import.meta.env.DEV && !firstChoiceNative) {
          const demo = new URLSearchParams(window.location.search).get('demo');
          if (demo === 'update') setUpdate(demoOffer(patch.version));
          else if (demo === '1') {
            if (new URLSearchParams(window.location.search).get('screen') === 'launch') {
              setLaunch(preparingLaunch);
              invoke('play:launch', { host: servers[0].host, port: servers[0].port }).catch(ignore);
            } else {
              setSetup({ ...idleSetupProgress, now: 'Подготовка' });
              invoke('install:start').catch(ignore);
            }
          }
        }
      })
      .catch(ignore)
      .finally(() => live && setReady(true));

    return () => {
      live = false;
      offs.forEach((off) => off());
      window.removeEventListener('resize', refreshMaximized);
    };
  }, [refreshMaximized, setUpdate]);

  // After the start-up effect: the first status call follows the start-up calls.
  const { statuses, statusReady, pollStatus } = useServerStatus();

  // Boot hand-off: one painted frame of the finished overlay, then the fade.
  useEffect(() => {
    if (!(ready && lineDone) || leaving) return undefined;
    const frame = requestAnimationFrame(() => setLeaving(true));
    return () => cancelAnimationFrame(frame);
  }, [ready, lineDone, leaving]);

  useEffect(() => {
    if (!leaving || gone) return undefined;
    const t = setTimeout(() => setGone(true), OVERLAY_FALLBACK_MS);
    return () => clearTimeout(t);
  }, [leaving, gone]);

  // A refused store is told, and the screen shows again what is stored.
  const updateSettings = (patch) => {
    setSettings((s) => ({ ...s, ...patch }));
    invoke('settings:set', { patch }).catch((e) => {
      toast(shownError(e, 'Не удалось сохранить настройки'));
      invoke('settings:get').then((s) => !isEmpty(s) && setSettings({ ...initialSettings, ...s }), ignore);
    });
  };

  const actions = {
    onPlay: play,
    onUpdate: installUpdate,
    onSelect: (id) => {
      setSelected(id);
      updateSettings({ lastServerId: id });
    },
    onToggle: (key) => updateSettings({ [key]: !settingsRef.current[key] }),
    // A folder the core could not store is told, and not shown as chosen.
    onPick: (kind) =>
      invoke('game:pick_folder', { kind }).then(
        (path) => {
          if (isEmpty(path)) return;
          setGame((g) => (kind === 'gta' ? { ...g, gta: path, gtaSource: 'manual' } : { ...g, rage: path }));
        },
        (e) => toast(shownError(e, 'Не удалось сохранить папку')),
      ),
    onVerify: () => {
      setVerifying(true);
      invoke('files:verify')
        .catch(ignore)
        .finally(() => setVerifying(false));
    },
    onClearCache: () =>
      invoke('cache:clear').then((v) => setCacheSize(typeof v === 'number' ? v : 0), ignore),
    onRefreshStatus: pollStatus,
  };

  const onDirudoz = () =>
    invoke('dirudoz:toggle').then(
      (v) => typeof v === 'boolean' && setDirudozOpen(v),
      (e) => toast(shownError(e, 'Не удалось открыть справочник')),
    );

  const onPingToggle = () =>
    setWatchPing((on) => {
      writeWatchPing(local(), !on);
      return !on;
    });

  const pingMs = pingReadout(watchPing, statuses, selected);
  const busy = isBusy({ updating, setup, launch });
  const Screen = places[screen];
  const Footer = places.footer;
  const state = {
    screen,
    game,
    setup,
    launch,
    statuses,
    statusReady,
    news,
    settings,
    version,
    cacheSize,
    verifying,
    selected,
    update,
    updating,
    updateProgress,
    updateError,
    busy,
  };

  return (
    <div className={`ln-window${maximized ? ' is-maximized' : ''}${painted ? ' is-painted' : ''}`}>
      {leaving && (
        <>
          {/* Until the fade the opaque overlay carries the only copy. */}
          <div className="ln-window__grad" />
          <div className="ln-window__glow" />
          <div className="ln-body">
            <NavRail
              screen={screen}
              online={onlineSum(statuses)}
              onPick={setScreen}
              dirudozOpen={dirudozOpen}
              onDirudoz={onDirudoz}
            />
            <main className="ln-main">
              <TitleBar onMaximizeChange={refreshMaximized} pingMs={pingMs} />
              <div className="ln-screen">{Screen && <Screen {...state} {...actions} />}</div>
            </main>
            {Footer && <Footer {...state} {...actions} />}
          </div>
          <ToastHost />
        </>
      )}
      {!gone && (
        <div
          className={`ln-boot-overlay${leaving ? ' is-leaving' : ''}`}
          onTransitionEnd={(e) => {
            if (e.target === e.currentTarget && e.propertyName === 'opacity') setGone(true);
          }}
        >
          <div className="ln-window__grad" />
          <div className="ln-window__glow" />
          <BootGate ready={ready} onDone={() => setLineDone(true)} onMaximizeChange={refreshMaximized} />
        </div>
      )}
      <ContextMenu
        onReload={() => window.location.reload()}
        onCheckUpdate={checkUpdate}
        onPingToggle={onPingToggle}
        pingOn={watchPing}
        pingMs={pingMs}
      />
    </div>
  );
}
