import { Card } from '@shared/components/Card';
import { EmptyState } from '@shared/components/EmptyState';
import { fmtNum } from '@shared/format';
import { useMemo } from 'preact/hooks';
import { lastDays } from './days';
import { LazyChart } from './LazyChart';
import type { StatDay } from './types';

/** Requests and failures per day over the last 14 days; days without records count as zero. */
export function TrendCard({ days }: { days: StatDay[] | null }) {
  const { x, values, total, errors } = useMemo(() => {
    const byDay = new Map((days ?? []).map((d) => [d.day, d]));
    const span = lastDays(14);
    const req = span.map((d) => byDay.get(d.day)?.requests ?? 0);
    const err = span.map((d) => byDay.get(d.day)?.errors ?? 0);
    return {
      x: span.map((d) => d.x),
      values: [req, err],
      total: req.reduce((a, b) => a + b, 0),
      errors: err.reduce((a, b) => a + b, 0),
    };
  }, [days]);
  return (
    <Card
      title="近 14 天请求"
      hint={total > 0 ? `共 ${fmtNum(total)} 次 · 失败 ${fmtNum(errors)} 次` : undefined}
      actions={
        <a class="btn btn-small btn-ghost" href="/usage">
          用量详情
        </a>
      }
    >
      {total === 0 ? (
        <div class="overview-trend-empty">
          <EmptyState
            title="近 14 天还没有调用"
            hint="把常用工具指向本机中转后,每天的请求和失败次数会显示在这里"
            action={
              <a class="btn" href="/tools">
                去工具接入
              </a>
            }
          />
        </div>
      ) : (
        <LazyChart
          label="近 14 天每日请求数"
          kind="bars"
          height={180}
          x={x}
          values={values}
          series={[
            { label: '请求', color: 'accent' },
            { label: '失败', color: 'err' },
          ]}
          yFormat={(v) => (Number.isInteger(v) ? fmtNum(v) : '')}
        />
      )}
    </Card>
  );
}
