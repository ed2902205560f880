import type { ComponentChildren } from 'preact';

export interface Term {
  text: string;
  /** Extra class of the <mark>, e.g. the side of a replacement. */
  cls?: string;
  title?: string;
}

// Enough for any real request; past it the rest of the text stays plain rather than building endless nodes.
const MAX_MARKS = 2000;

/**
 * The text split at every occurrence of the terms, the occurrences wrapped in <mark>. Text stays text: nothing is
 * ever parsed as HTML. Longer terms win where two start at the same place.
 */
export function highlight(text: string, terms: Term[]): ComponentChildren {
  const list = terms.filter((t) => t.text.length > 0).sort((a, b) => b.text.length - a.text.length);
  if (list.length === 0 || !text) return text;
  const next = list.map((t) => text.indexOf(t.text));
  const out: ComponentChildren[] = [];
  let pos = 0;
  let marks = 0;
  while (marks < MAX_MARKS) {
    let best = -1;
    for (let i = 0; i < list.length; i++) {
      const term = list[i]!;
      if (next[i]! !== -1 && next[i]! < pos) next[i] = text.indexOf(term.text, pos);
      const at = next[i]!;
      if (at !== -1 && (best === -1 || at < next[best]!)) best = i;
    }
    if (best === -1) break;
    const at = next[best]!;
    const term = list[best]!;
    if (at > pos) out.push(text.slice(pos, at));
    out.push(
      <mark key={marks} class={term.cls} title={term.title}>
        {term.text}
      </mark>,
    );
    marks++;
    pos = at + term.text.length;
  }
  if (pos < text.length) out.push(text.slice(pos));
  return out;
}
