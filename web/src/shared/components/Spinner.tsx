import { useEffect, useState } from 'preact/hooks';

/** Appears only after 300 ms, so fast answers never flash a spinner. */
export function Spinner({ label = '加载中' }: { label?: string }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const t = window.setTimeout(() => setShown(true), 300);
    return () => window.clearTimeout(t);
  }, []);
  if (!shown) return null;
  return (
    <div class="spinner" role="status">
      <span class="spinner-ring" aria-hidden="true" />
      {label}
    </div>
  );
}
