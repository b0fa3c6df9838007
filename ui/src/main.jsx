import React, { Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { LauncherApp } from './launcher/LauncherApp.jsx';
import { pickRole } from './shared/roles.js';
import './shared/fonts.js';
import './shared/styles.css';
// In the one sheet of every window: the handbook's script brings no sheet of its own.
import './handbook/handbook.css';
import './handbook/assistant.css';

// Shared with the handbook's script, which takes them from here.
export { invoke, listen, shownError } from './shared/bridge.js';
export { toast, toastOk } from './shared/toast.js';
export { ToastHost } from './shared/ToastHost.jsx';
export { ContextMenu } from './shared/ContextMenu.jsx';
export { ExternalLink, openUrl } from './shared/ExternalLink.jsx';

const DirudozWindow = lazy(() =>
  import('./handbook/Dirudoz.jsx').then((m) => ({ default: m.DirudozWindow })),
);
const ShotPickerWindow = lazy(() =>
  import('./handbook/Dirudoz.jsx').then((m) => ({ default: m.ShotPickerWindow })),
);

function Root() {
  const role = pickRole(window.location.search, window);
  if (role === 'launcher') return <LauncherApp />;
  const Handbook = role === 'shot' ? ShotPickerWindow : DirudozWindow;
  return (
    <Suspense fallback={null}>
      <Handbook />
    </Suspense>
  );
}

createRoot(document.getElementById('root')).render(<Root />);
