// The servers' status: polled once at start, then on a timer. Call it after
// the start-up effect, so the first status call follows the start-up calls.
import { useCallback, useEffect, useState } from 'react';
import { invoke, shownError } from '../shared/bridge.js';
import { servers } from '../shared/config.js';
import { statusRecord } from './state.js';

export const STATUS_POLL_MS = 15000;

export function useServerStatus() {
  const [statuses, setStatuses] = useState({});
  const [statusReady, setStatusReady] = useState(false);
  const [statusError, setStatusError] = useState(null);

  const pollStatus = useCallback(async () => {
    try {
      for (const server of servers) {
        const answer = await invoke('server:status', {
          host: server.host,
          port: server.port,
          statusUrl: server.statusUrl,
        });
        setStatuses((prev) => ({ ...prev, [server.id]: statusRecord(server, answer) }));
      }
      setStatusError(null);
    } catch (e) {
      setStatusError(shownError(e, 'нет ответа'));
    } finally {
      setStatusReady(true);
    }
  }, []);

  useEffect(() => {
    pollStatus();
    const timer = setInterval(pollStatus, STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [pollStatus]);

  return { statuses, statusReady, statusError, pollStatus };
}
