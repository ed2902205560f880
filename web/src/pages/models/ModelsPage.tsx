import { api } from '@shared/api';
import { Card } from '@shared/components/Card';
import { LoadView } from '@shared/components/LoadView';
import { StatCard } from '@shared/components/StatCard';
import { fmtNum } from '@shared/format';
import { useLoad } from '@shared/hooks/useLoad';
import type { ModelRow } from './ModelMapCard';
import { ModelMapCard } from './ModelMapCard';
import { RoutesCard } from './RoutesCard';
import type { Catalogue, ChannelBrief, ChannelItem, Route, Stats } from './types';
import { byPriority, dayBefore } from './types';

function CatchAllCard({ list }: { list: ChannelBrief[] }) {
  return (
    <Card title="兜底渠道" hint="接受任何模型名的渠道,在声明了该模型的渠道之后尝试">
      {list.length ? (
        <ol class="models-chain">
          {byPriority(list).map((c, i) => (
            <li key={c.id} class="chip chip-info" title={`优先级 ${c.priority}`}>
              <span class="models-step">{i + 1}</span>
              {c.name}
            </li>
          ))}
        </ol>
      ) : (
        <p class="muted">未设置。未匹配到任何渠道的模型将返回 404。</p>
      )}
    </Card>
  );
}

function RoutingOrderCard() {
  return (
    <Card title="路由顺序" hint="一次调用按模型名依次这样找渠道">
      <ol class="models-order">
        <li>
          <strong>别名优先</strong>:模型名与一个启用的别名相同(不区分大小写)时,改用它的目标模型;限定了渠道的别名只走该渠道。
        </li>
        <li>
          <strong>声明了该模型的渠道</strong>:按优先级数字从小到大尝试;遇到 429、5xx 或连接错误时自动换下一个渠道,连续失败的渠道会暂时熔断。
        </li>
        <li>
          <strong>兜底渠道</strong>:以上都没有可用渠道时交给兜底渠道;没有兜底渠道则返回 404。
        </li>
      </ol>
      <p class="small muted models-pin">
        也可以在模型名后加 <code>@渠道名</code> 直接指定渠道,例如 <code>gpt-4o@主渠道</code>。
      </p>
    </Card>
  );
}

export function ModelsPage() {
  const catalogue = useLoad((signal) => api.get<Catalogue>('/api/models', undefined, signal), []);
  const channels = useLoad((signal) => api.get<{ channels: ChannelItem[] }>('/api/channels', undefined, signal), []);
  const stats = useLoad((signal) => api.get<Stats>('/api/stats', { from: dayBefore(29), to: dayBefore(0) }, signal), []);

  const setRoutes = (next: (prev: Route[]) => Route[]) =>
    catalogue.setData((prev) => prev && { ...prev, routes: next(prev.routes ?? []) });

  return (
    <LoadView load={catalogue}>
      {(cat) => {
        const routes = cat.routes ?? [];
        const usage = new Map((stats.data?.by_model ?? []).map((m) => [m.name.toLowerCase(), m.total]));
        const statsKnown = stats.data !== undefined;
        const rows: ModelRow[] = (cat.models ?? []).map((m) => {
          const u = usage.get(m.id.toLowerCase());
          return statsKnown
            ? { id: m.id, channels: m.channels ?? [], requests: u?.requests ?? 0, errors: u?.errors ?? 0 }
            : { id: m.id, channels: m.channels ?? [] };
        });
        const catchAll = cat.catch_all ?? [];
        const routesOn = routes.filter((r) => r.enabled);
        const dead = routesOn.filter((r) => !r.channels?.length).length;
        const calls = rows.reduce((n, r) => n + (r.requests ?? 0), 0);
        const unused = rows.filter((r) => !r.requests).length;
        return (
          <>
            <div class="stat-grid">
              <StatCard label="可路由模型" value={fmtNum(rows.length)} hint={`另有 ${routesOn.length} 个启用的别名`} />
              <StatCard
                label="别名路由"
                value={fmtNum(routes.length)}
                tone={dead ? 'err' : undefined}
                hint={dead ? `${dead} 个启用的别名无可用渠道` : `${routesOn.length} 个启用`}
              />
              <StatCard
                label="30 天调用"
                value={statsKnown ? fmtNum(calls) : '—'}
                hint={statsKnown ? `${unused} 个模型未使用` : '用量统计暂不可用'}
              />
              <StatCard
                label="兜底渠道"
                value={catchAll.length ? byPriority(catchAll)[0]!.name : '未设置'}
                hint={catchAll.length ? '未声明的模型交给它' : '未声明的模型返回 404'}
              />
            </div>
            <RoutesCard routes={routes} channels={channels.data?.channels ?? []} setRoutes={setRoutes} />
            <ModelMapCard rows={rows} statsKnown={statsKnown} />
            <div class="grid-2">
              <CatchAllCard list={catchAll} />
              <RoutingOrderCard />
            </div>
          </>
        );
      }}
    </LoadView>
  );
}
