import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { DataTable, type Column } from '@shared/components/DataTable';
import { StatusDot } from '@shared/components/StatusDot';
import { fmtBytes, fmtDay, fmtDuration, fmtNum, fmtTime, fmtTokens } from '@shared/format';
import { PAGE_SIZES } from './filters';
import { flagLabel, isOk, outputSpeed, SPEED_MIN_MS, SPEED_MIN_TOKENS } from './labels';
import { AFFINITY_TEXT, heldFromText } from './routing';
import type { CallRow } from './types';

const pad = (n: number) => String(n).padStart(2, '0');

// Today's calls by their time of day, older ones with the date too.
function shortTime(ts: string): string {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return '—';
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  return fmtDay(d) === fmtDay(new Date()) ? time : `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${time}`;
}

function Marks({ r }: { r: CallRow }) {
  const marks: ComponentChildren[] = [];
  if (r.probe) marks.push(<span key="p" class="chip chip-info usage-chip">探针</span>);
  if (r.held_from?.length) {
    marks.push(
      <span key="h" class="chip chip-warn usage-chip" title={heldFromText(r.held_from)}>
        换渠道
      </span>,
    );
  }
  if (r.masked) {
    marks.push(
      <span key="m" class="chip chip-ok usage-chip" title={`替换了 ${r.masked} 处敏感信息`}>
        脱敏 {r.masked}
      </span>,
    );
  }
  const flags = r.verify?.flags ?? [];
  if (flags.length) {
    marks.push(
      <span key="v" class="chip chip-warn usage-chip" title={'验真提示:' + flags.map(flagLabel).join('、')}>
        验真 {flags.length === 1 ? flagLabel(flags[0]!) : `${flags.length} 项`}
      </span>,
    );
  }
  if (!r.has_detail && !r.probe) marks.push(<span key="d" class="faint small usage-nodetail">无详情</span>);
  return <span class="usage-marks">{marks}</span>;
}

const COLUMNS: Column<CallRow>[] = [
  {
    key: 'ts',
    label: '时间 / 工具',
    width: '128px',
    title: (r) => [fmtTime(r.ts), r.client].filter(Boolean).join('\n'),
    render: (r) => (
      <>
        <div class="num usage-time">{shortTime(r.ts)}</div>
        <div class="meta truncate-line">{r.client || '—'}</div>
      </>
    ),
  },
  {
    key: 'model',
    label: '渠道 / 模型',
    truncate: true,
    title: (r) =>
      [
        r.model,
        r.route ? `客户端请求 ${r.route}` : '',
        [r.channel, r.key ? `Key ${r.key}` : '', r.affinity ? AFFINITY_TEXT : ''].filter(Boolean).join(' · '),
        r.held_from?.length ? heldFromText(r.held_from) : '',
        `${r.method} ${r.path}`,
      ]
        .filter(Boolean)
        .join('\n'),
    render: (r) => (
      <>
        <div class="mono usage-model">
          {r.model || '—'}
          {r.route ? <span class="faint"> ← {r.route}</span> : null}
        </div>
        <div class="meta">
          {r.channel || '未指定渠道'} · {r.path}
        </div>
      </>
    ),
  },
  {
    key: 'tokens',
    label: '输入 / 输出',
    headTitle: 'Token:输入 / 输出,有缓存时下方为缓存命中与写入',
    num: true,
    width: '104px',
    title: (r) => `输入 ${fmtNum(r.tokens_in ?? 0)} · 输出 ${fmtNum(r.tokens_out ?? 0)} · 缓存命中 ${fmtNum(r.cache_read ?? 0)} · 缓存写入 ${fmtNum(r.cache_write ?? 0)}`,
    render: (r) => (
      <>
        <div>
          {fmtTokens(r.tokens_in ?? 0)} / {fmtTokens(r.tokens_out ?? 0)}
        </div>
        {r.cache_read || r.cache_write ? (
          <div class="meta">
            缓存 {fmtTokens(r.cache_read ?? 0)} 命中{r.cache_write ? ` · ${fmtTokens(r.cache_write)} 写入` : ''}
          </div>
        ) : null}
      </>
    ),
  },
  {
    key: 'speed',
    label: '输出速度',
    num: true,
    width: '100px',
    headTitle: `输出 token ÷ 耗时(含等待首个 token);不足 ${SPEED_MIN_TOKENS} 个输出 token 或 ${SPEED_MIN_MS} ms 的调用不显示`,
    render: (r) => {
      const s = outputSpeed(r.tokens_out, r.dur_ms);
      return s === undefined ? <span class="faint">—</span> : `${fmtNum(s, 1)} tok/s`;
    },
  },
  { key: 'dur', label: '耗时', num: true, width: '80px', render: (r) => fmtDuration(r.dur_ms) },
  { key: 'bytes', label: '流量', num: true, width: '80px', headTitle: '交付给客户端的响应字节数', render: (r) => fmtBytes(r.bytes) },
  {
    key: 'status',
    label: '状态',
    width: '68px',
    title: (r) => r.err || undefined,
    render: (r) => <StatusDot tone={isOk(r.status) ? 'ok' : 'err'}>{r.status || '—'}</StatusDot>,
  },
  { key: 'marks', label: '标记', width: '92px', render: (r) => <Marks r={r} /> },
];

export interface PagerProps {
  page: number;
  pages: number;
  size: number;
  total: number;
  onPage: (p: number) => void;
  onSize: (n: number) => void;
}

export function Pager({ page, pages, size, total, onPage, onSize }: PagerProps) {
  return (
    <nav class="usage-pager row" aria-label="分页">
      <span class="muted small">
        共 {fmtNum(total)} 条 · 第 {fmtNum(page)} / {fmtNum(pages)} 页
      </span>
      <span class="spacer" />
      <label class="row small muted">
        每页
        <select class="select usage-size" value={String(size)} onChange={(e) => onSize(Number(e.currentTarget.value))}>
          {PAGE_SIZES.map((n) => (
            <option key={n} value={n}>
              {n} 条
            </option>
          ))}
        </select>
      </label>
      <button type="button" class="btn btn-small" disabled={page <= 1} onClick={() => onPage(1)}>
        首页
      </button>
      <button type="button" class="btn btn-small" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        上一页
      </button>
      <button type="button" class="btn btn-small" disabled={page >= pages} onClick={() => onPage(page + 1)}>
        下一页
      </button>
      <button type="button" class="btn btn-small" disabled={page >= pages} onClick={() => onPage(pages)}>
        末页
      </button>
    </nav>
  );
}

// Rows added per frame: a page of a hundred arrives in slices small enough to keep every frame short.
const SLICE = 25;

/**
 * A new page of rows arrives in slices, one per frame; a refresh of the rows already shown (mostly the same calls)
 * is applied at once, so polling never shortens the list under the reader.
 */
function useProgressive(rows: CallRow[]): CallRow[] {
  const [, repaint] = useState(0);
  const limit = useRef(SLICE);
  const last = useRef<CallRow[] | null>(null);
  const ids = useRef(new Set<string>());
  if (last.current !== rows) {
    const kept = rows.filter((r) => r.id && ids.current.has(r.id)).length;
    limit.current = kept * 2 >= rows.length ? rows.length : SLICE;
    last.current = rows;
    ids.current = new Set(rows.map((r) => r.id ?? ''));
  }
  useEffect(() => {
    if (limit.current >= rows.length) return;
    const frame = requestAnimationFrame(() => {
      limit.current += SLICE;
      repaint((n) => n + 1);
    });
    return () => cancelAnimationFrame(frame);
  });
  return rows.length > limit.current ? rows.slice(0, limit.current) : rows;
}

export function CallTable({ rows, onOpen, empty }: { rows: CallRow[]; onOpen: (r: CallRow) => void; empty: ComponentChildren }) {
  const visible = useProgressive(rows);
  // Fixed column widths: the browser lays out a hundred rows without measuring every cell first.
  return (
    <div class="usage-calls">
      <DataTable
        columns={COLUMNS}
        rows={visible}
        rowKey={(r, i) => r.id || `${r.ts}-${i}`}
        onRowClick={onOpen}
        rowClass={(r) => (!r.has_detail && !r.probe ? 'usage-row-nodetail' : undefined)}
        empty={empty}
        caption="调用记录"
      />
    </div>
  );
}
