// The answers of the verification endpoints, as the server writes them.
export type { ProbeJob, ProbeRun } from '../usage/types';

export interface VerifyAlert {
  ts: string;
  msg: string;
}

/** One channel × model pair. Times are RFC 3339; "0001-01-01T00:00:00Z" means never. */
export interface VerifyPair {
  key: string;
  channel_id?: string;
  channel: string;
  model: string;
  kind: string;
  samples: number;
  status: 'ok' | 'suspect' | 'collecting' | string;
  /** Why the status is not "ok", in words; absent for "ok". */
  status_reason?: string;
  /** Models the upstream reported, with how often. */
  upstream: Record<string, number>;
  fingerprints: number;
  /** Prompt characters per token. */
  cpt_mean: number;
  reasoning: number;
  non_reasoning: number;
  mismatch: number;
  recent_mismatch: number;
  recent_window: number;
  dup_bad: number;
  alerts: VerifyAlert[];
  probe_at: string;
  probe_score: number;
  probe_pass: number;
  probe_total: number;
  probe_errors?: number;
  last_at: string;
  /** A suspect pair tried after the channel's peers (while demotion is on). */
  demoted?: boolean;
}

export interface ProbeTarget {
  channel_id: string;
  channel: string;
  kind: string;
  model: string;
}

export interface VerifyStatus {
  passive_on: boolean;
  probe_on: boolean;
  probe_min: number;
  keys: VerifyPair[] | null;
  samples_total: number;
  suspects: number;
  collecting: number;
  recent_alerts: VerifyAlert[] | null;
  /** Present while probes are switched on. */
  probe_targets?: ProbeTarget[];
  /** Suspect pairs go after the others in routing; false: they are only flagged. Absent on older servers: on. */
  demote_suspect?: boolean;
}

export interface VerifySettings {
  passive?: boolean;
  probe_on?: boolean;
  probe_min?: number;
  demote_suspect?: boolean;
}

/** A time the server wrote, or null for its "never" value. */
export function when(t: string | undefined | null): string | null {
  if (!t || t.startsWith('0001-01-01')) return null;
  return t;
}
