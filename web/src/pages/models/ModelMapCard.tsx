import { Card } from '@shared/components/Card';
import type { Column } from '@shared/components/DataTable';
import { DataTable } from '@shared/components/DataTable';
import { EmptyState } from '@shared/components/EmptyState';
import { fmtNum } from '@shared/format';
import { useDebounced } from '@shared/hooks/useDebounced';
import { useQueryState } from '@shared/hooks/useQueryState';
import type { ChannelBrief } from './types';
import { byPriority, channelLink } from './types';

export interface ModelRow {
  id: string;
  channels: ChannelBrief[];
  /** 30-day figures; undefined when the statistics could not be read. */
  requests?: number;
  errors?: number;
}

function Marked({ text, query }: { text: string; query: string }) {
  const at = query ? text.indexOf(query) : -1;
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <mark>{text.slice(at, at + query.length)}</mark>
      {text.slice(at + query.length)}
    </>
  );
}

/** Every routable model with its 30-day use and the channels that offer it, in the order they are tried. */
export function ModelMapCard({ rows, statsKnown }: { rows: ModelRow[]; statsKnown: boolean }) {
  const [q, setQ] = useQueryState('q');
  const [show, setShow] = useQueryState('show');
  const query = useDebounced(q, 200).trim().toLowerCase();

  const shown = rows.filter((r) => {
    if (query && !r.id.includes(query) && !r.channels.some((c) => c.name.toLowerCase().includes(query))) return false;
    if (show === 'unused') return statsKnown && !r.requests;
    if (show === 'failing') return statsKnown && (r.errors ?? 0) > 0;
    return true;
  });

  const columns: Column<ModelRow>[] = [
    { key: 'id', label: '模型', mono: true, render: (r) => <Marked text={r.id} query={query} /> },
    {
      key: 'requests',
      label: '30 天调用',
      num: true,
      width: '96px',
      render: (r) => (r.requests ? fmtNum(r.requests) : <span class="faint">{statsKnown ? '未使用' : '—'}</span>),
    },
    {
      key: 'errors',
      label: '失败',
      num: true,
      width: '72px',
      render: (r) => (r.errors ? <span class="models-fail">{fmtNum(r.errors)}</span> : <span class="faint">{statsKnown ? '0' : '—'}</span>),
    },
    {
      key: 'channels',
      label: '渠道(按尝试顺序)',
      render: (r) => (
        <ol class="models-chain" aria-label={`${r.id} 的渠道`}>
          {byPriority(r.channels).map((c, i) => (
            <li key={c.id}>
              <a class="chip" href={channelLink(c.name)} title={`优先级 ${c.priority} · 在渠道管理中查看`}>
                <span class="models-step">{i + 1}</span>
                <Marked text={c.name} query={query} />
              </a>
            </li>
          ))}
        </ol>
      ),
    },
  ];

  const unused = rows.filter((r) => !r.requests).length;

  return (
    <Card
      flush
      title="模型 → 渠道"
      hint={statsKnown ? `${rows.length} 个可路由模型,30 天内未使用 ${unused} 个` : '用量统计暂不可用'}
    >
      <div class="toolbar models-toolbar">
        <label class="sr-only" for="models-search">
          搜索模型或渠道
        </label>
        <input
          id="models-search"
          class="input"
          type="search"
          placeholder="搜索模型或渠道 (/)"
          value={q}
          onInput={(e) => setQ(e.currentTarget.value)}
        />
        <select class="select" aria-label="显示" value={show} onChange={(e) => setShow(e.currentTarget.value)}>
          <option value="">全部模型</option>
          <option value="unused">30 天未使用</option>
          <option value="failing">有失败</option>
        </select>
        <span class="spacer" />
        <span class="small muted">{shown.length === rows.length ? `共 ${rows.length} 个` : `${shown.length} / ${rows.length} 个`}</span>
      </div>
      <DataTable
        columns={columns}
        rows={shown}
        rowKey={(r) => r.id}
        caption="模型到渠道"
        maxHeight="560px"
        empty={
          rows.length ? (
            <EmptyState
              title="没有符合条件的模型"
              action={
                <button
                  type="button"
                  class="btn"
                  onClick={() => {
                    setQ('');
                    setShow('');
                  }}
                >
                  清除筛选
                </button>
              }
            />
          ) : (
            <EmptyState
              title="还没有可路由的模型"
              hint="在渠道里声明模型(或用「拉取模型」从渠道获取),它们就会出现在这里。"
              action={
                <a class="btn" href="/channels">
                  去渠道管理
                </a>
              }
            />
          )
        }
      />
    </Card>
  );
}
