import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, errorMessage } from '@shared/api';
import { Card } from '@shared/components/Card';
import { ConfirmDialog } from '@shared/components/ConfirmDialog';
import { LoadView } from '@shared/components/LoadView';
import { StatCard } from '@shared/components/StatCard';
import { toast } from '@shared/components/Toast';
import { fmtNum } from '@shared/format';
import { useDebounced } from '@shared/hooks/useDebounced';
import { useLoad } from '@shared/hooks/useLoad';
import { useQueryState } from '@shared/hooks/useQueryState';
import { ProbeRunDialog } from '../usage/ProbeRunDialog';
import { AlertsCard } from './AlertsCard';
import { modeText } from './labels';
import { PairTable } from './PairTable';
import { ProbeHistory } from './ProbeHistory';
import { ProbeProgressCard } from './ProbeProgressCard';
import { SettingsCard } from './SettingsCard';
import { useProbe } from './useProbe';
import type { ProbeRun, ProbeTarget, VerifyPair, VerifySettings, VerifyStatus } from './types';

const STATUS_FILTERS = [
  { value: '', label: '全部状态' },
  { value: 'suspect', label: '可疑' },
  { value: 'ok', label: '正常' },
  { value: 'collecting', label: '采集中' },
];

const lower = (s: string) => s.toLowerCase();

function targetFinder(targets: ProbeTarget[]) {
  const byKey = new Map<string, ProbeTarget>();
  for (const t of targets) {
    byKey.set(`id:${t.channel_id}|${lower(t.model)}`, t);
    byKey.set(`name:${t.channel}|${lower(t.model)}`, t);
  }
  return (p: VerifyPair) =>
    byKey.get(p.channel_id ? `id:${p.channel_id}|${lower(p.model)}` : `name:${p.channel}|${lower(p.model)}`);
}

export function VerifyPage() {
  const status = useLoad((signal) => api.get<VerifyStatus>('/api/verify/status', undefined, signal), [], { poll: 5000 });
  const history = useLoad((signal) => api.get<{ runs: ProbeRun[] | null }>('/api/verify/probes', { n: 50 }, signal), []);
  const [openRun, setOpenRun] = useState<ProbeRun | null>(null);
  const [resetting, setResetting] = useState<VerifyPair | null>(null);
  const [q, setQ] = useQueryState('q', '');
  const [statusFilter, setStatusFilter] = useQueryState('status', '');
  const query = lower(useDebounced(q, 200).trim());

  const probe = useProbe((run) => {
    void status.reload();
    void history.reload();
    if (run) setOpenRun(run);
  });

  // Automatic runs finish without this page's doing: a newer probe time in the status brings the history up to date.
  const newestProbe = useMemo(() => {
    let t = '';
    for (const k of status.data?.keys ?? []) if (k.probe_at > t) t = k.probe_at;
    return t;
  }, [status.data]);
  const seenProbe = useRef<string | null>(null);
  useEffect(() => {
    if (!status.data) return;
    if (seenProbe.current !== null && newestProbe !== seenProbe.current) void history.reload();
    seenProbe.current = newestProbe;
  }, [newestProbe, status.data !== undefined]);

  const saveSettings = async (change: VerifySettings) => {
    const before = status.data;
    status.setData((s) =>
      s
        ? {
            ...s,
            passive_on: change.passive ?? s.passive_on,
            probe_on: change.probe_on ?? s.probe_on,
            probe_min: change.probe_min ?? s.probe_min,
            demote_suspect: change.demote_suspect ?? s.demote_suspect,
            // The badges follow the choice at once; the reload brings the server's word.
            keys:
              change.demote_suspect === undefined
                ? s.keys
                : (s.keys ?? []).map((k) => (k.status === 'suspect' ? { ...k, demoted: change.demote_suspect } : k)),
          }
        : s,
    );
    try {
      await api.put('/api/verify/settings', change);
      toast('验真设置已保存');
      void status.reload();
    } catch (e) {
      status.setData(before);
      toast('保存失败:' + errorMessage(e), 'err');
      throw e;
    }
  };

  const reset = async (p: VerifyPair) => {
    await api.post('/api/verify/reset', { key: p.key });
    toast(`已重置 ${p.channel} / ${p.model}`);
    await status.reload();
  };

  return (
    <LoadView load={status}>
      {(s) => {
        const pairs = s.keys ?? [];
        const targets = s.probe_on ? (s.probe_targets ?? []) : [];
        const targetOf = targetFinder(targets);
        const shown = pairs.filter(
          (p) =>
            (!statusFilter || p.status === statusFilter) &&
            (!query || lower(p.channel).includes(query) || lower(p.model).includes(query)),
        );
        const alerts = s.recent_alerts ?? [];
        return (
          <>
            <div class="stat-grid">
              <StatCard
                label="可疑组合"
                value={fmtNum(s.suspects)}
                tone={s.suspects > 0 ? 'err' : 'ok'}
                hint={`${fmtNum(pairs.length)} 个组合 · ${fmtNum(s.collecting)} 个采集中`}
              />
              <StatCard label="已采集样本" value={fmtNum(s.samples_total)} hint="被动采集的调用次数" />
              <StatCard
                label="最近告警"
                value={fmtNum(alerts.length)}
                tone={alerts.length > 0 ? 'warn' : undefined}
                hint={alerts[0] ? alerts[0].msg : '没有告警'}
              />
              <StatCard label="采集方式" value={<span class="verify-mode">{modeText(s.passive_on, s.probe_on, s.probe_min)}</span>} />
            </div>

            {probe.progress ? <ProbeProgressCard progress={probe.progress} /> : null}

            <Card
              flush
              title="渠道 × 模型"
              hint={s.probe_on ? '“检测”向该渠道发送一组校准题目并打分' : '打开校准探针后可以对单个组合做检测'}
              actions={
                <div class="toolbar verify-filters">
                  <input
                    type="search"
                    class="input"
                    placeholder="搜索渠道或模型"
                    aria-label="搜索渠道或模型"
                    value={q}
                    onInput={(e) => setQ(e.currentTarget.value)}
                  />
                  <select class="select" aria-label="状态" value={statusFilter} onChange={(e) => setStatusFilter(e.currentTarget.value)}>
                    {STATUS_FILTERS.map((f) => (
                      <option key={f.value} value={f.value}>
                        {f.label}
                      </option>
                    ))}
                  </select>
                </div>
              }
            >
              <PairTable
                pairs={shown}
                total={pairs.length}
                targetOf={targetOf}
                probeBusy={probe.busy}
                onProbe={(t) => void probe.start(t)}
                onReset={setResetting}
                emptyAction={
                  !s.passive_on ? (
                    <button type="button" class="btn btn-primary" onClick={() => void saveSettings({ passive: true }).catch(() => {})}>
                      开启被动采集
                    </button>
                  ) : !s.probe_on ? (
                    <button type="button" class="btn" onClick={() => void saveSettings({ probe_on: true }).catch(() => {})}>
                      打开校准探针
                    </button>
                  ) : undefined
                }
              />
            </Card>

            <ProbeHistory
              runs={history.data ? (history.data.runs ?? []) : undefined}
              error={history.error}
              probeOn={s.probe_on}
              targets={targets}
              probeBusy={probe.busy}
              onProbe={(t) => void probe.start(t)}
              onOpen={setOpenRun}
            />

            <div class="grid-2">
              <AlertsCard alerts={alerts} />
              <SettingsCard status={s} onSave={saveSettings} />
            </div>

            {openRun ? <ProbeRunDialog run={openRun} onClose={() => setOpenRun(null)} /> : null}
            <ConfirmDialog
              open={resetting !== null}
              title="重置验真数据?"
              confirmLabel="重置"
              onConfirm={() => (resetting ? reset(resetting) : undefined)}
              onClose={() => setResetting(null)}
            >
              {resetting ? (
                <p>
                  将清除 <b>{resetting.channel}</b> / <code>{resetting.model}</code> 的 {fmtNum(resetting.samples)}{' '}
                  个样本、指纹、告警和探针得分,之后重新开始采集。
                </p>
              ) : null}
            </ConfirmDialog>
          </>
        );
      }}
    </LoadView>
  );
}
