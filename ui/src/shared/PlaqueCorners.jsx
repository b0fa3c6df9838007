// The four corner marks of a plaque card.
import React from 'react';

export function PlaqueCorners() {
  return (
    <>
      {['tl', 'tr', 'bl', 'br'].map((c) => (
        <span key={c} className={`ln-plaque__c ln-plaque__c--${c}`} aria-hidden="true" />
      ))}
    </>
  );
}
