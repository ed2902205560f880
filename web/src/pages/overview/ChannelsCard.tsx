import { Card } from '@shared/components/Card';
import { Chip } from '@shared/components/Chip';
import { DataTable } from '@shared/components/DataTable';
import { StatusDot } from '@shared/components/StatusDot';
import { fmtNum } from '@shared/format';
import type { ChannelView } from './types';

const KINDS: Record<string, string> = { openai: 'OpenAI 兼容', anthropic: 'Anthropic 兼容' };

function state(ch: ChannelView) {
  if (!ch.enabled) return <StatusDot tone="off">停用</StatusDot>;
  if (ch.circuit_open) return <StatusDot tone="warn">熔断</StatusDot>;
  return <StatusDot tone="ok">启用</StatusDot>;
}

function models(ch: ChannelView) {
  if (ch.models.length === 0) return <span class="faint">{ch.catch_all ? '任意模型' : '未声明模型'}</span>;
  const more = ch.models.length - 2;
  return (
    <span class="overview-models">
      <span class="overview-models-count num">{fmtNum(ch.models.length)} 个</span>
      <span class="mono">{ch.models.slice(0, 2).join(', ')}</span>
      {more > 0 ? <span class="faint"> 等</span> : null}
    </span>
  );
}

/** The channels at a glance, in the order routing tries them; editing lives on the channels page. */
export function ChannelsCard({ channels }: { channels: ChannelView[] }) {
  return (
    <Card
      title="渠道"
      hint="按优先级排列,数字小的先用"
      flush
      actions={
        <a class="btn btn-small" href="/channels">
          管理渠道
        </a>
      }
    >
      <DataTable<ChannelView>
        caption="渠道"
        rows={channels}
        rowKey={(c) => c.id}
        rowClass={(c) => (c.enabled ? undefined : 'row-muted')}
        columns={[
          { key: 'state', label: '状态', width: '84px', render: state },
          { key: 'name', label: '名称', truncate: true, width: '18%', title: (c) => c.name, render: (c) => c.name },
          { key: 'base_url', label: 'Base URL', mono: true, truncate: true, width: '28%', title: (c) => c.base_url, render: (c) => c.base_url },
          { key: 'kind', label: '类型', width: '132px', render: (c) => <span class="overview-kind">{KINDS[c.kind] ?? c.kind}</span> },
          {
            key: 'models',
            label: '模型',
            truncate: true,
            title: (c) => c.models.join('\n') || undefined,
            render: models,
          },
          {
            key: 'catch_all',
            label: '兜底',
            width: '64px',
            headTitle: '兜底渠道接受任何模型名,在声明了该模型的渠道之后尝试',
            render: (c) => (c.catch_all ? <Chip tone="info">兜底</Chip> : <span class="faint">—</span>),
          },
        ]}
      />
    </Card>
  );
}
