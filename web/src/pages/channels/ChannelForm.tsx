import { useState } from 'preact/hooks';
import { api, errorMessage } from '@shared/api';
import { Dialog } from '@shared/components/Dialog';
import { Field } from '@shared/components/Field';
import { toast } from '@shared/components/Toast';
import { masksRepeat, parsePool, poolOf } from './keyPool';
import type { Channel, ChannelInput } from './types';
import { AUTH_MODES, KINDS, REASONING, parseModels } from './types';

interface Draft {
  name: string;
  base_url: string;
  kind: string;
  api_keys: string;
  auth_mode: string;
  priority: string;
  weight: string;
  timeout_sec: string;
  first_output_sec: string;
  reasoning_param: string;
  responses_via_chat: boolean;
  models: string;
  catch_all: boolean;
  enabled: boolean;
  note: string;
}

type Errors = Partial<Record<keyof Draft | 'form', string>>;

function draftOf(ch: Channel | null): Draft {
  return {
    name: ch?.name ?? '',
    base_url: ch?.base_url ?? '',
    kind: ch?.kind || 'openai',
    api_keys: ch ? poolOf(ch).map((k) => k.mask).join('\n') : '',
    auth_mode: ch?.auth_mode ?? '',
    priority: String(ch?.priority ?? 10),
    weight: String(ch?.weight ?? 1),
    timeout_sec: String(ch?.timeout_sec ?? 900),
    first_output_sec: String(Math.round((ch?.first_output_timeout_ms ?? 30000) / 1000)),
    reasoning_param: ch?.reasoning_param ?? '',
    responses_via_chat: ch?.responses_api === 'chat',
    models: (ch?.models ?? []).join('\n'),
    catch_all: ch?.catch_all ?? false,
    enabled: ch?.enabled ?? true,
    note: ch?.note ?? '',
  };
}

const REQUIRED = '名称和 Base URL 必填';

function positiveInt(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 ? n : null;
}

// The server's validation messages name the field they concern.
function fieldOfServerError(message: string): keyof Draft | 'form' {
  if (message.includes('Base URL')) return 'base_url';
  if (message.includes('API Key')) return 'api_keys';
  if (message.includes('名称')) return 'name';
  return 'form';
}

export interface ChannelFormProps {
  /** The channel to edit; null adds a new one. */
  channel: Channel | null;
  onClose: () => void;
  onSaved: (saved: Channel, created: boolean) => void;
}

/** The add/edit dialog of a channel. */
export function ChannelForm({ channel, onClose, onSaved }: ChannelFormProps) {
  const [d, setD] = useState<Draft>(() => draftOf(channel));
  const [errors, setErrors] = useState<Errors>({});
  const [busy, setBusy] = useState(false);
  const editing = channel !== null;

  const set = <K extends keyof Draft>(k: K, v: Draft[K]) => {
    setD((prev) => ({ ...prev, [k]: v }));
    // A field's message goes once the user changes that field.
    setErrors((prev) => (prev[k] ? { ...prev, [k]: undefined } : prev));
  };
  const text = (k: keyof Draft) => (e: Event) => set(k, (e.currentTarget as HTMLInputElement).value as never);

  const submit = async () => {
    const errs: Errors = {};
    if (!d.name.trim()) errs.name = REQUIRED;
    if (!d.base_url.trim() && d.kind !== 'gemini') errs.base_url = REQUIRED;
    const stored = editing ? poolOf(channel) : [];
    const pool = parsePool(d.api_keys, stored);
    if (pool.unknown !== undefined) errs.api_keys = `「${pool.unknown}」不是已保存的 Key:请粘贴完整的 Key,或删去这一行`;
    // An empty field would leave the channel without a key; a channel that never had one may stay so.
    else if (!pool.keys.length && (!editing || stored.length)) errs.api_keys = 'API Key 不能为空';
    const priority = positiveInt(d.priority);
    if (priority === null) errs.priority = '请输入不小于 1 的整数';
    const weight = positiveInt(d.weight);
    if (weight === null) errs.weight = '请输入不小于 1 的整数';
    const timeout = positiveInt(d.timeout_sec);
    if (timeout === null) errs.timeout_sec = '请输入不小于 1 的整数(秒)';
    const firstOutput = /^\d+$/.test(d.first_output_sec.trim()) ? Number(d.first_output_sec.trim()) : null;
    if (firstOutput === null) errs.first_output_sec = '请输入不小于 0 的整数(秒)';
    setErrors(errs);
    if (Object.keys(errs).length) return;

    const body: ChannelInput = {
      name: d.name.trim(),
      base_url: d.base_url.trim(),
      kind: d.kind,
      auth_mode: d.auth_mode,
      reasoning_param: d.reasoning_param,
      models: parseModels(d.models),
      catch_all: d.catch_all,
      enabled: d.enabled,
      priority: priority ?? 10,
      weight: weight ?? 1,
      timeout_sec: timeout ?? 900,
      first_output_timeout_ms: (firstOutput ?? 30) * 1000,
      note: d.note.trim(),
    };
    if (d.kind === 'openai') body.responses_api = d.responses_via_chat ? 'chat' : 'native';
    // The masks of the keys left in place go back as they are: the server keeps the stored key each one names.
    if (pool.keys.length) body.api_keys = pool.keys;

    setBusy(true);
    try {
      const saved = editing
        ? await api.put<Channel>(`/api/channels/${encodeURIComponent(channel.id)}`, body)
        : await api.post<Channel>('/api/channels', body);
      toast(editing ? `已保存渠道「${saved.name}」` : `已添加渠道「${saved.name}」`);
      onSaved(saved, !editing);
    } catch (e) {
      const message = errorMessage(e);
      setErrors({ [fieldOfServerError(message)]: message });
    } finally {
      setBusy(false);
    }
  };

  const invalid = (k: keyof Draft) => (errors[k] ? 'true' : undefined);

  return (
    <Dialog
      open
      size="wide"
      title={editing ? `编辑渠道 · ${channel.name}` : '添加渠道'}
      onClose={onClose}
      onSubmit={submit}
      footer={
        <>
          <button type="button" class="btn" onClick={onClose}>
            取消
          </button>
          <button type="submit" class="btn btn-primary" disabled={busy}>
            保存渠道
          </button>
        </>
      }
    >
      <div class="grid-2">
        <Field label="名称" error={errors.name}>
          <input class="input" value={d.name} onInput={text('name')} aria-invalid={invalid('name')} maxLength={200} />
        </Field>
        <Field label="类型" hint="决定请求格式:chat/completions、messages 或 Gemini generateContent">
          <select class="select" value={d.kind} onChange={text('kind')}>
            {KINDS.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <Field
        label="Base URL"
        error={errors.base_url}
        hint={
          d.kind === 'gemini'
            ? '留空即 https://generativelanguage.googleapis.com;末尾的 /v1beta 可省略'
            : '例如 https://api.openai.com;末尾的 /v1 可省略'
        }
      >
        <input
          class="input channels-code"
          value={d.base_url}
          onInput={text('base_url')}
          aria-invalid={invalid('base_url')}
          placeholder={d.kind === 'gemini' ? 'https://generativelanguage.googleapis.com' : 'https://'}
          spellcheck={false}
          autoComplete="off"
        />
      </Field>
      <Field
        label="API Key(每行一个;多个 Key 轮流使用,失效或限流的自动跳过)"
        error={errors.api_keys}
        hint={
          editing && channel.key_set
            ? masksRepeat(poolOf(channel))
              ? '有几个 Key 的掩码相同,删去其中一行时无法确定删的是哪一个:要移除其中之一,请删去这些行并重新粘贴要保留的 Key'
              : '已保存的 Key 以掩码显示,保留原行即保留该 Key;删去一行即移除,新增一行即添加'
            : editing
              ? '尚未设置 Key'
              : undefined
        }
      >
        <textarea
          class="textarea channels-code channels-keys-input"
          rows={3}
          value={d.api_keys}
          onInput={text('api_keys')}
          aria-invalid={invalid('api_keys')}
          autoComplete="off"
          spellcheck={false}
          placeholder="sk-…"
        />
      </Field>
      <div class="grid-3">
        <Field label="认证方式" hint="自动:Anthropic 用 x-api-key,其他用 Bearer">
          <select class="select" value={d.auth_mode} onChange={text('auth_mode')}>
            {AUTH_MODES.map(([v, l]) => (
              // A saved mode can be changed but not cleared: an empty mode in an update keeps the stored one.
              <option key={v} value={v} disabled={v === '' && editing && channel.auth_mode !== ''}>
                {l}
              </option>
            ))}
          </select>
        </Field>
        <Field label="优先级" error={errors.priority} hint="数字越小越先使用">
          <input class="input" inputMode="numeric" value={d.priority} onInput={text('priority')} aria-invalid={invalid('priority')} />
        </Field>
        <Field label="权重" error={errors.weight} hint="同优先级的渠道按权重分配新会话">
          <input class="input" inputMode="numeric" value={d.weight} onInput={text('weight')} aria-invalid={invalid('weight')} />
        </Field>
      </div>
      <div class="grid-3">
        <Field label="超时(秒)" error={errors.timeout_sec}>
          <input class="input" inputMode="numeric" value={d.timeout_sec} onInput={text('timeout_sec')} aria-invalid={invalid('timeout_sec')} />
        </Field>
        <Field label="首个输出超时(秒)" error={errors.first_output_sec} hint="回答迟迟没有内容时换下一个渠道;0 为不等待">
          <input
            class="input"
            inputMode="numeric"
            value={d.first_output_sec}
            onInput={text('first_output_sec')}
            aria-invalid={invalid('first_output_sec')}
          />
        </Field>
        <Field label="推理参数" hint="如何把推理强度传给此渠道">
          <select class="select" value={d.reasoning_param} onChange={text('reasoning_param')}>
            {REASONING.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <Field label="模型" hint="每行一个,或用逗号分隔;保存后可用「拉取模型」从渠道获取">
        <textarea class="textarea channels-code" rows={5} value={d.models} onInput={text('models')} spellcheck={false} />
      </Field>
      <Field label="备注">
        <input class="input" value={d.note} onInput={text('note')} />
      </Field>
      <div class="row channels-checks">
        <label class="check">
          <input type="checkbox" checked={d.enabled} onChange={(e) => set('enabled', e.currentTarget.checked)} />
          启用
        </label>
        <label class="check" title="接受任何模型名;在声明了该模型的渠道之后才会尝试">
          <input type="checkbox" checked={d.catch_all} onChange={(e) => set('catch_all', e.currentTarget.checked)} />
          兜底渠道(接受任何模型)
        </label>
        {d.kind === 'openai' ? (
          <label class="check" title="渠道没有 /v1/responses 时勾选:Responses 请求(如 Codex)会转换为 Chat Completions 发送,回答再转换回来">
            <input
              type="checkbox"
              checked={d.responses_via_chat}
              onChange={(e) => set('responses_via_chat', e.currentTarget.checked)}
            />
            仅支持 Chat Completions(转换 Responses 请求)
          </label>
        ) : null}
      </div>
      {errors.form ? (
        <p class="field-error" role="alert">
          {errors.form}
        </p>
      ) : null}
    </Dialog>
  );
}
