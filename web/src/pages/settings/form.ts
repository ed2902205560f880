// The settings form: its state (number fields kept as typed), the checks made before saving, and the body of
// PUT /api/settings.
import type { ModelPrice, Pricing, Settings } from './types';

const MiB = 1048576;

export interface SettingsForm {
  port: string;
  maxBodyMb: string;
  autoFetch: boolean;
  autoFetchMinutes: string;
  accessKey: string;
  logKeep: string;
  detailPersist: boolean;
  detailKeep: string;
  /** The details are kept as long as the call records (detail retention = log retention). */
  detailSameAsLog: boolean;
}

export type FormErrors = Partial<Record<keyof SettingsForm, string>>;

function mbText(maxBody: number): string {
  const mb = maxBody / MiB;
  return Number.isInteger(mb) ? String(mb) : String(Math.round(mb * 100) / 100);
}

export function formFrom(s: Settings): SettingsForm {
  return {
    port: String(s.port),
    maxBodyMb: mbText(s.max_body > 0 ? s.max_body : 32 * MiB),
    autoFetch: s.auto_fetch_models,
    autoFetchMinutes: String(s.auto_fetch_minutes),
    accessKey: s.access_key,
    logKeep: String(s.log_keep),
    detailPersist: s.log_detail_persist,
    detailKeep: String(s.log_detail_keep),
    detailSameAsLog: s.log_detail_keep === s.log_keep,
  };
}

function intIn(text: string, min: number, max: number): number | undefined {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n >= min && n <= max ? n : undefined;
}

export const LIMITS = {
  maxBodyMb: [1, 4096],
  autoFetchMinutes: [0, 525600],
  logKeep: [1000, 200000],
  detailKeep: [1, 200000],
} as const;

/** The field errors; empty when the form can be saved. `initial` lets an untouched odd body limit pass. */
export function validate(f: SettingsForm, initial: SettingsForm): FormErrors {
  const e: FormErrors = {};
  if (intIn(f.port, 1, 65535) === undefined) e.port = '端口不合法';
  if (f.maxBodyMb !== initial.maxBodyMb && intIn(f.maxBodyMb, ...LIMITS.maxBodyMb) === undefined) {
    e.maxBodyMb = '请填写 1–4096 之间的整数(MB)';
  }
  if (intIn(f.autoFetchMinutes, ...LIMITS.autoFetchMinutes) === undefined) e.autoFetchMinutes = '请填写不小于 0 的整数分钟';
  if (intIn(f.logKeep, ...LIMITS.logKeep) === undefined) e.logKeep = '请填写 1,000–200,000 之间的整数';
  if (!f.detailSameAsLog && intIn(f.detailKeep, ...LIMITS.detailKeep) === undefined) {
    e.detailKeep = '请填写 1–200,000 之间的整数';
  }
  return e;
}

const zero = (p: ModelPrice) => !p.in && !p.out && !p.cache_read && !p.cache_write;

/** The price table as it was read, without unset prices and with the default currency label. */
export function cleanPricing(p: Pricing): Pricing {
  const out: Pricing = { unit: p.unit?.trim() || '¥' };
  const models = Object.entries(p.models ?? {}).filter(([, price]) => !zero(price));
  if (models.length) out.models = Object.fromEntries(models);
  if (p.default) out.default = p.default;
  return out;
}

/** Every field of the form (call after `validate` found nothing). */
export function bodyOf(f: SettingsForm, pricing: Pricing): Record<string, unknown> {
  const logKeep = Number(f.logKeep.trim());
  const body: Record<string, unknown> = {
    port: Number(f.port.trim()),
    access_key: f.accessKey.trim(),
    auto_fetch_models: f.autoFetch,
    auto_fetch_minutes: Number(f.autoFetchMinutes.trim()),
    log_detail_persist: f.detailPersist,
    log_detail_keep: f.detailSameAsLog ? logKeep : Number(f.detailKeep.trim()),
    log_keep: logKeep,
    pricing: cleanPricing(pricing),
  };
  // A limit set in the file to a fraction of a MB cannot be sent as whole MB; untouched, it stays as it is.
  const mb = intIn(f.maxBodyMb, ...LIMITS.maxBodyMb);
  if (mb !== undefined) body.max_body_mb = mb;
  return body;
}

export function sameForm(a: SettingsForm, b: SettingsForm): boolean {
  return (Object.keys(a) as (keyof SettingsForm)[]).every((k) => a[k] === b[k]);
}
