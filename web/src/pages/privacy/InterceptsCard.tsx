import { api } from '@shared/api';
import { Card } from '@shared/components/Card';
import { ConfirmDialog } from '@shared/components/ConfirmDialog';
import { type Column, DataTable } from '@shared/components/DataTable';
import { EmptyState } from '@shared/components/EmptyState';
import { Icon } from '@shared/components/Icon';
import { LoadView } from '@shared/components/LoadView';
import { RelTime } from '@shared/components/RelTime';
import { Switch } from '@shared/components/Switch';
import { toast } from '@shared/components/Toast';
import { fmtNum } from '@shared/format';
import type { Load } from '@shared/hooks/useLoad';
import { useState } from 'preact/hooks';
import { type Intercept, type InterceptsAnswer, sourceLabel } from './types';

/** A real value kept off the screen until asked for: its two first and last characters. */
export function hideValue(value: string): string {
  const chars = [...value];
  if (chars.length <= 6) return '•'.repeat(6);
  return chars.slice(0, 2).join('') + '••••' + chars.slice(-2).join('');
}

export interface InterceptsCardProps {
  load: Load<InterceptsAnswer>;
  protectionOn: boolean | undefined;
}

export function InterceptsCard({ load, protectionOn }: InterceptsCardProps) {
  const [reveal, setReveal] = useState(false);
  const [clearing, setClearing] = useState(false);
  const data = load.data;
  const empty = !data || data.items.length === 0;

  const columns: Column<Intercept>[] = [
    {
      key: 'value',
      label: '值',
      mono: true,
      truncate: true,
      title: (r) => (reveal ? r.value : '已隐藏;打开「显示原值」查看'),
      render: (r) => (reveal ? r.value : hideValue(r.value)),
    },
    { key: 'kind', label: '来源', width: '160px', render: (r) => sourceLabel(r.kind) },
    { key: 'count', label: '次数', num: true, width: '80px', headTitle: '被替换的请求数', render: (r) => fmtNum(r.count) },
    { key: 'first', label: '首次', width: '120px', render: (r) => <RelTime value={r.first_at} /> },
    { key: 'last', label: '最近', width: '120px', render: (r) => <RelTime value={r.last_at} /> },
  ];

  return (
    <Card
      title="本次运行的拦截记录"
      hint="发往上游的请求中被替换的值,程序重启后清空;每 15 秒刷新"
      flush
      class="privacy-intercepts"
      actions={
        <>
          <Switch checked={reveal} onChange={setReveal} disabled={empty}>
            显示原值
          </Switch>
          <button
            type="button"
            class="btn btn-ghost btn-small btn-icon"
            aria-label="刷新拦截记录"
            title="刷新"
            onClick={() => void load.reload()}
          >
            <Icon name="refresh" size={14} />
          </button>
          <button type="button" class="btn btn-small" disabled={empty} onClick={() => setClearing(true)}>
            清空记录
          </button>
        </>
      }
    >
      <LoadView load={load}>
        {(d) => (
          <DataTable
            columns={columns}
            rows={d.items}
            rowKey={(r) => r.value}
            caption="拦截记录"
            maxHeight="420px"
            empty={
              <EmptyState
                title="还没有拦截记录"
                hint={
                  protectionOn === false
                    ? '数据保护未开启。开启后,请求中被替换的值会记在这里。'
                    : '通过本机网关发出的请求中一旦有值被替换,就会记在这里(只记本次运行)。'
                }
                action={
                  protectionOn === false ? (
                    <a class="btn" href="#privacy-settings">
                      去开启数据保护
                    </a>
                  ) : undefined
                }
              />
            }
          />
        )}
      </LoadView>
      <ConfirmDialog
        open={clearing}
        title="清空拦截记录?"
        confirmLabel="清空记录"
        onConfirm={async () => {
          await api.del('/api/privacy/intercepts');
          load.setData({ total: 0, count: 0, items: [] });
          toast('已清空拦截记录');
        }}
        onClose={() => setClearing(false)}
      >
        <p>
          将清空本次运行的 {fmtNum(data?.count ?? 0)} 条记录(共 {fmtNum(data?.total ?? 0)} 次替换)。
        </p>
        <p class="muted small">只清空这张表,资产、设置与替换规则不受影响;调用记录中的替换次数也保留。</p>
      </ConfirmDialog>
    </Card>
  );
}
