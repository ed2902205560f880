import { useEffect, useRef } from 'preact/hooks';

/**
 * Calls `fn` every `intervalMs` (null or 0: never) while the tab is visible. The next call is scheduled when the
 * previous one has finished, so a slow API is never asked twice at once; a tab coming back into view is
 * refreshed at once when a call is due. The first call is the caller's (usePoll only repeats).
 */
export function usePoll(fn: () => unknown, intervalMs: number | null | undefined): void {
  const fnRef = useRef(fn);
  fnRef.current = fn;

  useEffect(() => {
    if (!intervalMs) return;
    let timer: number | undefined;
    let stopped = false;
    let due = false;

    const schedule = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(tick, intervalMs);
    };
    const tick = async () => {
      if (document.hidden) {
        due = true;
        return;
      }
      try {
        await fnRef.current();
      } finally {
        if (!stopped) schedule();
      }
    };
    const onVisible = () => {
      if (!document.hidden && due) {
        due = false;
        void tick();
      }
    };
    document.addEventListener('visibilitychange', onVisible);
    schedule();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [intervalMs]);
}
