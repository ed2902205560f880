// Words for the codes of call records.

const FLAGS: Record<string, string> = {
  upstream_alias: '上游报告别名',
  upstream_mismatch: '上游模型不符',
  fingerprint_multi: '多个指纹',
  reasoning_shift: '推理特征变化',
  cpt_drift: '提示密度漂移',
  dup_token_mismatch: '重复提示 token 不符',
  suspect: '可疑',
};

export const flagLabel = (f: string) => FLAGS[f] ?? f;

const VERIFY_STATUS: Record<string, string> = { ok: '正常', suspect: '可疑', collecting: '采集中' };
export const verifyStatusLabel = (s: string | undefined) => (s ? (VERIFY_STATUS[s] ?? s) : '—');

export const isOk = (status: number) => status >= 200 && status <= 399;

/** Output tokens per second, or undefined when there is nothing to divide. */
export function outputSpeed(tokensOut: number | undefined, durMs: number | undefined): number | undefined {
  if (!tokensOut || !durMs || durMs <= 0) return undefined;
  return tokensOut / (durMs / 1000);
}
