import type { ComponentChildren } from 'preact';
import type { Tone } from './StatusDot';

export interface ChipProps {
  tone?: Tone;
  href?: string;
  title?: string;
  children?: ComponentChildren;
}

/** A small rounded label; a link when `href` is given. */
export function Chip({ tone, href, title, children }: ChipProps) {
  const cls = `chip${tone ? ' chip-' + tone : ''}`;
  return href ? (
    <a class={cls} href={href} title={title}>
      {children}
    </a>
  ) : (
    <span class={cls} title={title}>
      {children}
    </span>
  );
}
