import { useState } from 'preact/hooks';
import { api, errorMessage } from '@shared/api';
import { Dialog } from '@shared/components/Dialog';
import { Field } from '@shared/components/Field';
import { StatusDot } from '@shared/components/StatusDot';
import { fmtDuration } from '@shared/format';
import type { Channel } from './types';

interface TestResult {
  ok: boolean;
  dur_ms: number;
  error?: string;
  status?: number;
  model?: string;
  reply?: string;
}

// The answer's text when the (possibly cut) body is a chat or messages answer; else nothing.
function replyText(reply: string): string {
  try {
    const body = JSON.parse(reply) as {
      choices?: { message?: { content?: unknown } }[];
      content?: { text?: unknown }[];
      error?: { message?: unknown };
    };
    const chat = body.choices?.[0]?.message?.content;
    if (typeof chat === 'string') return chat;
    const parts = body.content?.map((p) => (typeof p.text === 'string' ? p.text : '')).join('');
    if (parts) return parts;
    const err = body.error?.message;
    if (typeof err === 'string') return err;
  } catch {
    /* a cut or non-JSON body is shown as it came */
  }
  return '';
}

/** Sends one small request through the channel and shows how it went. */
export function ChannelTestDialog({ channel, onClose }: { channel: Channel; onClose: () => void }) {
  const [model, setModel] = useState(channel.models[0] ?? '');
  const [prompt, setPrompt] = useState('ping');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);
  const [error, setError] = useState('');

  const run = async () => {
    setBusy(true);
    setError('');
    setResult(null);
    try {
      setResult(await api.post<TestResult>(`/api/channels/${encodeURIComponent(channel.id)}/test`, { model, prompt }));
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const listId = `channels-test-models-${channel.id}`;
  const text = result?.reply ? replyText(result.reply) : '';

  return (
    <Dialog
      open
      size="wide"
      title={`测试渠道 · ${channel.name}`}
      onClose={onClose}
      onSubmit={run}
      footer={
        <>
          <button type="button" class="btn" onClick={onClose}>
            关闭
          </button>
          <button type="submit" class="btn btn-primary" disabled={busy}>
            {busy ? '测试中…' : '发送测试'}
          </button>
        </>
      }
    >
      <div class="grid-2">
        <Field label="模型" hint="留空使用渠道的第一个模型">
          <input class="input channels-code" list={listId} value={model} onInput={(e) => setModel(e.currentTarget.value)} spellcheck={false} />
          <datalist id={listId}>
            {channel.models.map((m) => (
              <option key={m} value={m} />
            ))}
          </datalist>
        </Field>
        <Field label="提示词">
          <input class="input" value={prompt} onInput={(e) => setPrompt(e.currentTarget.value)} />
        </Field>
      </div>
      {error ? (
        <p class="field-error" role="alert">
          {error}
        </p>
      ) : null}
      {result ? (
        <div class="channels-test-result" role="status">
          <div class="row">
            <StatusDot tone={result.ok ? 'ok' : 'err'}>{result.ok ? '测试成功' : '测试失败'}</StatusDot>
            {result.status ? <span class="chip">HTTP {result.status}</span> : null}
            <span class="chip">耗时 {fmtDuration(result.dur_ms)}</span>
            {result.model ? <span class="chip mono">{result.model}</span> : null}
          </div>
          {result.error ? <p class="channels-test-error">{result.error}</p> : null}
          {text ? (
            <div>
              <div class="field-label">回复</div>
              <pre class="channels-reply">{text}</pre>
            </div>
          ) : null}
          {result.reply ? (
            <details open={!text}>
              <summary class="small muted">原始响应</summary>
              <pre class="channels-reply">{result.reply}</pre>
            </details>
          ) : null}
        </div>
      ) : null}
    </Dialog>
  );
}
