import type { ComponentChildren } from 'preact';

export interface FieldProps {
  label: ComponentChildren;
  /** Shown under the control, in red, next to the field it concerns. */
  error?: string | undefined;
  hint?: ComponentChildren;
  class?: string;
  /** The input, select or textarea (give it class "input", "select" or "textarea"). */
  children: ComponentChildren;
}

/** A labelled form control: the <label> wraps the control, so screen readers and clicks find it. */
export function Field({ label, error, hint, class: cls, children }: FieldProps) {
  return (
    <label class={`field${cls ? ' ' + cls : ''}`}>
      <span class="field-label">{label}</span>
      {children}
      {error ? (
        <span class="field-error" role="alert">
          {error}
        </span>
      ) : hint ? (
        <span class="field-hint">{hint}</span>
      ) : null}
    </label>
  );
}
