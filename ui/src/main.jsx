import React, { Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { LauncherApp } from './LauncherApp.jsx';
import { pickRole } from './roles.js';
import './fonts.js';
import './styles.css';

// Shared with the handbook's script, which takes them from here.
export { invoke, listen, shownError } from './bridge.js';
export { toast, toastOk } from './toast.js';
export { ToastHost } from './ToastHost.jsx';
export { ContextMenu } from './ContextMenu.jsx';
export { ExternalLink, openUrl } from './ExternalLink.jsx';

const DirudozWindow = lazy(() => import('./Dirudoz.jsx').then((m) => ({ default: m.DirudozWindow })));
const ShotPickerWindow = lazy(() => import('./Dirudoz.jsx').then((m) => ({ default: m.ShotPickerWindow })));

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
