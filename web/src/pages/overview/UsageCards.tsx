import { StatCard } from '@shared/components/StatCard';
import { fmtBytes, fmtNum, fmtPercent, fmtTokens } from '@shared/format';
import type { StatCellView } from './types';

/** Today's requests, errors, tokens and traffic (GET /api/stats). */
export function UsageCards({ today: t }: { today: StatCellView }) {
  const errors =
    t.errors > 0 ? (
      <span class="overview-err">
        失败 {fmtNum(t.errors)} 次 · 成功率 {fmtPercent((t.requests - t.errors) / Math.max(1, t.requests))}
      </span>
    ) : t.requests > 0 ? (
      '没有失败'
    ) : (
      '今天还没有调用'
    );
  return (
    <>
      <StatCard label="今日请求" value={fmtNum(t.requests)} hint={errors} />
      <StatCard
        label="今日输入 Token"
        value={fmtTokens(t.tokens_in)}
        title={`${fmtNum(t.tokens_in)} tok`}
        hint={t.cache_read > 0 ? `缓存命中 ${fmtTokens(t.cache_read)}` : '提示词与上下文'}
      />
      <StatCard label="今日输出 Token" value={fmtTokens(t.tokens_out)} title={`${fmtNum(t.tokens_out)} tok`} hint="模型生成的内容" />
      <StatCard label="今日流量" value={fmtBytes(t.bytes)} title={`${fmtNum(t.bytes)} 字节`} hint="请求与响应正文" />
    </>
  );
}
