import { useState } from 'preact/hooks';
import { api, errorMessage } from '@shared/api';
import { Dialog } from '@shared/components/Dialog';
import { Field } from '@shared/components/Field';
import { toast } from '@shared/components/Toast';
import type { ChannelItem, Route, RouteInput, RoutesAnswer } from './types';
import { routeInput } from './types';

export interface RouteFormProps {
  /** The route to edit; null adds one. */
  route: Route | null;
  channels: ChannelItem[];
  onClose: () => void;
  onSaved: (routes: Route[]) => void;
}

/** The add/edit dialog of an alias route. */
export function RouteForm({ route, channels, onClose, onSaved }: RouteFormProps) {
  const [d, setD] = useState<RouteInput>(() =>
    route ? routeInput(route) : { name: '', target: '', channel_id: '', note: '', enabled: true },
  );
  const [errors, setErrors] = useState<{ name?: string; form?: string }>({});
  const [busy, setBusy] = useState(false);
  const editing = route !== null;

  const set = <K extends keyof RouteInput>(k: K, v: RouteInput[K]) => {
    setD((prev) => ({ ...prev, [k]: v }));
    if (k === 'name') setErrors((prev) => (prev.name ? { ...prev, name: undefined } : prev));
  };

  // The target list: the pinned channel's models when one is chosen, else every channel's.
  const pinned = channels.find((c) => c.id === d.channel_id);
  const offered = new Map<string, string>();
  for (const c of pinned ? [pinned] : channels) for (const m of c.models) if (!offered.has(m.toLowerCase())) offered.set(m.toLowerCase(), m);
  const targets = [...offered.values()].sort((a, b) => a.localeCompare(b));
  const missingChannel = d.channel_id !== '' && !pinned;

  const submit = async () => {
    const body: RouteInput = { ...d, name: d.name.trim(), target: d.target.trim(), note: d.note.trim() };
    if (!body.name) {
      setErrors({ name: '别名必填' });
      return;
    }
    setErrors({});
    setBusy(true);
    try {
      const answer = route
        ? await api.put<RoutesAnswer>(`/api/routes/${encodeURIComponent(route.id)}`, body)
        : await api.post<RoutesAnswer>('/api/routes', body);
      toast(editing ? `已保存别名「${body.name}」` : `已添加别名「${body.name}」`);
      onSaved(answer.routes ?? []);
    } catch (e) {
      const message = errorMessage(e);
      setErrors(message.includes('别名') ? { name: message } : { form: message });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      title={editing ? `编辑别名 · ${route.name}` : '添加别名'}
      onClose={onClose}
      onSubmit={submit}
      footer={
        <>
          <button type="button" class="btn" onClick={onClose}>
            取消
          </button>
          <button type="submit" class="btn btn-primary" disabled={busy}>
            保存别名
          </button>
        </>
      }
    >
      <Field label="别名" error={errors.name} hint="客户端请求时使用的模型名,例如 claude-sonnet 或 coder-fast">
        <input
          class="input models-code"
          value={d.name}
          onInput={(e) => set('name', e.currentTarget.value)}
          aria-invalid={errors.name ? 'true' : undefined}
          spellcheck={false}
          autoComplete="off"
        />
      </Field>
      <Field label="目标模型" hint="从渠道的模型中选择,或直接输入;留空则按别名本身匹配渠道">
        <input
          class="input models-code"
          list="models-route-targets"
          value={d.target}
          onInput={(e) => set('target', e.currentTarget.value)}
          spellcheck={false}
          autoComplete="off"
          placeholder={targets[0] ?? ''}
        />
        <datalist id="models-route-targets">
          {targets.map((m) => (
            <option key={m} value={m} />
          ))}
        </datalist>
      </Field>
      <Field
        label="限定渠道"
        hint={missingChannel ? undefined : '可选:只让这个渠道服务此别名'}
        error={missingChannel ? '原先限定的渠道已被删除,请重新选择' : undefined}
      >
        <select class="select" value={d.channel_id} onChange={(e) => set('channel_id', e.currentTarget.value)}>
          <option value="">任意渠道(按优先级)</option>
          {missingChannel ? <option value={d.channel_id}>已删除的渠道</option> : null}
          {channels.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
              {c.enabled ? '' : '(已停用)'}
            </option>
          ))}
        </select>
      </Field>
      <Field label="备注">
        <input class="input" value={d.note} onInput={(e) => set('note', e.currentTarget.value)} />
      </Field>
      <label class="check">
        <input type="checkbox" checked={d.enabled} onChange={(e) => set('enabled', e.currentTarget.checked)} />
        启用
      </label>
      {errors.form ? (
        <p class="field-error" role="alert">
          {errors.form}
        </p>
      ) : null}
    </Dialog>
  );
}
