import { Card } from './Card';

/** The "加载失败" card: the message and a way to try again. */
export function LoadError({ error, onRetry }: { error: Error | string; onRetry?: () => void }) {
  const message = typeof error === 'string' ? error : error.message;
  return (
    <Card class="load-error">
      <div role="alert">
        <h2 class="card-title">加载失败</h2>
        <p class="load-error-message">{message}</p>
        <button type="button" class="btn" onClick={onRetry ?? (() => window.location.reload())}>
          重新加载
        </button>
      </div>
    </Card>
  );
}
