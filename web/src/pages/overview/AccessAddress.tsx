import { CopyButton } from '@shared/components/CopyButton';
import './accessAddress.css';

/** The relay's address and the two forms tools ask for, each with a copy button. */
export function AccessAddress({ baseUrl }: { baseUrl: string | undefined }) {
  const rows = [
    { label: '服务地址', value: baseUrl, hint: '控制台与管理接口' },
    { label: 'OpenAI 兼容', value: baseUrl && baseUrl + '/v1', hint: 'Base URL,填到 OpenAI 兼容工具' },
    { label: 'Anthropic 兼容', value: baseUrl && baseUrl + '/v1/messages', hint: 'Messages 接口' },
  ];
  return (
    <dl class="overview-access">
      {rows.map((r) => (
        <div class="overview-access-row" key={r.label}>
          <dt>
            <span class="overview-access-label">{r.label}</span>
            <span class="overview-access-hint">{r.hint}</span>
          </dt>
          <dd>
            <code class="overview-access-value" title={r.value}>
              {r.value ?? '—'}
            </code>
            {r.value ? <CopyButton text={r.value} /> : null}
          </dd>
        </div>
      ))}
    </dl>
  );
}
