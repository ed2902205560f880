import { useState } from 'preact/hooks';
import { highlight, type Term } from './highlight';

// A captured body can be megabytes: the first part renders at once, the rest only on request.
const CAP = 12_000;

export interface LongTextProps {
  text: string;
  terms?: Term[];
  /** Shown when the text is empty. */
  empty?: string;
  label?: string;
}

/** A text block (request, answer, reply) that stays responsive however long the text is. */
export function LongText({ text, terms = [], empty = '(空)', label }: LongTextProps) {
  const [all, setAll] = useState(false);
  if (!text) return <p class="usage-empty-text faint small">{empty}</p>;
  const cut = !all && text.length > CAP;
  const shown = cut ? text.slice(0, CAP) : text;
  return (
    <div class="usage-longtext">
      <pre class="usage-pre" aria-label={label} tabIndex={0}>
        {highlight(shown, terms)}
        {cut ? <span class="faint">{'\n…'}</span> : null}
      </pre>
      {cut ? (
        <div class="row small">
          <span class="muted">
            已显示前 {CAP.toLocaleString('zh-CN')} 个字符,共 {text.length.toLocaleString('zh-CN')} 个字符
          </span>
          <button type="button" class="btn btn-small" onClick={() => setAll(true)}>
            显示全部
          </button>
        </div>
      ) : null}
    </div>
  );
}
