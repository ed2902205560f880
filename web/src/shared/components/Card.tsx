import type { ComponentChildren } from 'preact';

export interface CardProps {
  title?: ComponentChildren;
  /** Buttons or links at the right of the title. */
  actions?: ComponentChildren;
  /** Muted line under the title. */
  hint?: ComponentChildren;
  class?: string;
  /** Removes the body padding (for tables that run edge to edge). */
  flush?: boolean;
  children?: ComponentChildren;
}

export function Card({ title, actions, hint, class: cls, flush, children }: CardProps) {
  return (
    <section class={`card${flush ? ' card-flush' : ''}${cls ? ' ' + cls : ''}`}>
      {title || actions ? (
        <header class="card-head">
          <div>
            {title ? <h2 class="card-title">{title}</h2> : null}
            {hint ? <p class="card-hint">{hint}</p> : null}
          </div>
          {actions ? <div class="card-actions">{actions}</div> : null}
        </header>
      ) : null}
      <div class="card-body">{children}</div>
    </section>
  );
}
