import { fmtDay } from '@shared/format';
import { useDebounced } from '@shared/hooks/useDebounced';
import { useQueryState } from '@shared/hooks/useQueryState';

export type Period = 'today' | '7d' | '30d' | 'custom';

export const PERIODS: { value: Period; label: string }[] = [
  { value: 'today', label: '今天' },
  { value: '7d', label: '近 7 天' },
  { value: '30d', label: '近 30 天' },
  { value: 'custom', label: '自定义' },
];

export const STATUSES = [
  { value: '', label: '全部' },
  { value: 'ok', label: '成功' },
  { value: 'err', label: '失败' },
  { value: 'probe', label: '探针' },
];

export const PAGE_SIZES = [10, 20, 50, 100];

/** The local day `n` days before today. */
export function daysAgo(n: number): string {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - n);
  return fmtDay(d);
}

/** The filter bar's state, kept in the URL. */
export function useUsageFilter() {
  const [q, setQ] = useQueryState('q');
  const [client, setClient] = useQueryState('client');
  const [channel, setChannel] = useQueryState('channel');
  const [model, setModel] = useQueryState('model');
  const [status, setStatus] = useQueryState('status');
  const [periodRaw, setPeriod] = useQueryState('period', 'today');
  const [from, setFrom] = useQueryState('from');
  const [to, setTo] = useQueryState('to');
  const [sizeRaw, setSize] = useQueryState('size', '10');
  const [pageRaw, setPage] = useQueryState('page', '1');
  const period: Period = PERIODS.some((p) => p.value === periodRaw) ? (periodRaw as Period) : 'today';
  const size = PAGE_SIZES.includes(Number(sizeRaw)) ? Number(sizeRaw) : 10;
  const page = Math.max(1, Math.floor(Number(pageRaw)) || 1);
  const query = useDebounced(q.trim(), 200);

  const today = daysAgo(0);
  let range = { from: today, to: today };
  if (period === '7d') range = { from: daysAgo(6), to: today };
  else if (period === '30d') range = { from: daysAgo(29), to: today };
  else if (period === 'custom') range = { from: from || today, to: to || today };
  const rangeError = range.from > range.to ? '开始日期不能晚于结束日期' : '';

  return {
    q, setQ, query, client, setClient, channel, setChannel, model, setModel, status, setStatus,
    period, setPeriod, from, setFrom, to, setTo, range, rangeError,
    size, setSize, page, setPage,
  };
}

export type UsageFilter = ReturnType<typeof useUsageFilter>;
