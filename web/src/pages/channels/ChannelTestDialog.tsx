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
  /** What the answer says: the reply's text, or the message of an error answer. */
  text?: string;
  /** The raw answer's beginning. */
  reply?: string;
  /** Each key of a pool with more than one, tried in turn; the fields above are the first key's. */
  keys?: KeyResult[];
}

interface KeyResult {
  mask: string;
  ok: boolean;
  status?: number;
  dur_ms?: number;
  error?: string;
}

function KeyResults({ keys }: { keys: KeyResult[] }) {
  const failed = keys.filter((k) => !k.ok).length;
  return (
    <div>
      <div class="field-label">
        各 Key 结果 · {failed ? `${failed} / ${keys.length} 个失败` : `${keys.length} 个全部可用`}
      </div>
      <div class="table-wrap channels-key-results">
        <table class="table">
          <caption class="sr-only">各 Key 的测试结果</caption>
          <thead>
            <tr>
              <th scope="col">Key</th>
              <th scope="col">结果</th>
              <th scope="col" class="num">
                状态码
              </th>
              <th scope="col" class="num">
                耗时
              </th>
            </tr>
          </thead>
          <tbody>
            {keys.map((k, i) => (
              <tr key={i}>
                <td class="mono">{k.mask}</td>
                <td class="channels-key-result" title={k.error}>
                  <StatusDot tone={k.ok ? 'ok' : 'err'}>
                    <span class="channels-key-word">{k.ok ? '可用' : k.error ? `失败 · ${k.error}` : '失败'}</span>
                  </StatusDot>
                </td>
                <td class="num">{k.status ? k.status : '—'}</td>
                <td class="num">{k.dur_ms !== undefined ? fmtDuration(k.dur_ms) : '—'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

/** Sends one small request through the channel and shows how it went. */
export function ChannelTestDialog({ channel, onClose }: { channel: Channel; onClose: () => void }) {
  const [model, setModel] = useState(channel.models[0] ?? '');
  const [prompt, setPrompt] = useState('ping');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);
  const [error, setError] = useState('');
  const [modelError, setModelError] = useState('');
  const listed = channel.models.length > 0;

  const run = async () => {
    // A channel that lists no model gets no made-up one: the user names the model to test.
    if (!listed && !model.trim()) {
      setModelError('渠道没有列出模型,请填写要测试的模型');
      return;
    }
    setBusy(true);
    setError('');
    setModelError('');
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
  const text = result?.text ?? '';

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
        <Field label="模型" hint={listed ? '留空使用渠道的第一个模型' : '渠道没有列出模型:填写要测试的模型名'} error={modelError || undefined}>
          <input
            class="input channels-code"
            list={listId}
            value={model}
            aria-required={!listed}
            aria-invalid={modelError ? true : undefined}
            onInput={(e) => {
              setModel(e.currentTarget.value);
              setModelError('');
            }}
            spellcheck={false}
          />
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
          {result.keys?.length ? <KeyResults keys={result.keys} /> : null}
          {text ? (
            <div>
              <div class="field-label">{result.ok ? '回复' : '错误信息'}</div>
              <p class="channels-reply-text">{text}</p>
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
