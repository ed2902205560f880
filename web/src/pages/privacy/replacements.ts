// Finds what the preview replaced. The program answers with the replaced text only, so the page compares it with
// the text it sent: both are cut into word-like runs and single other characters, and a shortest edit script
// (Myers) between the two token lists gives the replaced stretches. Values, addresses and pseudonyms are single
// runs, so a replacement shows as one changed stretch instead of a scatter of matching characters.

export interface Piece {
  text: string;
  /** True for a stretch that the program put in place of something sensitive. */
  hit: boolean;
}

export interface Change {
  from: string;
  to: string;
  times: number;
}

export interface Comparison {
  pieces: Piece[];
  changes: Change[];
}

const TOKEN = /[A-Za-z0-9_.:@%+~\-]+|[\s\S]/gu;
// Texts much longer than anything pasted to try the rules, or edits too far apart to pair, get no highlighting.
const MAX_TOKENS = 40000;
const MAX_EDITS = 800;

function tokens(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

type Op = 0 | 1 | 2; // kept, only in the sent text, only in the answer

// Myers' O((N+M)·D) shortest edit script; null when more than `limit` edits are needed.
function editScript(a: string[], b: string[], limit: number): Array<[Op, string]> | null {
  const n = a.length;
  const m = b.length;
  const off = limit + 1;
  const v = new Int32Array(2 * limit + 3);
  const trace: Int32Array[] = [];
  for (let d = 0; d <= limit; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[off + k - 1]! < v[off + k + 1]!) ? v[off + k + 1]! : v[off + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[off + k] = x;
      if (x >= n && y >= m) return backtrack(a, b, trace, off);
    }
  }
  return null;
}

function backtrack(a: string[], b: string[], trace: Int32Array[], off: number): Array<[Op, string]> {
  const out: Array<[Op, string]> = [];
  let x = a.length;
  let y = b.length;
  for (let d = trace.length - 1; d >= 0; d--) {
    const v = trace[d]!;
    const k = x - y;
    const prevK = k === -d || (k !== d && v[off + k - 1]! < v[off + k + 1]!) ? k + 1 : k - 1;
    const prevX = v[off + prevK]!;
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      out.push([0, a[x - 1]!]);
      x--;
      y--;
    }
    if (d > 0) {
      if (x === prevX) out.push([2, b[y - 1]!]);
      else out.push([1, a[x - 1]!]);
    }
    x = prevX;
    y = prevY;
  }
  return out.reverse();
}

const isWord = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;

// A stretch shared by both sides is left out of the mark only where it does not split a word or a character.
function cutOK(s: string, i: number): boolean {
  if (i <= 0 || i >= s.length) return true;
  const after = s.charCodeAt(i);
  if (after >= 0xdc00 && after <= 0xdfff) return false;
  return !isWord(s.charCodeAt(i - 1)) || !isWord(after);
}

function trimShared(from: string, to: string): [number, number] {
  let p = 0;
  while (p < from.length && p < to.length && from[p] === to[p]) p++;
  while (p > 0 && !(cutOK(from, p) && cutOK(to, p))) p--;
  let s = 0;
  const room = Math.min(from.length, to.length) - p;
  while (s < room && from[from.length - 1 - s] === to[to.length - 1 - s]) s++;
  while (s > 0 && !(cutOK(from, from.length - s) && cutOK(to, to.length - s))) s--;
  return [p, s];
}

/** The answer cut into kept and replaced stretches, and the distinct replacements; null when it cannot tell. */
export function compareTexts(sent: string, answer: string): Comparison | null {
  if (sent === answer) return { pieces: answer ? [{ text: answer, hit: false }] : [], changes: [] };
  const a = tokens(sent);
  const b = tokens(answer);
  if (a.length + b.length > MAX_TOKENS) return null;
  const script = editScript(a, b, MAX_EDITS);
  if (!script) return null;

  const pieces: Piece[] = [];
  const changes = new Map<string, Change>();
  let plain = '';
  let from = '';
  let to = '';
  const flush = () => {
    if (!from && !to) return;
    const [p, s] = trimShared(from, to);
    const hitFrom = from.slice(p, from.length - s);
    const hit = to.slice(p, to.length - s);
    plain += to.slice(0, p);
    if (hit) {
      if (plain) pieces.push({ text: plain, hit: false });
      pieces.push({ text: hit, hit: true });
      plain = '';
      const id = hitFrom + '\u0000' + hit;
      const seen = changes.get(id);
      if (seen) seen.times++;
      else changes.set(id, { from: hitFrom, to: hit, times: 1 });
    }
    plain += to.slice(to.length - s);
    from = '';
    to = '';
  };
  for (const [op, tok] of script) {
    if (op === 0) {
      flush();
      plain += tok;
    } else if (op === 1) {
      from += tok;
    } else {
      to += tok;
    }
  }
  flush();
  if (plain) pieces.push({ text: plain, hit: false });
  return { pieces, changes: [...changes.values()] };
}
