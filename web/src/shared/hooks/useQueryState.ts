import { useCallback, useState } from 'preact/hooks';

function readParam(name: string): string | null {
  return new URLSearchParams(window.location.search).get(name);
}

/**
 * A text state kept in the page's query string (?name=value), so that a filtered view can be bookmarked and
 * survives a reload. The default value is left out of the URL. Changes replace the history entry.
 */
export function useQueryState(name: string, fallback = ''): [string, (next: string) => void] {
  const [value, setValue] = useState(() => readParam(name) ?? fallback);
  const set = useCallback(
    (next: string) => {
      setValue(next);
      const url = new URL(window.location.href);
      if (next === fallback || next === '') url.searchParams.delete(name);
      else url.searchParams.set(name, next);
      window.history.replaceState(window.history.state, '', url);
    },
    [name, fallback],
  );
  return [value, set];
}
