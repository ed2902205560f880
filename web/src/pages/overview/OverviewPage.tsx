import { api } from '@shared/api';
import { LoadView } from '@shared/components/LoadView';
import { StatCard } from '@shared/components/StatCard';
import { fmtNum, fmtUptime } from '@shared/format';
import { useLoad } from '@shared/hooks/useLoad';
import type { Status } from '@shared/shell/status';

export function OverviewPage() {
  const status = useLoad((signal) => api.get<Status>('/api/status', undefined, signal), [], { poll: 8000 });
  return (
    <LoadView load={status}>
      {(s) => (
        <div class="stat-grid">
          <StatCard label="服务" value="运行中" tone="ok" hint={`v${s.version} · 端口 ${s.port} · 已运行 ${fmtUptime(s.uptime_sec)}`} />
          <StatCard label="渠道" value={fmtNum(s.channels)} hint={`已启用 ${fmtNum(s.channels_on)}`} />
          <StatCard label="可路由模型" value={fmtNum(s.models)} />
          <StatCard label="启动以来转发" value={fmtNum(s.requests)} />
        </div>
      )}
    </LoadView>
  );
}
