import { Spinner } from '@shared/components/Spinner';
import type { ProbeProgress } from './useProbe';

/** The run in progress: which pair, and how many questions are done. */
export function ProbeProgressCard({ progress }: { progress: ProbeProgress }) {
  const { current, total } = progress;
  const pct = total > 0 ? Math.min(100, Math.round((current * 100) / total)) : 0;
  return (
    <section class="card verify-progress" aria-live="polite">
      <div class="verify-progress-head">
        <span class="verify-progress-title">
          正在检测 {progress.channel} / <span class="mono">{progress.model}</span>
        </span>
        <span class="spacer" />
        <span class="num small muted verify-progress-count">{total > 0 ? `${current} / ${total} 题` : '准备题目…'}</span>
      </div>
      <div
        class="verify-bar"
        role="progressbar"
        aria-label="探针检测进度"
        aria-valuemin={0}
        aria-valuemax={total || 1}
        aria-valuenow={current}
      >
        <div class="verify-bar-fill" style={{ width: `${pct}%` }} />
      </div>
      {total === 0 ? <Spinner label="等待渠道回答" /> : null}
    </section>
  );
}
