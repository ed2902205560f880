import { fmtRelative, fmtTime } from '../format';

/** "3 分钟前" with the exact local time on hover. */
export function RelTime({ value }: { value: Date | string | number | null | undefined }) {
  const d = value === null || value === undefined || value === '' ? null : new Date(value);
  if (!d || Number.isNaN(d.getTime())) return <span class="muted">—</span>;
  return (
    <time dateTime={d.toISOString()} title={fmtTime(d)}>
      {fmtRelative(d)}
    </time>
  );
}
