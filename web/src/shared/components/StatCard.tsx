import type { ComponentChildren } from 'preact';

export interface StatCardProps {
  label: ComponentChildren;
  value: ComponentChildren;
  /** A small trend or explanation under the number. */
  hint?: ComponentChildren;
  tone?: 'ok' | 'warn' | 'err';
  /** Exact value on hover when `value` is abbreviated. */
  title?: string;
}

/** A key number at the top of a page. Put several in a `.stat-grid`. */
export function StatCard({ label, value, hint, tone, title }: StatCardProps) {
  return (
    <div class={`stat${tone ? ' stat-' + tone : ''}`}>
      <div class="stat-label">{label}</div>
      <div class="stat-value num" title={title}>
        {value}
      </div>
      {hint ? <div class="stat-hint">{hint}</div> : null}
    </div>
  );
}
