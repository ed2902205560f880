import type { ComponentChildren } from 'preact';
import { DataTable, type Column } from '@shared/components/DataTable';
import { EmptyState } from '@shared/components/EmptyState';
import { RelTime } from '@shared/components/RelTime';
import { fmtNum } from '@shared/format';
import { PairStatus, Score } from './labels';
import { when, type ProbeTarget, type VerifyPair } from './types';

interface Props {
  pairs: VerifyPair[];
  /** Everything before filtering: tells "no data yet" from "nothing matches". */
  total: number;
  targetOf: (p: VerifyPair) => ProbeTarget | undefined;
  probeBusy: boolean;
  onProbe: (t: ProbeTarget) => void;
  onReset: (p: VerifyPair) => void;
  emptyAction?: ComponentChildren;
}

function upstreamList(p: VerifyPair): [string, number][] {
  return Object.entries(p.upstream ?? {}).sort((a, b) => b[1] - a[1]);
}

function Upstream({ pair }: { pair: VerifyPair }) {
  const list = upstreamList(pair);
  if (list.length === 0) return <span class="faint">—</span>;
  const shown = list.slice(0, 2);
  return (
    <span class="verify-upstream">
      {shown.map(([name, n]) => (
        <span key={name} class="verify-upstream-item">
          <span class="mono">{name}</span>
          <span class="faint small"> ×{fmtNum(n)}</span>
        </span>
      ))}
      {list.length > shown.length ? <span class="faint small">+{list.length - shown.length}</span> : null}
    </span>
  );
}

function statusTitle(p: VerifyPair): string | undefined {
  const lines: string[] = [];
  if (p.recent_window > 0) lines.push(`最近 ${p.recent_window} 次中 ${p.recent_mismatch} 次上游模型不一致`);
  if (p.mismatch > 0) lines.push(`累计不一致 ${p.mismatch} 次`);
  if (p.dup_bad > 0) lines.push(`重复提示 token 异常 ${p.dup_bad} 次`);
  const last = p.alerts?.[p.alerts.length - 1];
  if (last) lines.push(`最近告警:${last.msg}`);
  return lines.length ? lines.join('\n') : undefined;
}

export function PairTable({ pairs, total, targetOf, probeBusy, onProbe, onReset, emptyAction }: Props) {
  const columns: Column<VerifyPair>[] = [
    {
      key: 'pair',
      label: '渠道 / 模型',
      render: (p) => (
        <div class="verify-pair">
          <span class="verify-pair-channel">{p.channel}</span>
          <span class="mono verify-pair-model" title={p.model}>
            {p.model}
          </span>
        </div>
      ),
    },
    {
      key: 'status',
      label: '状态',
      render: (p) => (
        <div class="verify-status">
          <PairStatus status={p.status} title={statusTitle(p)} demoted={p.demoted} />
          {p.status_reason ? (
            <span class="verify-status-reason" title={p.status_reason}>
              {p.status_reason}
            </span>
          ) : null}
        </div>
      ),
    },
    { key: 'samples', label: '样本', num: true, render: (p) => fmtNum(p.samples) },
    {
      key: 'upstream',
      label: '上游报告模型',
      render: (p) => <Upstream pair={p} />,
      title: (p) => upstreamList(p).map(([n, c]) => `${n} × ${c}`).join('\n') || undefined,
    },
    { key: 'fp', label: '指纹', num: true, render: (p) => fmtNum(p.fingerprints), headTitle: '见到的不同 system_fingerprint 个数' },
    {
      key: 'cpt',
      label: '密度',
      num: true,
      headTitle: '平均每个提示 token 对应的字符数',
      render: (p) => (p.cpt_mean > 0 ? fmtNum(p.cpt_mean, 2) : '—'),
    },
    {
      key: 'reasoning',
      label: '推理',
      num: true,
      headTitle: '带推理内容的回答 / 有记录的回答',
      render: (p) => (p.reasoning + p.non_reasoning > 0 ? `${fmtNum(p.reasoning)} / ${fmtNum(p.reasoning + p.non_reasoning)}` : '—'),
    },
    { key: 'last', label: '最近活动', render: (p) => <span class="verify-nowrap"><RelTime value={when(p.last_at)} /></span> },
    {
      key: 'probe',
      label: '探针得分',
      render: (p) => {
        const target = targetOf(p);
        const at = when(p.probe_at);
        return (
          <div class="verify-probe-cell">
            {p.probe_total > 0 ? (
              <span title={at ? `检测于 ${new Date(at).toLocaleString()}` : undefined}>
                <Score score={p.probe_score} />
                <span class="faint small">
                  {' '}
                  {p.probe_pass}/{p.probe_total}
                </span>
              </span>
            ) : (
              <span class="faint">未检测</span>
            )}
            {target ? (
              <button
                type="button"
                class="btn btn-small"
                disabled={probeBusy}
                aria-label={`检测 ${p.channel} / ${p.model}`}
                onClick={(e) => {
                  e.stopPropagation();
                  onProbe(target);
                }}
              >
                检测
              </button>
            ) : null}
          </div>
        );
      },
    },
    {
      key: 'actions',
      label: <span class="sr-only">操作</span>,
      render: (p) => (
        <button
          type="button"
          class="btn btn-small btn-ghost"
          aria-label={`重置 ${p.channel} / ${p.model}`}
          onClick={(e) => {
            e.stopPropagation();
            onReset(p);
          }}
        >
          重置
        </button>
      ),
    },
  ];

  return (
    <div class="verify-pairs">
      <DataTable
        columns={columns}
        rows={pairs}
        rowKey={(p) => p.key}
        rowClass={(p) => (p.status === 'suspect' ? 'verify-row-suspect' : undefined)}
        caption="渠道 × 模型验真状态"
        empty={
          total === 0 ? (
            <EmptyState
              title="还没有验真数据"
              hint="通过本机中转发出调用后,每个渠道 × 模型的样本会出现在这里;也可以打开校准探针,主动检测某个渠道的模型。"
              action={emptyAction}
            />
          ) : (
            <EmptyState title="没有符合筛选条件的渠道 × 模型" hint="换一个状态或清空搜索框。" />
          )
        }
      />
    </div>
  );
}
