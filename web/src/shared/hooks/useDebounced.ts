import { useEffect, useState } from 'preact/hooks';

/** `value`, but only once it has stayed unchanged for `ms` (e.g. a search box applied 200 ms after typing). */
export function useDebounced<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const t = window.setTimeout(() => setSettled(value), ms);
    return () => window.clearTimeout(t);
  }, [value, ms]);
  return settled;
}
