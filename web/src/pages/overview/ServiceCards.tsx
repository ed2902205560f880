import { StatCard } from '@shared/components/StatCard';
import { fmtNum, fmtUptime } from '@shared/format';
import { useServiceStatus } from '@shared/shell/status';

export interface ServiceCardsProps {
  /** Enabled alias routes (undefined while unknown). */
  aliases: number | undefined;
  /** An enabled catch-all channel takes any model name. */
  catchAll: boolean;
}

/** Service, channels, routable models and calls since start, from the shell's GET /api/status. */
export function ServiceCards({ aliases, catchAll }: ServiceCardsProps) {
  const { state, status: s } = useServiceStatus();
  const service =
    state === 'running' && s ? (
      <StatCard label="服务" value="运行中" tone="ok" hint={`v${s.version} · 端口 ${s.port}`} />
    ) : state === 'down' ? (
      <StatCard label="服务" value="未连接" tone="err" hint="每 8 秒重试一次" />
    ) : state === 'auth' ? (
      <StatCard label="服务" value="需要 Key" tone="warn" hint="访问 Key 未填写或不正确" />
    ) : (
      <StatCard label="服务" value="—" hint="正在检查" />
    );
  const models = s ? s.models + (aliases ?? 0) : undefined;
  const modelHint = [aliases ? `含 ${aliases} 个别名` : s ? '没有别名路由' : '', catchAll ? '另有兜底渠道' : ''].filter(Boolean).join(' · ');
  return (
    <>
      {service}
      <StatCard
        label="渠道"
        value={fmtNum(s?.channels)}
        tone={s && s.channels > 0 && s.channels_on === 0 ? 'warn' : undefined}
        hint={s ? (s.channels === 0 ? '还没有渠道' : `${fmtNum(s.channels_on)} 个启用`) : undefined}
      />
      <StatCard label="可路由模型" value={fmtNum(models)} hint={modelHint || undefined} />
      <StatCard label="已转发调用" value={fmtNum(s?.requests)} hint={s ? `本次启动以来 · 已运行 ${fmtUptime(s.uptime_sec)}` : undefined} />
    </>
  );
}
