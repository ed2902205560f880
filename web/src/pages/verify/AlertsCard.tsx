import { Card } from '@shared/components/Card';
import { EmptyState } from '@shared/components/EmptyState';
import { RelTime } from '@shared/components/RelTime';
import type { VerifyAlert } from './types';

export function AlertsCard({ alerts }: { alerts: VerifyAlert[] }) {
  return (
    <Card title="最近告警" hint="最新的 12 条">
      {alerts.length === 0 ? (
        <EmptyState title="最近没有告警" hint="上游报告的模型与请求不符、指纹或提示密度异常、探针得分过低时会在这里提示。" />
      ) : (
        <ul class="verify-alerts">
          {alerts.map((a, i) => (
            <li key={`${a.ts}-${i}`} class="verify-alert">
              <span class="verify-alert-time small muted">
                <RelTime value={a.ts} />
              </span>
              <span class="verify-alert-msg">{a.msg}</span>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
