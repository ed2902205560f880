import { CopyButton } from '@shared/components/CopyButton';
import { Icon } from '@shared/components/Icon';

export interface KeyFieldProps {
  value: string;
  onChange: (key: string) => void;
  shown: boolean;
  onShownChange: (shown: boolean) => void;
  onRegenerate: () => void;
  /** The key differs from the saved one. */
  changed: boolean;
}

/** The access key: hidden by default, shown on demand, copied, or replaced by a new random key. */
export function KeyField({ value, onChange, shown, onShownChange, onRegenerate, changed }: KeyFieldProps) {
  return (
    <div class="field">
      <label class="field-label" for="settings-key">
        访问 Key
      </label>
      <div class="settings-key-row">
        <input
          id="settings-key"
          class="input mono"
          type={shown ? 'text' : 'password'}
          value={value}
          autoComplete="off"
          spellcheck={false}
          placeholder="未设置:任何本机程序都能调用"
          onInput={(e) => onChange(e.currentTarget.value)}
        />
        <button type="button" class="btn" aria-pressed={shown} onClick={() => onShownChange(!shown)}>
          {shown ? '隐藏' : '显示'}
        </button>
        {value.trim() ? <CopyButton text={value.trim()} /> : null}
        <button type="button" class="btn" onClick={onRegenerate}>
          <Icon name="refresh" size={14} />
          重新生成
        </button>
      </div>
      <span class={changed ? 'field-hint settings-changed' : 'field-hint'}>
        {changed
          ? '新 Key 保存后生效;本浏览器会自动换用新 Key,已配置的工具需要改用新 Key。'
          : value.trim()
            ? '工具调用本机中转和控制台调用管理接口都要带上它(Authorization: Bearer 或 x-api-key)。'
            : '留空表示关闭访问鉴权。'}
      </span>
    </div>
  );
}
