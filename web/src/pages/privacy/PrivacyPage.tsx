import { api } from '@shared/api';
import { useLoad } from '@shared/hooks/useLoad';
import { AssetsCard } from './AssetsCard';
import { InterceptsCard } from './InterceptsCard';
import { PreviewCard } from './PreviewCard';
import { RulesCard } from './RulesCard';
import { SettingsCard } from './SettingsCard';
import { StatsRow } from './StatsRow';
import type { InterceptsAnswer, PrivacySettings, ResourcesAnswer } from './types';

// New intercepts appear while the user works in a coding tool; a slow refresh keeps the table current.
const INTERCEPTS_POLL_MS = 15000;

export function PrivacyPage() {
  const settings = useLoad((signal) => api.get<PrivacySettings>('/api/privacy', undefined, signal), []);
  const assets = useLoad((signal) => api.get<ResourcesAnswer>('/api/resources', undefined, signal), []);
  const intercepts = useLoad((signal) => api.get<InterceptsAnswer>('/api/privacy/intercepts', undefined, signal), [], {
    poll: INTERCEPTS_POLL_MS,
  });
  const protectionOn = settings.data?.enabled;

  return (
    <div class="stack privacy-page">
      <StatsRow settings={settings.data} assets={assets.data} intercepts={intercepts.data} />
      <AssetsCard load={assets} protectionOn={protectionOn} />
      <SettingsCard load={settings} onSaved={() => void assets.reload()} />
      <div class="privacy-split">
        <PreviewCard protectionOn={protectionOn} />
        <RulesCard />
      </div>
      <InterceptsCard load={intercepts} protectionOn={protectionOn} />
    </div>
  );
}
