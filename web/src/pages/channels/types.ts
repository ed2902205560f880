// The channel as GET /api/channels lists it, and the texts the page shows for its settings.

export interface Channel {
  id: string;
  name: string;
  kind: string;
  base_url: string;
  auth_mode: string;
  reasoning_param?: string;
  /** OpenAI-style channels: "chat" when Responses calls are translated to chat completions. */
  responses_api?: string;
  models: string[];
  catch_all: boolean;
  enabled: boolean;
  priority: number;
  timeout_sec: number;
  /** How long a streamed answer may go without content before the call goes to the next channel; 0: not held. */
  first_output_timeout_ms?: number;
  note: string;
  key_mask: string;
  key_set: boolean;
  created_at?: string;
  updated_at?: string;
  circuit_open?: boolean;
  circuit_remain_sec?: number;
  circuit_fails?: number;
  /** Share of new conversations among the channels of the same priority. */
  weight?: number;
  /** The key pool, in stored order (absent from servers that keep one key). */
  keys?: ChannelKey[];
  /** Models whose verification marks this channel suspect. */
  suspect_models?: string[];
  /** The suspect pairs are tried after the others (the verify page's setting). */
  demoted?: boolean;
}

/** One key of a channel's pool; the key itself never leaves the server, only its mask. */
export interface ChannelKey {
  mask: string;
  state: 'ok' | 'bad' | 'resting' | string;
  /** Why a key is bad or resting, in words. */
  reason?: string;
  /** Seconds left before a resting key is used again. */
  rest_sec?: number;
  calls_today?: number;
}

export interface ChannelList {
  channels: Channel[];
}

/** The body of POST and PUT /api/channels. */
export interface ChannelInput {
  name?: string;
  kind?: string;
  base_url?: string;
  api_key?: string;
  /** The whole pool in order: masks keep the stored key they name, other entries are new keys. */
  api_keys?: string[];
  weight?: number;
  auth_mode?: string;
  reasoning_param?: string;
  responses_api?: string;
  models?: string[];
  catch_all?: boolean;
  enabled?: boolean;
  priority?: number;
  timeout_sec?: number;
  first_output_timeout_ms?: number;
  note: string;
}

export const KINDS: [string, string][] = [
  ['openai', 'OpenAI 兼容'],
  ['anthropic', 'Anthropic 兼容'],
  ['gemini', 'Gemini'],
];

export const AUTH_MODES: [string, string][] = [
  ['', '自动(按类型)'],
  ['bearer', 'Authorization: Bearer'],
  ['x-api-key', 'x-api-key'],
];

export const REASONING: [string, string][] = [
  ['', '自动'],
  ['enable_thinking', 'enable_thinking + thinking_budget'],
  ['reasoning_effort', 'reasoning_effort'],
  ['thinking', 'thinking(budget_tokens)'],
  ['off', '关闭'],
];

export function kindLabel(kind: string): string {
  return kind === 'anthropic' ? 'Anthropic' : kind === 'gemini' ? 'Gemini' : 'OpenAI';
}

/** The header the channel's key travels in; an empty mode follows the kind. */
export function authLabel(ch: Pick<Channel, 'auth_mode' | 'kind'>): string {
  const mode = ch.auth_mode || (ch.kind === 'anthropic' ? 'x-api-key' : ch.kind === 'gemini' ? 'x-goog-api-key' : 'bearer');
  return mode === 'bearer' ? 'Bearer' : mode;
}

export function reasoningLabel(param: string | undefined): string {
  switch (param) {
    case 'enable_thinking':
      return 'enable_thinking';
    case 'reasoning_effort':
      return 'reasoning_effort';
    case 'thinking':
      return 'thinking';
    case 'off':
      return '关闭';
    default:
      return '自动';
  }
}

/** "45 秒", "2 分 5 秒". */
export function fmtSeconds(sec: number): string {
  const s = Math.max(0, Math.round(sec));
  if (s < 60) return `${s} 秒`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r ? `${m} 分 ${r} 秒` : `${m} 分钟`;
}

/** Splits the model field: one per line or separated by commas (either width), blanks dropped. */
export function parseModels(text: string): string[] {
  return distinct(text.split(/[\n,，]/));
}

/** Trimmed names, blanks and repeats (ignoring case) left out; the first spelling wins. */
export function distinct(names: string[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const raw of names) {
    const name = raw.trim();
    if (!name || seen.has(name.toLowerCase())) continue;
    seen.add(name.toLowerCase());
    out.push(name);
  }
  return out;
}

/** The channel's list after a fetch: the fetched names first, then the ones it had; the first spelling wins. */
export function mergeModels(existing: string[], fetched: string[]): { models: string[]; added: number } {
  const had = new Set(existing.map((m) => m.trim().toLowerCase()));
  const models = distinct([...fetched, ...existing]);
  const added = models.filter((m) => !had.has(m.toLowerCase())).length;
  return { models, added };
}
