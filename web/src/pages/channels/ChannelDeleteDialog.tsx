import { api } from '@shared/api';
import { ConfirmDialog } from '@shared/components/ConfirmDialog';
import { useLoad } from '@shared/hooks/useLoad';
import type { Channel } from './types';

interface Route {
  id: string;
  name: string;
  target?: string;
  channel_id?: string;
}

/** Asks before deleting a channel, naming the alias routes that only this channel may serve. */
export function ChannelDeleteDialog({ channel, onClose, onDeleted }: { channel: Channel; onClose: () => void; onDeleted: () => void }) {
  const routes = useLoad((signal) => api.get<{ routes: Route[] | null }>('/api/routes', undefined, signal), [channel.id]);
  const pinned = (routes.data?.routes ?? []).filter((r) => r.channel_id === channel.id);

  const confirm = async () => {
    await api.del(`/api/channels/${encodeURIComponent(channel.id)}`);
    onDeleted();
  };

  return (
    <ConfirmDialog open title={`删除渠道 · ${channel.name}`} confirmLabel="删除渠道" onConfirm={confirm} onClose={onClose}>
      <p>
        将删除渠道「<strong>{channel.name}</strong>」及其 Key 和 {channel.models.length} 个模型的列表,此操作无法撤销。
      </p>
      {routes.error ? (
        <p class="field-error">无法读取别名路由:{routes.error.message}</p>
      ) : routes.data === undefined ? (
        <p class="muted small">正在检查别名路由…</p>
      ) : pinned.length ? (
        <div class="channels-pinned">
          <p>以下别名路由限定了此渠道,删除后它们将没有可用渠道:</p>
          <ul>
            {pinned.map((r) => (
              <li key={r.id}>
                <code>{r.name}</code>
                {r.target ? <span class="muted"> → {r.target}</span> : null}
              </li>
            ))}
          </ul>
        </div>
      ) : (
        <p class="muted small">没有别名路由限定此渠道。</p>
      )}
    </ConfirmDialog>
  );
}
