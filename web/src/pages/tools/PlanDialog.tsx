import { useState } from 'preact/hooks';
import { Dialog } from '@shared/components/Dialog';
import { Icon } from '@shared/components/Icon';
import type { FilePlan, Plan } from './types';

interface Props {
  plan: Plan;
  /** "apply": the dialog asks to confirm the write. */
  mode: 'preview' | 'apply';
  busy: boolean;
  error: string;
  onConfirm: () => void;
  onClose: () => void;
}

function FileState({ file }: { file: FilePlan }) {
  if (!file.changed) return <span class="chip chip-ok">内容已一致</span>;
  return file.exists ? <span class="chip chip-warn">更新</span> : <span class="chip chip-info">新建</span>;
}

function FileBlock({ file }: { file: FilePlan }) {
  const [showCurrent, setShowCurrent] = useState(false);
  return (
    <section class="tools-plan-file">
      <header class="tools-plan-file-head">
        <code class="tools-plan-path" title={file.path}>
          {file.display}
        </code>
        <FileState file={file} />
        <span class="spacer" />
        {file.current !== undefined && file.changed ? (
          <button type="button" class="btn btn-small btn-ghost" aria-pressed={showCurrent} onClick={() => setShowCurrent(!showCurrent)}>
            {showCurrent ? '看新内容' : '看当前内容'}
          </button>
        ) : null}
      </header>
      {file.note ? <p class="small muted">{file.note}</p> : null}
      <pre class="tools-plan-content" aria-label={`${file.display} ${showCurrent ? '当前内容' : '将写入的内容'}`}>
        {showCurrent ? file.current : file.content}
      </pre>
    </section>
  );
}

/** What a write would do, file by file; in "apply" mode the write happens after "确认写入". */
export function PlanDialog({ plan, mode, busy, error, onConfirm, onClose }: Props) {
  const changed = plan.files.filter((f) => f.changed).length;
  return (
    <Dialog
      open
      size="wide"
      title={mode === 'apply' ? `写入 ${plan.name} 配置` : `预览 · ${plan.name}`}
      onClose={onClose}
      footer={
        mode === 'apply' ? (
          <>
            <span class="tools-plan-sum small muted">
              {changed ? `将写入 ${changed} 个文件,已存在的文件会先备份` : '所有文件内容已一致,无需写入'}
            </span>
            <button type="button" class="btn" onClick={onClose}>
              取消
            </button>
            <button type="button" class="btn btn-primary" disabled={busy} onClick={onConfirm}>
              确认写入
            </button>
          </>
        ) : (
          <button type="button" class="btn" onClick={onClose}>
            返回修改
          </button>
        )
      }
    >
      {plan.warnings?.length ? (
        <div class="tools-warnings" role="alert">
          {plan.warnings.map((w, i) => (
            <p key={i} class="tools-warning">
              <Icon name="alert" size={14} />
              <span>{w}</span>
            </p>
          ))}
        </div>
      ) : null}
      {plan.files.map((f) => (
        <FileBlock key={f.path} file={f} />
      ))}
      {error ? (
        <p class="field-error" role="alert">
          {error}
        </p>
      ) : null}
    </Dialog>
  );
}
