import type { ComponentChildren } from 'preact';
import type { Load } from '../hooks/useLoad';
import { isAuthError } from '../api';
import { LoadError } from './LoadError';
import { Spinner } from './Spinner';

/**
 * Renders `children(data)` once data is there; before that a spinner (after 300 ms) or the "加载失败" card. A
 * failed refresh keeps showing the last data. Authentication errors render nothing: the shell shows the key prompt.
 */
export function LoadView<T>({ load, children }: { load: Load<T>; children: (data: T) => ComponentChildren }) {
  if (load.data !== undefined) return <>{children(load.data)}</>;
  if (load.error) return isAuthError(load.error) ? null : <LoadError error={load.error} onRetry={() => void load.reload()} />;
  return <Spinner />;
}
