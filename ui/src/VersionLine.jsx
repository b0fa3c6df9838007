import React, { useEffect, useState } from 'react';

// Asks the core for its version through the shell's bridge object, when the
// page runs inside a shell at all.
export default function VersionLine() {
  const [state, setState] = useState({ kind: 'waiting' });
  useEffect(() => {
    const ipc = window.__BRENVO_IPC__;
    if (!ipc) {
      setState({ kind: 'none' });
      return undefined;
    }
    let live = true;
    ipc.invoke('app_version', {}).then(
      (value) => live && setState({ kind: 'ok', value: String(value) }),
      (error) => live && setState({ kind: 'error', value: String(error) }),
    );
    return () => {
      live = false;
    };
  }, []);
  const text =
    state.kind === 'ok'
      ? `Версия ${state.value}`
      : state.kind === 'error'
        ? `Ошибка: ${state.value}`
        : state.kind === 'none'
          ? 'Без оболочки'
          : '…';
  return (
    <p className="version" data-testid="version" data-state={state.kind}>
      {text}
    </p>
  );
}
