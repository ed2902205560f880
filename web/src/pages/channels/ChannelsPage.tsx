import { api } from '@shared/api';
import { Card } from '@shared/components/Card';
import { EmptyState } from '@shared/components/EmptyState';
import { LoadView } from '@shared/components/LoadView';
import { useLoad } from '@shared/hooks/useLoad';

export function ChannelsPage() {
  const load = useLoad((signal) => api.get<unknown>('/api/channels', undefined, signal), []);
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
