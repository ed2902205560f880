import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';
import { Icon } from './Icon';

export interface DialogProps {
  open: boolean;
  title: ComponentChildren;
  onClose: () => void;
  /** With onSubmit the body is a form: Enter in a field submits it. */
  onSubmit?: () => void;
  /** Buttons at the bottom (the primary one says what it does). Inside the form when onSubmit is given. */
  footer?: ComponentChildren;
  /** "wide" for detail views, "full" for large texts. */
  size?: 'normal' | 'wide' | 'full';
  children?: ComponentChildren;
}

const FOCUSABLE = 'input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea:not([disabled])';

/**
 * A modal dialog (the browser's own <dialog>: focus stays inside, Esc closes). The first field gets the focus,
 * else the first button.
 */
export function Dialog({ open, title, onClose, onSubmit, footer, size = 'normal', children }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const pressedOutside = useRef(false);
  // The backdrop belongs to the <dialog> element itself: a pointer on it but outside the dialog's box.
  const outside = (e: MouseEvent) => {
    const d = ref.current;
    if (!d || e.target !== d) return false;
    const r = d.getBoundingClientRect();
    return e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom;
  };

  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) {
      d.showModal();
      const first = d.querySelector<HTMLElement>(FOCUSABLE) ?? d.querySelector<HTMLElement>('.dialog-body button, .dialog-foot button');
      first?.focus();
    } else if (!open && d.open) {
      d.close();
    }
  }, [open]);

  if (!open) return null;

  const body = (
    <>
      <div class="dialog-body">{children}</div>
      {footer ? <div class="dialog-foot">{footer}</div> : null}
    </>
  );

  return (
    <dialog
      ref={ref}
      class={`dialog dialog-${size}`}
      aria-labelledby={titleId}
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
      onMouseDown={(e) => {
        pressedOutside.current = outside(e);
      }}
      onClick={(e) => {
        // A click on the backdrop closes the dialog; a text selection dragged out of a field does not.
        if (pressedOutside.current && outside(e)) onClose();
        pressedOutside.current = false;
      }}
    >
      <header class="dialog-head">
        <h2 class="dialog-title" id={titleId}>
          {title}
        </h2>
        <button type="button" class="btn btn-icon btn-ghost" aria-label="关闭" onClick={onClose}>
          <Icon name="close" />
        </button>
      </header>
      {onSubmit ? (
        <form
          class="dialog-form"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            onSubmit();
          }}
        >
          {body}
        </form>
      ) : (
        body
      )}
    </dialog>
  );
}
