import type { ComponentChildren } from 'preact';

export type Tone = 'ok' | 'warn' | 'err' | 'off' | 'info';

/** A coloured dot with its word: status is never told by colour alone. */
export function StatusDot({ tone, children, title }: { tone: Tone; children?: ComponentChildren; title?: string }) {
  return (
    <span class={`status status-${tone}`} title={title}>
      <span class="dot" aria-hidden="true" />
      {children}
    </span>
  );
}
