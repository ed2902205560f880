import { Card } from '@shared/components/Card';

export function LogsPage() {
  return (
    <Card title="请求日志已移到用量页" class="logs-moved">
      <p class="muted">调用记录、筛选、详情和导出现在都在「用量与调用记录」页。</p>
      <p>
        <a class="btn btn-primary" href="/usage">
          打开用量与调用记录
        </a>
      </p>
    </Card>
  );
}
