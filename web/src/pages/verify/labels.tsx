import { StatusDot } from '@shared/components/StatusDot';
import { fmtNum } from '@shared/format';

export function PairStatus({ status, title, demoted }: { status: string; title?: string; demoted?: boolean }) {
  if (status === 'suspect') {
    return (
      <span class="verify-suspect">
        <StatusDot tone="err" title={title}>
          可疑
        </StatusDot>
        {demoted ? (
          <span class="chip chip-warn verify-demoted" title="该模型的调用先用其他渠道,此渠道排在最后">
            已降级
          </span>
        ) : null}
      </span>
    );
  }
  if (status === 'ok') return <StatusDot tone="ok" title={title}>正常</StatusDot>;
  if (status === 'collecting') return <StatusDot tone="info" title={title}>采集中</StatusDot>;
  return <StatusDot tone="off" title={title}>{status || '—'}</StatusDot>;
}

export function scoreTone(score: number): string {
  if (score < 50) return 'verify-score-err';
  if (score < 80) return 'verify-score-warn';
  return 'verify-score-ok';
}

/** "85 分" coloured by how good it is. */
export function Score({ score }: { score: number }) {
  return <span class={`verify-score ${scoreTone(score)}`}>{fmtNum(score, 0)} 分</span>;
}

/** The collection mode in a few words. */
export function modeText(passive: boolean, probeOn: boolean, probeMin: number): string {
  const parts = [passive ? '被动采集' : '被动采集关闭'];
  if (!probeOn) parts.push('探针关闭');
  else parts.push(probeMin > 0 ? `每 ${probeMin} 分钟探针` : '手动探针');
  return parts.join(' · ');
}

/** Probe runs started by hand have ids "p…", automatic ones "pa…". */
export function runOrigin(id: string): string {
  return id.startsWith('pa') ? '自动' : '手动';
}
