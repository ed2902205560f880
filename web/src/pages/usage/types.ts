// The JSON of the usage page's endpoints, as the program writes it (keys with empty or zero values are left out).

export interface CallVerify {
  upstream?: string;
  fp?: string;
  prompt_cpt?: number;
  reasoning?: boolean;
  flags?: string[];
  status?: string;
}

export interface CallRow {
  id?: string;
  ts: string;
  method: string;
  path: string;
  model: string;
  /** The model as the client wrote it, when routing changed it. */
  route?: string;
  channel: string;
  status: number;
  dur_ms: number;
  bytes: number;
  tokens_in?: number;
  tokens_out?: number;
  cache_read?: number;
  cache_write?: number;
  client?: string;
  masked?: number;
  reasoning?: string;
  note?: string;
  err?: string;
  verify?: CallVerify;
  probe?: boolean;
  has_detail?: boolean;
  /** The mask of the key that served the call; absent when no channel was reached. */
  key?: string;
  /** Channels whose answer began well and then failed before its first output; the client never saw them. */
  held_from?: string[];
  /** The channel was chosen because it served the conversation's previous turn. */
  affinity?: boolean;
}

export interface CallsAnswer {
  calls: CallRow[] | null;
  total: number;
  offset: number;
  filtered: boolean;
  capped?: boolean;
  shards?: number;
  bytes?: number;
}

export interface Replacement {
  value: string;
  replace: string;
  kind: string;
}

export interface CallDetail extends Omit<CallRow, 'route' | 'probe' | 'has_detail'> {
  id: string;
  request_text: string;
  req_to_channel?: string;
  resp_from_channel?: string;
  response_text: string;
  req_size: number;
  resp_size: number;
  req_truncated: boolean;
  resp_truncated: boolean;
  replacements?: Replacement[];
}

export interface StatCellJSON {
  requests: number;
  errors: number;
  tokens_in: number;
  tokens_out: number;
  bytes?: number;
  cache_read: number;
  cache_write: number;
}

export interface PeriodTotals extends Omit<StatCellJSON, 'bytes'> {
  cost?: number;
  cost_known: boolean;
}

export interface NamedStat {
  name: string;
  total: StatCellJSON;
  today: StatCellJSON;
  cost?: number;
  cost_known: boolean;
}

export interface DayStat {
  day: string;
  requests: number;
  tokens_in: number;
  tokens_out: number;
  errors: number;
  cache_read: number;
  cache_write: number;
}

export interface StatsView {
  today: StatCellJSON;
  total: StatCellJSON;
  by_channel: NamedStat[];
  by_model: NamedStat[];
  by_client?: NamedStat[];
  /** Newest first, at most 14 days of the range; null when there is none. */
  days: DayStat[] | null;
  totals: { today: PeriodTotals; days7: PeriodTotals; days30: PeriodTotals; range: PeriodTotals };
  range: { from: string; to: string; oldest?: string; newest?: string };
  cost: { unit: string; total: number; today: number; known: boolean };
}

export interface ProbeItem {
  q: string;
  expected: string[];
  reply: string;
  pass: boolean;
  note?: string;
  err?: string;
  prompt_tokens?: number;
}

export interface ProbeRun {
  id: string;
  ts: string;
  channel_id?: string;
  channel: string;
  model: string;
  kind: string;
  upstream?: string;
  fp?: string;
  prompt_tokens: number;
  completion_tokens: number;
  dur_ms: number;
  total: number;
  passed: number;
  errors?: number;
  /** Percentage of the answered questions that passed. */
  score: number;
  items: ProbeItem[] | null;
  err?: string;
}

export interface ProbeJob {
  id: string;
  start: string;
  done: boolean;
  run: ProbeRun | null;
  err: string;
  channel: string;
  model: string;
  current: number;
  total: number;
}
