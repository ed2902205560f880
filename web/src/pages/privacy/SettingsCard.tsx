import { api, errorMessage } from '@shared/api';
import { Card } from '@shared/components/Card';
import { LoadView } from '@shared/components/LoadView';
import { Switch } from '@shared/components/Switch';
import { toast } from '@shared/components/Toast';
import type { Load } from '@shared/hooks/useLoad';
import { useState } from 'preact/hooks';
import { DETECTORS, defaultAuto, type PrivacyAuto, type PrivacySettings } from './types';

interface Draft {
  enabled: boolean;
  hint: boolean;
  auto: PrivacyAuto;
}

function draftOf(s: PrivacySettings): Draft {
  return { enabled: s.enabled, hint: s.hint !== false, auto: { ...defaultAuto(), ...s.auto } };
}

const same = (a: Draft, b: Draft) => JSON.stringify(a) === JSON.stringify(b);

export interface SettingsCardProps {
  load: Load<PrivacySettings>;
  /** Saving may move entries of the older flat list into assets: the asset list reloads. */
  onSaved: () => void;
}

export function SettingsCard({ load, onSaved }: SettingsCardProps) {
  return (
    <Card title="保护设置" hint="修改后点击「保存设置」生效,下一次请求即按新设置处理" class="privacy-settings">
      <div id="privacy-settings" />
      <LoadView load={load}>{(data) => <SettingsForm saved={data} load={load} onSaved={onSaved} />}</LoadView>
    </Card>
  );
}

function SettingsForm({ saved, load, onSaved }: { saved: PrivacySettings; load: Load<PrivacySettings>; onSaved: () => void }) {
  const [draft, setDraft] = useState<Draft>(() => draftOf(saved));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const base = draftOf(saved);
  const dirty = !same(draft, base);

  const patch = (p: Partial<Draft>) => setDraft((d) => ({ ...d, ...p }));
  const patchAuto = (p: Partial<PrivacyAuto>) => setDraft((d) => ({ ...d, auto: { ...d.auto, ...p } }));

  const save = async () => {
    setBusy(true);
    setError('');
    try {
      // The older item list goes back as it came: the program moves its entries into assets itself.
      await api.put('/api/privacy', { enabled: draft.enabled, items: saved.items ?? [], hint: draft.hint, auto: draft.auto });
      load.setData({ ...saved, enabled: draft.enabled, hint: draft.hint, auto: draft.auto });
      void load.reload();
      onSaved();
      toast(draft.enabled ? '已保存,数据保护已开启' : '已保存,数据保护未开启');
    } catch (e) {
      setError(errorMessage(e));
      toast(`保存失败:${errorMessage(e)}`, 'err');
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      class="privacy-settings-form"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <div class="privacy-option">
        <Switch checked={draft.enabled} onChange={(v) => patch({ enabled: v })}>
          启用数据保护
        </Switch>
        <p class="privacy-option-hint">发往上游的请求先替换资产中的敏感值(以及自动识别到的值),回复中的替换值再还原为真实值。</p>
      </div>
      <div class="privacy-option">
        <Switch checked={draft.hint} onChange={(v) => patch({ hint: v })}>
          附加隐私提示
        </Switch>
        <p class="privacy-option-hint">在请求中加入一段系统说明,请模型原样照抄替换值,不去校验、纠正或讨论它们。</p>
      </div>
      <div class="privacy-option">
        <Switch checked={draft.auto.enabled} onChange={(v) => patchAuto({ enabled: v })}>
          自动识别
        </Switch>
        <p class="privacy-option-hint">不必登记,也替换下列类型的值;同一个值每次得到同一个替换值。</p>
        <div class={`privacy-detectors${draft.auto.enabled ? '' : ' privacy-detectors-off'}`} role="group" aria-label="自动识别的类型">
          {DETECTORS.map((d) => (
            <label key={d.key} class="check privacy-detector">
              <input
                type="checkbox"
                checked={draft.auto[d.key]}
                disabled={!draft.auto.enabled}
                onChange={(e) => patchAuto({ [d.key]: e.currentTarget.checked })}
              />
              <span class="privacy-detector-text">
                <span class="privacy-detector-label">{d.label}</span>
                <span class="privacy-detector-hint">{d.hint}</span>
              </span>
            </label>
          ))}
        </div>
      </div>
      {error ? (
        <p class="field-error" role="alert">
          {error}
        </p>
      ) : null}
      <div class="row privacy-settings-actions">
        <button type="submit" class="btn btn-primary" disabled={busy || !dirty}>
          保存设置
        </button>
        {dirty ? (
          <>
            <button type="button" class="btn btn-ghost" onClick={() => setDraft(base)} disabled={busy}>
              撤销修改
            </button>
            <span class="small privacy-dirty">有未保存的修改</span>
          </>
        ) : (
          <span class="small faint">已是保存的设置</span>
        )}
      </div>
    </form>
  );
}
