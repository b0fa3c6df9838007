// The launcher's own update: the offer, its install progress and the
// periodic recheck. The first check belongs to the start-up sequence, which
// sets the offer through setUpdate.
import { useCallback, useEffect, useState } from 'react';
import { invoke, listen, shownError } from '../shared/bridge.js';
import { isEmpty } from './state.js';

export const UPDATE_CHECK_MS = 20000;

const ignore = () => {};

export function useUpdate() {
  const [update, setUpdate] = useState(null);
  const [updating, setUpdating] = useState(false);
  const [updateProgress, setUpdateProgress] = useState(null);
  const [updateError, setUpdateError] = useState(null);

  const checkUpdate = useCallback(() => {
    return invoke('app:update_check').then((offer) => {
      if (!isEmpty(offer)) setUpdate(offer);
    }, ignore);
  }, []);

  useEffect(() => {
    const off = listen('update:progress', (p) => setUpdateProgress(p));
    const timer = setInterval(checkUpdate, UPDATE_CHECK_MS);
    return () => {
      off();
      clearInterval(timer);
    };
  }, [checkUpdate]);

  const installUpdate = useCallback(() => {
    setUpdating(true);
    setUpdateError(null);
    setUpdateProgress({ stage: 'Скачивание', pct: 0 });
    invoke('app:update_install').catch((e) => {
      setUpdateError(shownError(e, 'Не удалось обновить'));
      setUpdating(false);
    });
  }, []);

  return { update, setUpdate, updating, updateProgress, updateError, checkUpdate, installUpdate };
}
