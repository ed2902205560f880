import type { ComponentChildren } from 'preact';

export interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** Visible text, or use `label` for an accessible name only (e.g. in a table cell). */
  children?: ComponentChildren;
  label?: string;
  disabled?: boolean;
}

/** An on/off toggle (a checkbox with the switch look). */
export function Switch({ checked, onChange, children, label, disabled }: SwitchProps) {
  return (
    <label class="switch">
      <input
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled}
        aria-label={label}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      <span class="switch-track" aria-hidden="true" />
      {children ? <span>{children}</span> : null}
    </label>
  );
}
