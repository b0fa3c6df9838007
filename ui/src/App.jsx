import React, { Suspense, lazy } from 'react';
import mark from './assets/brenvo-mark.png';

// Its own chunk: the page proper keeps what every window needs first.
const VersionLine = lazy(() => import('./VersionLine.jsx'));

export const PRODUCT_TITLE = 'Brenvo - Лаунчер';

export default function App() {
  return (
    <main className="placeholder">
      <img className="mark" src={mark} alt="" />
      <h1 data-testid="title">{PRODUCT_TITLE}</h1>
      <Suspense fallback={<p className="version">…</p>}>
        <VersionLine />
      </Suspense>
    </main>
  );
}
