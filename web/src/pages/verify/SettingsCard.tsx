import { useEffect, useState } from 'preact/hooks';
import { Card } from '@shared/components/Card';
import { Field } from '@shared/components/Field';
import { Switch } from '@shared/components/Switch';
import type { VerifySettings, VerifyStatus } from './types';

interface Props {
  status: VerifyStatus;
  /** Saves one change; rejects on failure (the switch then rolls back). */
  onSave: (change: VerifySettings) => Promise<void>;
}

const DEMOTE_CHOICES: [boolean, string][] = [
  [true, '降级'],
  [false, '仅提示'],
];

export function SettingsCard({ status, onSave }: Props) {
  const demote = status.demote_suspect ?? true;
  const [minutes, setMinutes] = useState(String(status.probe_min));
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  // The field follows the server until the user edits it.
  const [edited, setEdited] = useState(false);
  useEffect(() => {
    if (!edited) setMinutes(String(status.probe_min));
  }, [status.probe_min, edited]);

  const saveMinutes = async () => {
    const text = minutes.trim();
    if (!/^\d+$/.test(text) || Number(text) > 525600) {
      setError('请输入 0 到 525600 之间的整数分钟数');
      return;
    }
    setError('');
    setSaving(true);
    try {
      await onSave({ probe_min: Number(text) });
      setEdited(false);
    } catch {
      /* reported by onSave */
    } finally {
      setSaving(false);
    }
  };

  return (
    <Card title="验真设置">
      <div class="verify-settings">
        <div class="verify-setting">
          <Switch checked={status.passive_on} onChange={(v) => void onSave({ passive: v }).catch(() => {})}>
            被动采集
          </Switch>
          <p class="small muted">从经过中转的每次调用里记录上游报告的模型、指纹、提示密度和推理内容,不额外发请求。</p>
        </div>
        <div class="verify-setting">
          <Switch checked={status.probe_on} onChange={(v) => void onSave({ probe_on: v }).catch(() => {})}>
            校准探针
          </Switch>
          <p class="small muted">向渠道发送一组有标准答案的题目并打分,用来判断是否被换成了较弱的模型;会消耗少量 token。</p>
        </div>
        <fieldset class="verify-setting verify-choice">
          <legend class="field-label">可疑渠道</legend>
          <div class="verify-choice-options">
            {DEMOTE_CHOICES.map(([value, label]) => (
              <label key={label} class="check">
                <input
                  type="radio"
                  name="verify-demote"
                  checked={demote === value}
                  onChange={() => void onSave({ demote_suspect: value }).catch(() => {})}
                />
                {label}
              </label>
            ))}
          </div>
          <p class="small muted">
            {demote
              ? '降级:被判定可疑的渠道 × 模型排到同模型其他渠道之后,只在它们都不可用时使用。'
              : '仅提示:只在这里和渠道页标出可疑,路由不变。'}
          </p>
        </fieldset>
        <form
          class="verify-interval"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void saveMinutes();
          }}
        >
          <Field label="自动探针间隔(分钟)" error={error} hint="0 = 只手动检测;需打开校准探针">
            <input
              class="input num"
              inputMode="numeric"
              value={minutes}
              aria-invalid={error ? true : undefined}
              onInput={(e) => {
                setEdited(true);
                setMinutes(e.currentTarget.value);
              }}
            />
          </Field>
          <button type="submit" class="btn" disabled={saving || !edited}>
            保存间隔
          </button>
        </form>
      </div>
    </Card>
  );
}
