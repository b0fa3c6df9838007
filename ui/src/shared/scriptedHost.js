// Tests only: a scripted host in place of the core. Answers by name (a value,
// a function of the arguments, or an Error to reject with its message),
// records every call, and pushes events to the page's listeners.
import { act } from '@testing-library/react';

export function scriptedHost(answers) {
  const calls = [];
  const handlers = new Map();
  return {
    calls,
    names: () => calls.map(([n]) => n),
    args: (name) => calls.filter(([n]) => n === name).map(([, a]) => a),
    emit: (name, payload) => act(() => (handlers.get(name) || []).forEach((h) => h(payload))),
    invoke(name, args) {
      calls.push([name, args]);
      const a = answers[name];
      if (a instanceof Error) return Promise.reject(a.message);
      return Promise.resolve(typeof a === 'function' ? a(args) : a === undefined ? null : a);
    },
    listen(name, h) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(h);
      return () =>
        handlers.set(
          name,
          handlers.get(name).filter((x) => x !== h),
        );
    },
  };
}
