import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { errorMessage } from '../api';
import { Dialog } from './Dialog';

export interface ConfirmDialogProps {
  open: boolean;
  title: ComponentChildren;
  /** Names what will be lost. */
  children?: ComponentChildren;
  /** Says what the button does: "删除渠道", not "确定". */
  confirmLabel: string;
  /** Red button for destructive actions (the default). */
  danger?: boolean;
  /** May be async; a thrown error is shown in the dialog, which then stays open. */
  onConfirm: () => unknown;
  onClose: () => void;
}

export function ConfirmDialog({ open, title, children, confirmLabel, danger = true, onConfirm, onClose }: ConfirmDialogProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const close = () => {
    setError('');
    onClose();
  };
  const confirm = async () => {
    setBusy(true);
    setError('');
    try {
      await onConfirm();
      onClose();
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      title={title}
      onClose={close}
      footer={
        <>
          <button type="button" class="btn" onClick={close}>
            取消
          </button>
          <button type="button" class={`btn ${danger ? 'btn-danger' : 'btn-primary'}`} disabled={busy} onClick={confirm}>
            {confirmLabel}
          </button>
        </>
      }
    >
      <div class="confirm-text">{children}</div>
      {error ? (
        <p class="field-error" role="alert">
          {error}
        </p>
      ) : null}
    </Dialog>
  );
}
