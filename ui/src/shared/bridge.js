// The page's one way to the core: invoke(name, args) and listen(event, handler).
// The host is chosen once at page start and re-probed only while it is not a
// real one, so a host object injected late is still picked up.
import { DevHost } from './devhost.js';

const toCoreName = (name) => String(name).replace(/[:.]/g, '_');

// The memory card's word for a poll that failed without a text: the core
// never refuses that call, so its host is gone.
export const NO_HOST_TEXT = 'Нет связи с лаунчером';

// In front of the shell's object: core-form names, never-null args, the
// payload instead of the envelope, and an unsubscribe that works even
// before the shell's subscription has completed. Rejections go back as the
// shell gave them: each caller picks its own fallback for what is no text.
export function adaptShell(shell) {
  return {
    invoke(name, args) {
      return Promise.resolve(shell.invoke(toCoreName(name), args == null ? {} : args));
    },
    listen(name, handler) {
      let unlisten = null;
      let cancelled = false;
      Promise.resolve(
        shell.listen(name, (e) => {
          if (!cancelled) handler(e && e.payload);
        }),
      ).then(
        (fn) => {
          if (cancelled) fn();
          else unlisten = fn;
        },
        () => {},
      );
      return () => {
        if (cancelled) return;
        cancelled = true;
        if (unlisten) unlisten();
      };
    },
  };
}

// A release build without a host object: every call fails visibly, so the
// page shows real failures instead of made-up data.
export const NullHost = {
  invoke(name) {
    return Promise.reject(`Команда ${name} недоступна: нет связи с лаунчером`);
  },
  listen() {
    return () => {};
  },
};

export const SHELL_GLOBAL = '__BRENVO_IPC__';

export function pickBridge(win, fallback) {
  if (!win) return { api: fallback, native: false };
  if (win.launcherNative) return { api: win.launcherNative, native: true };
  const shell = win[SHELL_GLOBAL];
  if (shell && typeof shell.invoke === 'function' && typeof shell.listen === 'function')
    return { api: adaptShell(shell), native: true };
  return { api: fallback, native: false };
}

export function makeBridge(getWindow, fallback) {
  let choice = pickBridge(getWindow(), fallback);
  const firstNative = choice.native;
  const current = () => {
    if (!choice.native) choice = pickBridge(getWindow(), fallback);
    return choice;
  };
  return {
    current,
    firstNative,
    invoke: (name, args) => current().api.invoke(name, args),
    listen: (name, handler) => current().api.listen(name, handler),
  };
}

const pageBridge = makeBridge(
  () => (typeof window === 'undefined' ? undefined : window),
  import.meta.env.DEV ? DevHost : NullHost,
);

export const invoke = pageBridge.invoke;
export const listen = pageBridge.listen;
export const currentBridge = pageBridge.current;
export const firstChoiceNative = pageBridge.firstNative;

// What a caller shows for a rejection: a text as it is, else its fallback;
// withMessage also takes an Error's message.
export function shownError(error, fallback, withMessage = false) {
  if (typeof error === 'string') return error;
  if (withMessage && error instanceof Error && error.message) return error.message;
  return fallback;
}
