import { api, storeKey } from '@shared/api';
import { LoadView } from '@shared/components/LoadView';
import { useLoad } from '@shared/hooks/useLoad';
import { useServiceStatus } from '@shared/shell/status';
import { useState } from 'preact/hooks';
import { AccessCards } from './AccessCards';
import { SettingsEditor } from './SettingsEditor';
import type { SaveResult, Settings } from './types';

export function SettingsPage() {
  const load = useLoad((signal) => api.get<Settings>('/api/settings', undefined, signal), []);
  const service = useServiceStatus();
  // One switch for the key field and the examples: the key is shown everywhere or nowhere.
  const [shown, setShown] = useState(false);

  const save = async (body: Record<string, unknown>): Promise<SaveResult> => {
    const res = await api.put<SaveResult>('/api/settings', body);
    // From now on this browser calls with the key just saved (none when it was cleared).
    storeKey(typeof body.access_key === 'string' ? body.access_key : '');
    service.retry();
    await load.reload();
    return res;
  };

  return (
    <LoadView load={load}>
      {(settings) => (
        <>
          <SettingsEditor settings={settings} save={save} shown={shown} onShownChange={setShown} />
          <AccessCards
            baseUrl={service.status?.base_url ?? `http://127.0.0.1:${settings.port}`}
            accessKey={settings.access_key}
            shown={shown}
          />
        </>
      )}
    </LoadView>
  );
}
