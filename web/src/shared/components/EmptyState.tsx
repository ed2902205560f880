import type { ComponentChildren } from 'preact';

export interface EmptyStateProps {
  title: ComponentChildren;
  /** What to do next. */
  hint?: ComponentChildren;
  /** The button that does it. */
  action?: ComponentChildren;
}

export function EmptyState({ title, hint, action }: EmptyStateProps) {
  return (
    <div class="empty">
      <p class="empty-title">{title}</p>
      {hint ? <p class="empty-hint">{hint}</p> : null}
      {action ? <div class="empty-action">{action}</div> : null}
    </div>
  );
}
