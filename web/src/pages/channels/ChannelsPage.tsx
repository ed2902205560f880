import { useState } from 'preact/hooks';
import { api, errorMessage } from '@shared/api';
import { Card } from '@shared/components/Card';
import type { Column } from '@shared/components/DataTable';
import { DataTable } from '@shared/components/DataTable';
import { EmptyState } from '@shared/components/EmptyState';
import { Icon } from '@shared/components/Icon';
import { LoadView } from '@shared/components/LoadView';
import { StatCard } from '@shared/components/StatCard';
import { StatusDot } from '@shared/components/StatusDot';
import { Switch } from '@shared/components/Switch';
import { toast } from '@shared/components/Toast';
import { fmtNum } from '@shared/format';
import { useDebounced } from '@shared/hooks/useDebounced';
import { useLoad } from '@shared/hooks/useLoad';
import { useQueryState } from '@shared/hooks/useQueryState';
import { ChannelDeleteDialog } from './ChannelDeleteDialog';
import { ChannelForm } from './ChannelForm';
import { ChannelTestDialog } from './ChannelTestDialog';
import { Highlight } from './Highlight';
import { KeyPool, SuspectBadges } from './KeyPool';
import { poolOf, poolWorthShowing } from './keyPool';
import { RowIcon } from './RowIcon';
import type { Channel, ChannelList } from './types';
import { authLabel, fmtSeconds, kindLabel, mergeModels, reasoningLabel } from './types';

type Open =
  | { kind: 'none' }
  | { kind: 'form'; channel: Channel | null }
  | { kind: 'test'; channel: Channel }
  | { kind: 'delete'; channel: Channel };

function matches(ch: Channel, q: string, kind: string, status: string): boolean {
  if (kind && ch.kind !== kind) return false;
  if (status === 'on' && !ch.enabled) return false;
  if (status === 'off' && ch.enabled) return false;
  if (status === 'tripped' && !ch.circuit_open && !ch.circuit_fails) return false;
  if (!q) return true;
  const t = q.toLowerCase();
  return (
    ch.name.toLowerCase().includes(t) ||
    ch.base_url.toLowerCase().includes(t) ||
    ch.models.some((m) => m.toLowerCase().includes(t))
  );
}

function Circuit({ ch }: { ch: Channel }) {
  if (ch.circuit_open) {
    const left = ch.circuit_remain_sec ?? 0;
    return (
      <StatusDot tone="err" title="连续失败后暂停使用,到时自动重试">
        {'熔断 · ' + (left > 0 ? fmtSeconds(left) + '后重试' : '即将重试')}
      </StatusDot>
    );
  }
  if (ch.circuit_fails) return <StatusDot tone="warn">{`连续失败 ${ch.circuit_fails} 次`}</StatusDot>;
  if (!ch.enabled) return <StatusDot tone="off">已停用</StatusDot>;
  return <StatusDot tone="ok">正常</StatusDot>;
}

// The channel's state, then the models verification doubts on it.
function StateCell({ ch }: { ch: Channel }) {
  const suspects = ch.suspect_models ?? [];
  return (
    <div class="channels-state">
      <Circuit ch={ch} />
      {suspects.length ? <SuspectBadges models={suspects} demoted={!!ch.demoted} /> : null}
    </div>
  );
}

// The key pool gets a line of its own under the channel when there is more than one key or one is out of use:
// in a cell it would widen the table past the window.
function poolLine(ch: Channel) {
  const keys = poolOf(ch);
  return poolWorthShowing(keys) ? <KeyPool keys={keys} /> : null;
}

function ModelsCell({ models, q }: { models: string[]; q: string }) {
  if (!models.length) return <span class="faint">未声明</span>;
  const t = q.trim().toLowerCase();
  // A searched model is shown first, so the row says why it matched.
  const shown = t ? [...models].sort((a, b) => Number(b.toLowerCase().includes(t)) - Number(a.toLowerCase().includes(t))) : models;
  return (
    <div class="channels-models">
      {shown.slice(0, 2).map((m) => (
        <span key={m} class="channels-model mono">
          <Highlight text={m} query={q} />
        </span>
      ))}
      {models.length > 2 ? <span class="faint small">+{models.length - 2}</span> : null}
    </div>
  );
}

export function ChannelsPage() {
  const load = useLoad((signal) => api.get<ChannelList>('/api/channels', undefined, signal), [], { poll: 15000 });
  const [q, setQ] = useQueryState('q');
  const [kind, setKind] = useQueryState('kind');
  const [status, setStatus] = useQueryState('status');
  const query = useDebounced(q, 200);
  const [open, setOpen] = useState<Open>({ kind: 'none' });
  const [fetching, setFetching] = useState<Record<string, boolean>>({});

  const replace = (saved: Channel) =>
    load.setData((prev) => prev && { channels: prev.channels.map((c) => (c.id === saved.id ? saved : c)) });
  const patch = (id: string, change: Partial<Channel>) =>
    load.setData((prev) => prev && { channels: prev.channels.map((c) => (c.id === id ? { ...c, ...change } : c)) });
  const close = () => setOpen({ kind: 'none' });

  const toggle = async (ch: Channel, enabled: boolean) => {
    patch(ch.id, { enabled });
    try {
      // The note goes along: an update without it would clear it.
      replace(await api.put<Channel>(`/api/channels/${encodeURIComponent(ch.id)}`, { enabled, note: ch.note }));
      toast(enabled ? `已启用「${ch.name}」` : `已停用「${ch.name}」`);
    } catch (e) {
      patch(ch.id, { enabled: !enabled });
      toast(`「${ch.name}」未能${enabled ? '启用' : '停用'}:${errorMessage(e)}`, 'err');
    }
  };

  const fetchModels = async (ch: Channel) => {
    setFetching((f) => ({ ...f, [ch.id]: true }));
    try {
      const got = await api.post<{ models: string[] | null; count: number }>(`/api/channels/${encodeURIComponent(ch.id)}/fetch-models`);
      const fetched = got.models ?? [];
      const { models, added } = mergeModels(ch.models, fetched);
      if (added > 0) {
        replace(await api.put<Channel>(`/api/channels/${encodeURIComponent(ch.id)}`, { models, note: ch.note }));
        toast(`「${ch.name}」拉取到 ${fmtNum(fetched.length)} 个模型,新增 ${fmtNum(added)} 个`);
      } else {
        toast(`「${ch.name}」拉取到 ${fmtNum(fetched.length)} 个模型,没有新增`, 'info');
      }
    } catch (e) {
      toast(`「${ch.name}」拉取模型失败:${errorMessage(e)}`, 'err');
    } finally {
      setFetching((f) => ({ ...f, [ch.id]: false }));
    }
  };

  const stop = (e: Event) => e.stopPropagation();

  const columns: Column<Channel>[] = [
    {
      key: 'enabled',
      label: '启用',
      width: '56px',
      render: (ch) => (
        <span onClick={stop}>
          <Switch checked={ch.enabled} onChange={(on) => void toggle(ch, on)} label={`启用 ${ch.name}`} />
        </span>
      ),
    },
    {
      key: 'name',
      label: '渠道',
      render: (ch) => (
        <div class="channels-name">
          <div class="row channels-name-line">
            <strong class="channels-title" title={ch.name}>
              <Highlight text={ch.name} query={query} />
            </strong>
            {ch.catch_all ? (
              <span class="chip chip-info" title="接受任何模型名,在声明了该模型的渠道之后尝试">
                兜底
              </span>
            ) : null}
          </div>
          <div class="channels-url mono" title={ch.base_url}>
            <Highlight text={ch.base_url} query={query} />
          </div>
          {ch.note ? (
            <div class="channels-note faint" title={ch.note}>
              {ch.note}
            </div>
          ) : null}
        </div>
      ),
    },
    {
      key: 'kind',
      label: '类型 / 认证',
      render: (ch) => (
        <div>
          <div>{kindLabel(ch.kind)}</div>
          <div class="meta" title={ch.auth_mode ? '认证方式' : '认证方式:按类型自动选择'}>
            {authLabel(ch)}
            {ch.auth_mode ? '' : ' · 自动'}
          </div>
        </div>
      ),
    },
    { key: 'models', label: '模型', render: (ch) => <ModelsCell models={ch.models} q={query} />, title: (ch) => ch.models.join('\n') },
    {
      key: 'priority',
      label: '优先级',
      num: true,
      width: '64px',
      headTitle: '数字越小越先使用;同优先级的渠道按权重分配新会话',
      render: (ch) => (
        <>
          <div>{fmtNum(ch.priority)}</div>
          {(ch.weight ?? 1) > 1 ? (
            <div class="meta" title="权重:同优先级的渠道按权重分配新会话">
              权重 {fmtNum(ch.weight)}
            </div>
          ) : null}
        </>
      ),
    },
    {
      key: 'reasoning',
      label: '推理 / Key',
      render: (ch) => (
        <div>
          <div class="meta" title="推理强度传给渠道的方式">
            {reasoningLabel(ch.reasoning_param)}
          </div>
          {ch.responses_api === 'chat' ? (
            <div class="meta" title="Responses 请求转换为 Chat Completions 发送">
              Responses → Chat
            </div>
          ) : null}
          {ch.key_set ? (
            <div class="meta mono" title={poolOf(ch).map((k) => k.mask).join('\n')}>
              {poolOf(ch).length > 1 ? `${poolOf(ch).length} 个 Key` : 'Key 已设置'}
            </div>
          ) : (
            <StatusDot tone="warn">Key 未设置</StatusDot>
          )}
        </div>
      ),
    },
    { key: 'circuit', label: '状态', render: (ch) => <StateCell ch={ch} /> },
    {
      key: 'actions',
      label: <span class="sr-only">操作</span>,
      render: (ch) => (
        <div class="row-actions" onClick={stop}>
          <button type="button" class="btn btn-small btn-ghost" onClick={() => setOpen({ kind: 'test', channel: ch })}>
            测试
          </button>
          <button type="button" class="btn btn-small btn-ghost" disabled={fetching[ch.id]} onClick={() => void fetchModels(ch)}>
            {fetching[ch.id] ? '拉取中…' : '拉取模型'}
          </button>
          <button
            type="button"
            class="btn btn-small btn-icon btn-ghost"
            aria-label="编辑"
            title="编辑"
            onClick={() => setOpen({ kind: 'form', channel: ch })}
          >
            <RowIcon name="edit" />
          </button>
          <button
            type="button"
            class="btn btn-small btn-icon btn-ghost btn-danger-text"
            aria-label="删除"
            title="删除"
            onClick={() => setOpen({ kind: 'delete', channel: ch })}
          >
            <RowIcon name="trash" />
          </button>
        </div>
      ),
    },
  ];

  const addButton = (
    <button type="button" class="btn btn-primary" onClick={() => setOpen({ kind: 'form', channel: null })}>
      <Icon name="plus" size={14} />
      添加渠道
    </button>
  );

  return (
    <>
      <LoadView load={load}>
        {({ channels }) => {
          const rows = channels.filter((ch) => matches(ch, query, kind, status));
          const on = channels.filter((c) => c.enabled);
          const tripped = channels.filter((c) => c.circuit_open).length;
          const failing = channels.filter((c) => !c.circuit_open && c.circuit_fails).length;
          const models = new Set(on.filter((c) => !c.catch_all).flatMap((c) => c.models.map((m) => m.toLowerCase())));
          const catchAll = on.filter((c) => c.catch_all);
          if (!channels.length) {
            return (
              <Card>
                <EmptyState
                  title="还没有渠道 · 添加第一个渠道"
                  hint="渠道是上游模型服务的地址和 Key(OpenAI 或 Anthropic 兼容)。添加后,客户端对本机网关的调用会按模型转发到它。"
                  action={addButton}
                />
              </Card>
            );
          }
          return (
            <>
              <div class="stat-grid">
                <StatCard label="渠道" value={fmtNum(channels.length)} hint={`${on.length} 个启用`} />
                <StatCard label="可路由模型" value={fmtNum(models.size)} hint="启用的非兜底渠道声明的模型" />
                <StatCard
                  label="兜底渠道"
                  value={catchAll.length ? catchAll.map((c) => c.name).join('、') : '未设置'}
                  hint={catchAll.length ? '接受任何模型名' : '未声明的模型将返回 404'}
                />
                <StatCard
                  label="熔断中"
                  value={fmtNum(tripped)}
                  tone={tripped ? 'err' : failing ? 'warn' : 'ok'}
                  hint={failing ? `另有 ${failing} 个连续失败` : tripped ? '到时自动重试' : '全部正常'}
                />
              </div>
              <Card
                flush
                title="渠道"
                hint="按优先级排列;同一模型先用优先级数字小的渠道,失败(429、5xx、连接错误)时换下一个"
                actions={addButton}
              >
                <div class="toolbar channels-toolbar">
                  <label class="sr-only" for="channels-search">
                    搜索渠道
                  </label>
                  <input
                    id="channels-search"
                    class="input"
                    type="search"
                    placeholder="搜索名称、URL 或模型 (/)"
                    value={q}
                    onInput={(e) => setQ(e.currentTarget.value)}
                  />
                  <select class="select" aria-label="类型" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
                    <option value="">全部类型</option>
                    <option value="openai">OpenAI 兼容</option>
                    <option value="anthropic">Anthropic 兼容</option>
                    <option value="gemini">Gemini</option>
                  </select>
                  <select class="select" aria-label="状态" value={status} onChange={(e) => setStatus(e.currentTarget.value)}>
                    <option value="">全部状态</option>
                    <option value="on">已启用</option>
                    <option value="off">已停用</option>
                    <option value="tripped">熔断或连续失败</option>
                  </select>
                  <span class="spacer" />
                  <span class="small muted">
                    {rows.length === channels.length ? `共 ${channels.length} 个` : `${rows.length} / ${channels.length} 个`}
                  </span>
                </div>
                <div class="channels-table">
                <DataTable
                  columns={columns}
                  rows={rows}
                  rowKey={(ch) => ch.id}
                  rowClass={(ch) => (ch.enabled ? undefined : 'row-muted')}
                  rowExtra={poolLine}
                  onRowClick={(ch) => setOpen({ kind: 'form', channel: ch })}
                  caption="渠道列表"
                  empty={
                    <EmptyState
                      title="没有符合条件的渠道"
                      action={
                        <button
                          type="button"
                          class="btn"
                          onClick={() => {
                            setQ('');
                            setKind('');
                            setStatus('');
                          }}
                        >
                          清除筛选
                        </button>
                      }
                    />
                  }
                />
                </div>
              </Card>
            </>
          );
        }}
      </LoadView>
      {open.kind === 'form' ? (
        <ChannelForm
          channel={open.channel}
          onClose={close}
          onSaved={(saved, created) => {
            close();
            if (created) load.setData((prev) => prev && { channels: [...prev.channels, saved] });
            else replace(saved);
            // The list's order follows priority and name: let the server sort it.
            void load.reload();
          }}
        />
      ) : null}
      {open.kind === 'test' ? <ChannelTestDialog channel={open.channel} onClose={close} /> : null}
      {open.kind === 'delete' ? (
        <ChannelDeleteDialog
          channel={open.channel}
          onClose={close}
          onDeleted={() => {
            const gone = open.channel;
            load.setData((prev) => prev && { channels: prev.channels.filter((c) => c.id !== gone.id) });
            toast(`已删除渠道「${gone.name}」`);
          }}
        />
      ) : null}
    </>
  );
}
