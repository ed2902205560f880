import { useEffect, useRef, useState } from 'preact/hooks';
import { api, errorMessage } from '@shared/api';
import { toast } from '@shared/components/Toast';
import type { ProbeJob, ProbeRun, ProbeTarget } from './types';

export interface ProbeProgress {
  runId: string;
  channel: string;
  model: string;
  current: number;
  total: number;
}

const POLL_MS = 2000;
const MAX_FAILS = 3;

/**
 * Starts a probe run and follows it every 2 s until it is done; `onDone` gets the finished run. After three failed
 * polls in a row the newest run of the history is shown instead.
 */
export function useProbe(onDone: (run: ProbeRun | null) => void) {
  const [progress, setProgress] = useState<ProbeProgress | null>(null);
  const [starting, setStarting] = useState(false);
  const doneRef = useRef(onDone);
  doneRef.current = onDone;
  const runId = progress?.runId;

  useEffect(() => {
    if (!runId) return;
    let stopped = false;
    let fails = 0;
    let timer: number | undefined;
    const finish = (run: ProbeRun | null) => {
      stopped = true;
      setProgress(null);
      doneRef.current(run);
    };
    const fallBack = async () => {
      try {
        const hist = await api.get<{ runs: ProbeRun[] | null }>('/api/verify/probes', { n: 1 });
        toast('无法获取检测进度,显示最近一次探针记录', 'info');
        finish(hist.runs?.[0] ?? null);
      } catch (e) {
        toast('无法获取检测进度:' + errorMessage(e), 'err');
        finish(null);
      }
    };
    const tick = async () => {
      try {
        const job = await api.get<ProbeJob>(`/api/verify/probe/${encodeURIComponent(runId)}`);
        if (stopped) return;
        fails = 0;
        if (job.done) {
          if (!job.run && job.err) toast('检测失败:' + job.err, 'err');
          finish(job.run);
          return;
        }
        setProgress((p) => (p && p.runId === runId ? { ...p, current: job.current, total: job.total, channel: job.channel || p.channel, model: job.model || p.model } : p));
      } catch {
        if (stopped) return;
        if (++fails >= MAX_FAILS) {
          stopped = true;
          await fallBack();
          return;
        }
      }
      if (!stopped) timer = window.setTimeout(tick, POLL_MS);
    };
    timer = window.setTimeout(tick, POLL_MS);
    return () => {
      stopped = true;
      window.clearTimeout(timer);
    };
  }, [runId]);

  const start = async (t: ProbeTarget) => {
    setStarting(true);
    try {
      const r = await api.post<{ ok: boolean; run_id: string }>('/api/verify/probe', { channel_id: t.channel_id, model: t.model });
      setProgress({ runId: r.run_id, channel: t.channel, model: t.model, current: 0, total: 0 });
    } catch (e) {
      toast('无法开始检测:' + errorMessage(e), 'err');
    } finally {
      setStarting(false);
    }
  };

  return { progress, busy: starting || progress !== null, start };
}
