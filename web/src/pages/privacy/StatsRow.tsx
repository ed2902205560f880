import { StatCard } from '@shared/components/StatCard';
import { fmtNum } from '@shared/format';
import { DETECTORS, PROTECTED, type InterceptsAnswer, type PrivacySettings, type ResourcesAnswer } from './types';

export interface StatsRowProps {
  settings: PrivacySettings | undefined;
  assets: ResourcesAnswer | undefined;
  intercepts: InterceptsAnswer | undefined;
}

/** How many distinct values the enabled assets put under protection. */
function protectedValues(assets: ResourcesAnswer): number {
  const values = new Set<string>();
  for (const r of assets.resources) {
    if (!r.enabled) continue;
    for (const key of Object.keys(PROTECTED[r.kind] ?? {})) {
      const v = r.fields[key];
      // Masked secrets are not comparable; each counts once per asset and field.
      if (v) values.add(v.includes('****') ? `${r.id}/${key}` : v);
    }
  }
  return values.size;
}

export function StatsRow({ settings, assets, intercepts }: StatsRowProps) {
  const on = settings?.enabled;
  const auto = settings?.auto;
  const detectorsOn = auto ? DETECTORS.filter((d) => auto[d.key]).length : 0;
  const enabledAssets = assets?.resources.filter((r) => r.enabled).length;

  return (
    <div class="stat-grid privacy-stats">
      <StatCard
        label="数据保护"
        value={settings ? (on ? '已开启' : '未开启') : '—'}
        tone={settings ? (on ? 'ok' : 'warn') : undefined}
        hint={settings ? (on ? `隐私提示${settings.hint === false ? '关闭' : '开启'}` : '请求将原样发给上游') : undefined}
      />
      <StatCard
        label="启用的资产"
        value={assets ? fmtNum(enabledAssets) : '—'}
        hint={assets ? `共 ${fmtNum(assets.resources.length)} 个 · ${fmtNum(protectedValues(assets))} 个值受保护` : undefined}
      />
      <StatCard
        label="自动识别"
        value={settings ? (auto?.enabled ? '已开启' : '未开启') : '—'}
        hint={settings && auto?.enabled ? `${detectorsOn} / ${DETECTORS.length} 类已开启` : settings ? '只替换登记的资产' : undefined}
      />
      <StatCard
        label="本次运行拦截"
        value={intercepts ? fmtNum(intercepts.total) : '—'}
        hint={intercepts ? `${fmtNum(intercepts.count)} 个不同的值` : undefined}
      />
    </div>
  );
}
