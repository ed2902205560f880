import { Icon } from './Icon';
import { toast } from './Toast';

/** Copies `text` to the clipboard and confirms with a toast. */
export function CopyButton({ text, label = '复制' }: { text: string; label?: string }) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      toast('已复制');
    } catch {
      toast('复制失败,请手动选择文本复制', 'err');
    }
  };
  return (
    <button type="button" class="btn btn-small" onClick={copy} title={label}>
      <Icon name="copy" size={14} />
      {label}
    </button>
  );
}
