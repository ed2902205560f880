import { api, errorMessage } from '@shared/api';
import { Card } from '@shared/components/Card';
import { Chip } from '@shared/components/Chip';
import { CopyButton } from '@shared/components/CopyButton';
import { fmtNum } from '@shared/format';
import { useMemo, useState } from 'preact/hooks';
import { compareTexts } from './replacements';
import type { PreviewAnswer } from './types';

interface Result {
  sent: string;
  answer: PreviewAnswer;
}

export function PreviewCard({ protectionOn }: { protectionOn: boolean | undefined }) {
  const [text, setText] = useState('');
  const [result, setResult] = useState<Result | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const run = async () => {
    if (!text.trim() || busy) return;
    setBusy(true);
    setError('');
    try {
      const answer = await api.post<PreviewAnswer>('/api/privacy/preview', { text });
      setResult({ sent: text, answer });
    } catch (e) {
      setResult(null);
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card
      title="替换预览"
      hint="按已保存的设置处理一段文字,看看发给模型的是什么;不会发出,也不记入拦截记录"
      class="privacy-preview"
    >
      <form
        class="stack privacy-preview-form"
        onSubmit={(e) => {
          e.preventDefault();
          void run();
        }}
      >
        <label class="field">
          <span class="field-label">要检查的文字</span>
          <textarea
            class="textarea mono"
            rows={5}
            value={text}
            placeholder="粘贴一段包含敏感信息的文字或 JSON 请求体,例如:连接 10.0.0.5 的 root 账号,密码 …"
            spellcheck={false}
            aria-invalid={error ? true : undefined}
            onInput={(e) => setText(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void run();
              }
            }}
          />
          {error ? (
            <span class="field-error" role="alert">
              {error}
            </span>
          ) : (
            <span class="field-hint">Ctrl + Enter 预览;JSON 文本只替换其中的字符串,与实际转发相同</span>
          )}
        </label>
        <div class="row">
          <button type="submit" class="btn btn-primary" disabled={busy || !text.trim()}>
            预览替换
          </button>
          {protectionOn === false ? <span class="small privacy-dirty">数据保护未开启,预览将原样返回</span> : null}
        </div>
      </form>
      {result ? <PreviewResult result={result} /> : null}
    </Card>
  );
}

function PreviewResult({ result }: { result: Result }) {
  const { sent, answer } = result;
  const cmp = useMemo(() => (answer.enabled ? compareTexts(sent, answer.masked) : null), [sent, answer]);

  if (!answer.enabled) {
    return (
      <div class="privacy-preview-result" aria-live="polite">
        <p class="privacy-callout">数据保护未开启,或没有可用的资产与识别规则:这段文字会原样发给上游。在「保护设置」中开启并保存后再试。</p>
      </div>
    );
  }

  return (
    <div class="privacy-preview-result" aria-live="polite">
      <div class="row">
        <Chip tone={answer.count > 0 ? 'info' : undefined}>替换 {fmtNum(answer.count)} 处</Chip>
        {answer.auto_count ? <Chip>自动识别新值 {fmtNum(answer.auto_count)} 个</Chip> : null}
        {answer.count === 0 ? <span class="small muted">没有需要替换的内容</span> : null}
        <span class="spacer" />
        <CopyButton text={answer.masked} label="复制结果" />
      </div>
      <pre class="privacy-preview-out" aria-label="发给模型的文字">
        {cmp ? cmp.pieces.map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : p.text)) : answer.masked}
      </pre>
      {cmp && cmp.changes.length > 0 ? (
        <table class="privacy-changes">
          <caption class="sr-only">替换明细</caption>
          <thead>
            <tr>
              <th scope="col">原文</th>
              <th scope="col">替换为</th>
              <th scope="col" class="num">
                次数
              </th>
            </tr>
          </thead>
          <tbody>
            {cmp.changes.map((c) => (
              <tr key={c.from + '\u0000' + c.to}>
                <td class="mono">{c.from}</td>
                <td class="mono privacy-change-to">
                  <mark>{c.to}</mark>
                </td>
                <td class="num">{fmtNum(c.times)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {!cmp && answer.count > 0 ? <p class="small faint">文字较长,未逐处标出替换位置。</p> : null}
    </div>
  );
}
