import { errorMessage } from '@shared/api';
import { Card } from '@shared/components/Card';
import { ConfirmDialog } from '@shared/components/ConfirmDialog';
import { Field } from '@shared/components/Field';
import { Switch } from '@shared/components/Switch';
import { toast } from '@shared/components/Toast';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { bodyOf, type FormErrors, formFrom, sameForm, type SettingsForm, validate } from './form';
import { KeyField } from './KeyField';
import { randomKey } from './keys';
import type { SaveResult, Settings } from './types';

export interface SettingsEditorProps {
  settings: Settings;
  save: (body: Record<string, unknown>) => Promise<SaveResult>;
  shown: boolean;
  onShownChange: (shown: boolean) => void;
}

// The order in which errors are focused: top to bottom as the page shows them.
const FIELD_IDS: [keyof SettingsForm, string][] = [
  ['port', 'settings-port'],
  ['maxBodyMb', 'settings-max-body'],
  ['autoFetchMinutes', 'settings-fetch-minutes'],
  ['logKeep', 'settings-log-keep'],
  ['detailKeep', 'settings-detail-keep'],
];

function NumberInput(props: { id: string; value: string; onInput: (v: string) => void; invalid: boolean; disabled?: boolean }) {
  return (
    <input
      id={props.id}
      class="input settings-number"
      type="text"
      inputMode="numeric"
      autoComplete="off"
      value={props.value}
      disabled={props.disabled}
      aria-invalid={props.invalid}
      onInput={(e) => props.onInput(e.currentTarget.value)}
    />
  );
}

/** The service settings form; "保存设置" sends every field at once. */
export function SettingsEditor({ settings, save, shown, onShownChange }: SettingsEditorProps) {
  const initial = useMemo(() => formFrom(settings), [settings]);
  const [form, setForm] = useState(initial);
  const [errors, setErrors] = useState<FormErrors>({});
  const [busy, setBusy] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);

  // A fresh answer (after a save) is the new starting point.
  useEffect(() => {
    setForm(initial);
    setErrors({});
  }, [initial]);

  const set = <K extends keyof SettingsForm>(k: K, v: SettingsForm[K]) => {
    setForm((f) => ({ ...f, [k]: v }));
    if (errors[k]) setErrors((e) => ({ ...e, [k]: undefined }));
  };
  const dirty = !sameForm(form, initial);

  // Throws on failure (the confirmation dialog shows the message).
  const send = async () => {
    setBusy(true);
    try {
      const res = await save(bodyOf(form, settings.pricing));
      toast(res.port_changed ? '已保存;端口变更需重启服务生效' : '已保存');
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: Event) => {
    e.preventDefault();
    if (busy) return;
    const found = validate(form, initial);
    setErrors(found);
    const first = FIELD_IDS.find(([k]) => found[k]);
    if (first) {
      document.getElementById(first[1])?.focus();
      return;
    }
    if (!form.accessKey.trim()) {
      setConfirmOpen(true);
      return;
    }
    send().catch((err) => toast('保存失败:' + errorMessage(err), 'err'));
  };

  const regenerate = () => {
    set('accessKey', randomKey());
    onShownChange(true);
    toast('已生成新 Key,保存设置后生效', 'info');
  };

  return (
    <>
      <form class="settings-form" noValidate onSubmit={submit}>
        <Card title="访问 Key" hint="本机中转和管理接口的共同口令">
          <KeyField
            value={form.accessKey}
            onChange={(v) => set('accessKey', v)}
            shown={shown}
            onShownChange={onShownChange}
            onRegenerate={regenerate}
            changed={form.accessKey.trim() !== initial.accessKey.trim()}
          />
        </Card>
        <div class="settings-grid">
          <Card title="服务">
            <div class="settings-fields">
              <Field label="端口" error={errors.port} hint="1–65535;修改后需重启服务生效">
                <NumberInput id="settings-port" value={form.port} onInput={(v) => set('port', v)} invalid={!!errors.port} />
              </Field>
              <Field label="请求体上限(MB)" error={errors.maxBodyMb} hint="单次模型调用的请求体上限,默认 32">
                <NumberInput id="settings-max-body" value={form.maxBodyMb} onInput={(v) => set('maxBodyMb', v)} invalid={!!errors.maxBodyMb} />
              </Field>
              <div class="settings-switch-row">
                <Switch checked={form.autoFetch} onChange={(v) => set('autoFetch', v)}>
                  自动拉取渠道模型列表
                </Switch>
              </div>
              <Field label="拉取间隔(分钟)" error={errors.autoFetchMinutes} hint="0 表示只在启动时拉取一次">
                <NumberInput
                  id="settings-fetch-minutes"
                  value={form.autoFetchMinutes}
                  onInput={(v) => set('autoFetchMinutes', v)}
                  invalid={!!errors.autoFetchMinutes}
                  disabled={!form.autoFetch}
                />
              </Field>
            </div>
          </Card>
          <Card title="调用记录">
            <div class="settings-fields">
              <Field label="调用记录保留条数" error={errors.logKeep} hint="默认 20,000;超出后最早的记录被删除">
                <NumberInput id="settings-log-keep" value={form.logKeep} onInput={(v) => set('logKeep', v)} invalid={!!errors.logKeep} />
              </Field>
              <div class="settings-switch-row">
                <Switch checked={form.detailPersist} onChange={(v) => set('detailPersist', v)}>
                  正文详情保存到磁盘
                </Switch>
                <span class="field-hint">关闭后只在内存里保留最近 60 条,重启即清空</span>
              </div>
              <label class="check">
                <input
                  type="checkbox"
                  checked={form.detailSameAsLog}
                  disabled={!form.detailPersist}
                  onChange={(e) => set('detailSameAsLog', e.currentTarget.checked)}
                />
                正文详情与日志同样保留
              </label>
              <Field label="正文详情保留条数" error={errors.detailKeep} hint="默认 100;正文占用的磁盘远大于调用记录">
                <NumberInput
                  id="settings-detail-keep"
                  value={form.detailSameAsLog ? form.logKeep : form.detailKeep}
                  onInput={(v) => set('detailKeep', v)}
                  invalid={!!errors.detailKeep}
                  disabled={form.detailSameAsLog || !form.detailPersist}
                />
              </Field>
            </div>
          </Card>
        </div>
        <div class="settings-savebar">
          <span class={dirty ? 'settings-changed' : 'muted'} aria-live="polite">
            {dirty ? '有未保存的更改' : '所有设置已保存'}
          </span>
          <span class="spacer" />
          {dirty ? (
            <button type="button" class="btn" disabled={busy} onClick={() => setForm(initial)}>
              撤销更改
            </button>
          ) : null}
          <button type="submit" class="btn btn-primary" disabled={busy}>
            {busy ? '保存中…' : '保存设置'}
          </button>
        </div>
      </form>
      <ConfirmDialog
        open={confirmOpen}
        title="关闭访问鉴权"
        confirmLabel="关闭鉴权并保存"
        onClose={() => setConfirmOpen(false)}
        onConfirm={send}
      >
        留空将关闭访问鉴权(本机任意程序可调用),确认?
      </ConfirmDialog>
    </>
  );
}
