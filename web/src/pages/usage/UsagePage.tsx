import { useMemo, useState } from 'preact/hooks';
import { api } from '@shared/api';
import { Card } from '@shared/components/Card';
import { ConfirmDialog } from '@shared/components/ConfirmDialog';
import { EmptyState } from '@shared/components/EmptyState';
import { LoadError } from '@shared/components/LoadError';
import { Spinner } from '@shared/components/Spinner';
import { toast } from '@shared/components/Toast';
import { fmtNum } from '@shared/format';
import { useLoad } from '@shared/hooks/useLoad';
import { CallDetailDialog } from './CallDetailDialog';
import { CallTable, Pager } from './CallList';
import { downloadCSV } from './csv';
import { FilterBar, type FilterOptions } from './FilterBar';
import { daysAgo, PERIODS, useUsageFilter } from './filters';
import { ProbeRunDialog } from './ProbeRunDialog';
import { BreakdownTables, ShareCard, StatCards, TrendCard } from './StatsPanel';
import type { CallRow, CallsAnswer, StatsView } from './types';

const POLL = 15_000;

type Open = { kind: 'call' | 'probe'; id: string } | null;

interface ClearAnswer {
  calls: number;
  details: number;
  note?: string;
}

function names(list: { name: string }[] | undefined): string[] {
  return (list ?? []).map((x) => x.name).sort((a, b) => a.localeCompare(b));
}

export function UsagePage() {
  const f = useUsageFilter();
  const [open, setOpen] = useState<Open>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const valid = !f.rangeError;
  const dims = { client: f.client, channel: f.channel, model: f.model, q: f.query };
  const filterKey = [f.client, f.channel, f.model, f.query];

  const stats = useLoad((s) => api.get<StatsView>('/api/stats', { ...f.range, ...dims }, s), [f.range.from, f.range.to, ...filterKey], {
    poll: POLL,
    enabled: valid,
  });
  // The trend and the channel shares always cover the last 30 days (the same filter, without the period).
  const month30 = f.period === '30d';
  const month = useLoad((s) => api.get<StatsView>('/api/stats', { from: daysAgo(29), to: daysAgo(0), ...dims }, s), filterKey, {
    poll: POLL,
    enabled: !month30,
  });
  const monthView = month30 ? stats.data : month.data;
  // The choices of the filter bar: everything seen in the last 30 days, whatever is filtered now.
  const choices = useLoad((s) => api.get<StatsView>('/api/stats', { from: daysAgo(29), to: daysAgo(0) }, s), [], { poll: 60_000 });
  const options: FilterOptions = {
    clients: names(choices.data?.by_client),
    channels: names(choices.data?.by_channel),
    models: names(choices.data?.by_model),
  };

  const offset = (f.page - 1) * f.size;
  const calls = useLoad(
    (s) => api.get<CallsAnswer>('/api/calls', { n: f.size, offset, ...f.range, ...dims, status: f.status }, s),
    [f.size, offset, f.range.from, f.range.to, f.status, ...filterKey],
    { poll: POLL, enabled: valid },
  );

  const rows = calls.data?.calls ?? [];
  const total = calls.data?.total ?? 0;
  const pages = Math.max(1, Math.ceil(total / f.size));
  const filtered = !!(f.client || f.channel || f.model || f.query || f.status);
  const periodLabel =
    f.period === 'custom' ? `${f.range.from} 至 ${f.range.to}` : (PERIODS.find((p) => p.value === f.period)?.label ?? '');

  const openRow = (r: CallRow) => {
    if (!r.id) return;
    if (r.probe) setOpen({ kind: 'probe', id: r.id });
    else if (r.has_detail) setOpen({ kind: 'call', id: r.id });
    else toast('这次调用没有保存正文详情,只有上表中的元数据(详情只保留最近若干条,可在设置中调整)', 'info');
  };

  const clearFilters = () => {
    f.setQ('');
    f.setClient('');
    f.setChannel('');
    f.setModel('');
    f.setStatus('');
    f.setPage('1');
  };

  const clearLogs = async () => {
    const res = await api.del<ClearAnswer>('/api/logs', { scope: 'all' });
    toast(`已清理 ${fmtNum(res.calls)} 条调用记录、${fmtNum(res.details)} 条正文详情`);
    f.setPage('1');
    void calls.reload();
  };

  const emptyView = filtered ? (
    <EmptyState
      title="没有符合条件的调用"
      hint={`${periodLabel}内没有匹配当前筛选的记录。`}
      action={
        <button type="button" class="btn" onClick={clearFilters}>
          清除筛选
        </button>
      }
    />
  ) : (
    <EmptyState
      title={`${periodLabel}还没有调用记录`}
      hint="把编码工具接到本机中转后,每次调用都会记录在这里;也可以换一个更长的时间范围。"
      action={
        <a class="btn" href="/tools">
          去接入工具
        </a>
      }
    />
  );

  // The list re-renders only when its rows change, not on every statistics answer.
  const pageGone = offset > 0 && total > 0;
  const table = useMemo(
    () => (
      <CallTable
        rows={rows}
        onOpen={openRow}
        empty={
          pageGone ? (
            <EmptyState
              title="这一页没有记录"
              action={
                <button type="button" class="btn" onClick={() => f.setPage('1')}>
                  回到第一页
                </button>
              }
            />
          ) : (
            emptyView
          )
        }
      />
    ),
    [rows, pageGone, filtered, periodLabel],
  );

  return (
    <div class="stack usage-page">
      <FilterBar f={f} options={options} />
      {f.status ? (
        <p class="usage-note small muted" role="note">
          状态筛选只作用于调用记录;下方统计包含全部状态{f.status === 'probe' ? ',探针检测不计入统计' : ''}。
        </p>
      ) : null}

      {stats.data ? (
        <StatCards view={stats.data} periodLabel={periodLabel} />
      ) : stats.error ? (
        <LoadError error={stats.error} onRetry={() => void stats.reload()} />
      ) : valid ? (
        <Spinner />
      ) : null}

      <div class="usage-charts">
        <TrendCard view={monthView} />
        <ShareCard view={monthView} />
      </div>

      <Card
        title="调用记录"
        hint={calls.data?.capped ? undefined : periodLabel}
        flush
        actions={
          <>
            <button type="button" class="btn btn-small" disabled={rows.length === 0} onClick={() => downloadCSV(rows)} title="导出当前页的记录">
              导出 CSV
            </button>
            <button type="button" class="btn btn-small" onClick={() => setConfirmClear(true)}>
              清理日志
            </button>
          </>
        }
      >
        {calls.data?.capped ? (
          <p class="usage-capped small" role="note">
            符合条件的调用共 {fmtNum(total)} 条,较早的部分超出了日志保留条数的查找范围,列表只含最近的记录。
          </p>
        ) : null}
        {calls.data ? (
          <>
            {table}
            <Pager
              page={f.page}
              pages={pages}
              size={f.size}
              total={total}
              onPage={(p) => f.setPage(String(p))}
              onSize={(n) => {
                f.setSize(String(n));
                f.setPage('1');
              }}
            />
          </>
        ) : calls.error ? (
          <div class="usage-pad">
            <LoadError error={calls.error} onRetry={() => void calls.reload()} />
          </div>
        ) : valid ? (
          <Spinner />
        ) : null}
      </Card>

      {stats.data ? <BreakdownTables view={stats.data} periodLabel={periodLabel} /> : null}

      {open?.kind === 'call' ? <CallDetailDialog id={open.id} onClose={() => setOpen(null)} /> : null}
      {open?.kind === 'probe' ? <ProbeRunDialog runId={open.id} onClose={() => setOpen(null)} /> : null}
      <ConfirmDialog open={confirmClear} title="清理日志" confirmLabel="清理全部日志" onConfirm={clearLogs} onClose={() => setConfirmClear(false)}>
        <p>将删除全部调用记录和保存的请求/回答正文,无法恢复。</p>
        <p class="small muted">用量统计、模型验真与脱敏拦截统计分别保存,不受影响。</p>
      </ConfirmDialog>
    </div>
  );
}
