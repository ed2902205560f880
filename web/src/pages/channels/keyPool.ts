// A channel's key pool as the form edits it: one key per line, the stored keys shown as their masks. The keys
// themselves never come back from the server, so a line that is still a mask stands for the stored key it names.
import type { Channel, ChannelKey } from './types';

/** What a mask puts in place of a key's middle; a line holding it names a stored key. */
const MASK_MARK = '****';

/** The channel's pool; a server that keeps a single key reports only that key's mask. */
export function poolOf(ch: Pick<Channel, 'keys' | 'key_set' | 'key_mask'>): ChannelKey[] {
  if (ch.keys?.length) return ch.keys;
  return ch.key_set && ch.key_mask ? [{ mask: ch.key_mask, state: 'ok' }] : [];
}

export interface ParsedPool {
  /** What to send as `api_keys`, in the order written. */
  keys: string[];
  /** A masked line that names no stored key: it cannot be sent, the server has nothing to keep for it. */
  unknown?: string;
}

/**
 * The lines to send: trimmed, blanks dropped, a new key written twice kept once. A mask is kept as often as the
 * pool holds it (two stored keys can share a mask), never more.
 */
export function parsePool(text: string, stored: ChannelKey[]): ParsedPool {
  const left = new Map<string, number>();
  for (const k of stored) left.set(k.mask, (left.get(k.mask) ?? 0) + 1);
  const fresh = new Set<string>();
  const keys: string[] = [];
  let unknown: string | undefined;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    if (line.includes(MASK_MARK)) {
      const n = left.get(line) ?? 0;
      if (n > 0) {
        left.set(line, n - 1);
        keys.push(line);
      } else {
        unknown ??= line;
      }
    } else if (!fresh.has(line)) {
      fresh.add(line);
      keys.push(line);
    }
  }
  return unknown === undefined ? { keys } : { keys, unknown };
}

/** Whether two stored keys show the same mask: their lines cannot tell the server which of them one means. */
export function masksRepeat(keys: ChannelKey[]): boolean {
  return new Set(keys.map((k) => k.mask)).size < keys.length;
}

/** The words of a key's state: "正常", "已失效 · HTTP 401", "冷却中 37 秒". */
export function keyStateText(k: ChannelKey): string {
  if (k.state === 'bad') return k.reason ? `已失效 · ${k.reason}` : '已失效';
  if (k.state === 'resting') return `冷却中 ${Math.max(0, Math.round(k.rest_sec ?? 0))} 秒`;
  if (k.state === 'ok') return '正常';
  return k.state || '—';
}

export function keyTone(k: ChannelKey): 'ok' | 'warn' | 'err' | 'off' {
  if (k.state === 'ok') return 'ok';
  if (k.state === 'bad') return 'err';
  if (k.state === 'resting') return 'warn';
  return 'off';
}

/** The list shows the pool when there is something to see in it: more than one key, or a key not in use. */
export function poolWorthShowing(keys: ChannelKey[]): boolean {
  return keys.length > 1 || keys.some((k) => k.state !== 'ok');
}
