import { Icon } from '@shared/components/Icon';
import { PERIODS, STATUSES, type Period, type UsageFilter } from './filters';

export interface FilterOptions {
  clients: string[];
  channels: string[];
  models: string[];
}

function Select({ label, value, onChange, options, all }: { label: string; value: string; onChange: (v: string) => void; options: string[]; all: string }) {
  // The chosen value stays offered even when the current data no longer names it.
  const list = value && !options.includes(value) ? [value, ...options] : options;
  return (
    <label class="field usage-filter-field">
      <span class="field-label">{label}</span>
      <select class="select" aria-label={label} value={value} onChange={(e) => onChange(e.currentTarget.value)}>
        <option value="">{all}</option>
        {list.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
    </label>
  );
}

/** One filter bar for the statistics and the call list; every change goes back to the first page. */
export function FilterBar({ f, options }: { f: UsageFilter; options: FilterOptions }) {
  const first = <T,>(set: (v: T) => void) => (v: T) => {
    set(v);
    f.setPage('1');
  };
  return (
    <div class="toolbar usage-filter" role="search">
      <label class="field usage-filter-search">
        <span class="field-label">搜索</span>
        <span class="usage-search-box">
          <Icon name="search" />
          <input
            type="search"
            aria-label="搜索"
            class="input"
            placeholder="模型、渠道、接口或错误"
            value={f.q}
            onInput={(e) => first(f.setQ)(e.currentTarget.value)}
          />
        </span>
      </label>
      <Select label="工具" value={f.client} onChange={first(f.setClient)} options={options.clients} all="全部工具" />
      <Select label="渠道" value={f.channel} onChange={first(f.setChannel)} options={options.channels} all="全部渠道" />
      <Select label="模型" value={f.model} onChange={first(f.setModel)} options={options.models} all="全部模型" />
      <label class="field usage-filter-field">
        <span class="field-label">状态</span>
        <select class="select" aria-label="状态" value={f.status} onChange={(e) => first(f.setStatus)(e.currentTarget.value)}>
          {STATUSES.map((s) => (
            <option key={s.value} value={s.value}>
              {s.label}
            </option>
          ))}
        </select>
      </label>
      <div class="field">
        <span class="field-label" id="usage-period-label">
          时间范围
        </span>
        <div class="usage-seg" role="group" aria-labelledby="usage-period-label">
          {PERIODS.map((p) => (
            <button
              key={p.value}
              type="button"
              class="usage-seg-btn"
              aria-pressed={f.period === p.value}
              onClick={() => first<Period>(f.setPeriod as (v: Period) => void)(p.value)}
            >
              {p.label}
            </button>
          ))}
        </div>
      </div>
      {f.period === 'custom' ? (
        <div class="usage-custom">
          <div class="row usage-custom-dates">
            <label class="field">
              <span class="field-label">开始日期</span>
              <input type="date" class="input" aria-label="开始日期" value={f.range.from} aria-invalid={f.rangeError ? true : undefined} onInput={(e) => first(f.setFrom)(e.currentTarget.value)} />
            </label>
            <span class="muted usage-dash">–</span>
            <label class="field">
              <span class="field-label">结束日期</span>
              <input type="date" class="input" aria-label="结束日期" value={f.range.to} aria-invalid={f.rangeError ? true : undefined} onInput={(e) => first(f.setTo)(e.currentTarget.value)} />
            </label>
          </div>
          {f.rangeError ? (
            <span class="field-error" role="alert">
              {f.rangeError}
            </span>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
