import { StatusDot } from '@shared/components/StatusDot';
import { fmtNum } from '@shared/format';
import { keyStateText, keyTone } from './keyPool';
import type { ChannelKey } from './types';

/** A channel's keys in the list: mask, state and calls today for each, side by side. */
export function KeyPool({ keys }: { keys: ChannelKey[] }) {
  return (
    <div class="channels-pool">
      <span class="channels-pool-label">Key 池 · {keys.length} 个</span>
      <ul class="channels-keys" aria-label="Key 池">
        {keys.map((k, i) => (
          <li key={i} class="channels-key">
            <span class="mono channels-key-mask">{k.mask}</span>
            <span class="channels-key-state" title={keyStateText(k)}>
              <StatusDot tone={keyTone(k)}>
                <span class="channels-key-word">{keyStateText(k)}</span>
              </StatusDot>
            </span>
            <span class="channels-key-calls" title="今日调用次数">
              今日 {fmtNum(k.calls_today ?? 0)} 次
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** "可疑: <model>" for each model verification doubts on this channel; "已降级" when such pairs are tried last. */
export function SuspectBadges({ models, demoted }: { models: string[]; demoted: boolean }) {
  const title = demoted ? '验真判定可疑;已降级:该模型的调用先用其他渠道' : '验真判定可疑(仅提示,路由不变)';
  return (
    <div class="channels-suspects">
      {models.map((m) => (
        <span key={m} class="chip chip-warn channels-suspect" title={`${title}\n${m}`}>
          <span class="channels-suspect-model">可疑: {m}</span>
          {demoted ? <span class="channels-suspect-demoted">已降级</span> : null}
        </span>
      ))}
    </div>
  );
}
