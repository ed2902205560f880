import { useState } from 'preact/hooks';

let nextId = 1;

export interface SecretInputProps {
  label: string;
  value: string;
  required: boolean;
  placeholder: string;
  error: string | undefined;
  hint: string;
  onInput: (value: string) => void;
}

/**
 * A sensitive field: hidden while typed (someone may be watching the screen), with a button to show it. The
 * button and the marks sit outside the <label> so the field's accessible name is its label alone.
 */
export function SecretInput({ label, value, required, placeholder, error, hint, onInput }: SecretInputProps) {
  const [id] = useState(() => `privacy-secret-${nextId++}`);
  const [shown, setShown] = useState(false);
  return (
    <div class="field">
      <div class="privacy-label-row">
        <label class="field-label" for={id}>
          {label}
        </label>
        <span class="privacy-badge">敏感</span>
        {required ? <span class="privacy-required small">必填</span> : null}
      </div>
      <div class="privacy-secret">
        <input
          id={id}
          class="input mono"
          type={shown ? 'text' : 'password'}
          value={value}
          placeholder={placeholder}
          autocomplete="new-password"
          spellcheck={false}
          aria-invalid={error ? true : undefined}
          onInput={(e) => onInput(e.currentTarget.value)}
        />
        <button
          type="button"
          class="btn btn-ghost btn-small"
          aria-pressed={shown}
          aria-label={shown ? `隐藏${label}` : `显示${label}`}
          onClick={() => setShown((s) => !s)}
        >
          {shown ? '隐藏' : '显示'}
        </button>
      </div>
      {error ? (
        <span class="field-error" role="alert">
          {error}
        </span>
      ) : (
        <span class="field-hint">{hint}</span>
      )}
    </div>
  );
}
