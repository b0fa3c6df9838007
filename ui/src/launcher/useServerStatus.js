// The servers' status: polled once at start, then on a timer. Call it after
// the start-up effect, so the first status call follows the start-up calls.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../shared/bridge.js';
import { servers } from '../shared/config.js';
import { statusRecord } from './state.js';

export const STATUS_POLL_MS = 15000;

export function useServerStatus() {
  const [statuses, setStatuses] = useState({});
  const [statusReady, setStatusReady] = useState(false);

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
    } catch {
      // A rejected call ends this poll; the plaque keeps its last answer.
    } finally {
      setStatusReady(true);
    }
  }, []);

  useEffect(() => {
    pollStatus();
    const timer = setInterval(pollStatus, STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [pollStatus]);

  return { statuses, statusReady, pollStatus };
}
