import { api } from '@shared/api';
import { Card } from '@shared/components/Card';
import { EmptyState } from '@shared/components/EmptyState';
import { LoadView } from '@shared/components/LoadView';
import { useLoad } from '@shared/hooks/useLoad';

export function UsagePage() {
  const load = useLoad((signal) => api.get<unknown>('/api/stats', undefined, signal), []);
  return (
    <LoadView load={load}>
      {() => (
        <Card>
          <EmptyState title="此页面正在建设中" />
        </Card>
      )}
    </LoadView>
  );
}
