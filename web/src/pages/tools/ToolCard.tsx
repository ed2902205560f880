import { useState } from 'preact/hooks';
import { api, errorMessage } from '@shared/api';
import { Card } from '@shared/components/Card';
import { ConfirmDialog } from '@shared/components/ConfirmDialog';
import { StatusDot } from '@shared/components/StatusDot';
import { toast } from '@shared/components/Toast';
import { fmtBytes } from '@shared/format';
import { BackupList } from './BackupList';
import { initialForm, toolInput, type ToolForm } from './form';
import { PlanDialog } from './PlanDialog';
import { ToolFormFields, type ModelChoices } from './ToolFormFields';
import type { ApplyResult, ChannelBrief, Plan, RestoreResult, Tool, ToolBackup } from './types';

interface Props {
  tool: Tool;
  choices: ModelChoices;
  channels: ChannelBrief[];
  /** Called after the tool's files changed (write or restore). */
  onChanged: () => void;
}

function countFiles(n: number): string {
  return `${n} 个文件`;
}

/** The sentence that stays on the card after a write. */
function resultText(r: ApplyResult): string {
  const n = r.written?.length ?? 0;
  if (n === 0) return '内容已一致,没有写入文件';
  return `已写入 ${countFiles(n)}` + (r.backup_dir ? ',原文件已备份' : ',没有需要备份的原文件');
}

export function ToolCard({ tool, choices, channels, onChanged }: Props) {
  const [form, setForm] = useState<ToolForm>(() => initialForm(tool, choices.all, channels));
  const [dialog, setDialog] = useState<{ plan: Plan; mode: 'preview' | 'apply' } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [dialogError, setDialogError] = useState('');
  const [result, setResult] = useState('');
  const [restoring, setRestoring] = useState<ToolBackup | null>(null);

  const status = tool.status;
  if (!status) {
    return (
      <Card title={tool.name} class="tools-card">
        <p class="field-error" role="alert">
          {tool.error || '无法读取此工具的配置'}
        </p>
      </Card>
    );
  }

  const patch = (p: Partial<ToolForm>) => setForm((f) => ({ ...f, ...p }));

  const preview = async (mode: 'preview' | 'apply') => {
    setBusy(true);
    setError('');
    try {
      const plan = await api.post<Plan>(`/api/tools/${encodeURIComponent(tool.id)}/preview`, toolInput(tool.id, form));
      setDialogError('');
      setDialog({ plan, mode });
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const apply = async () => {
    setBusy(true);
    setDialogError('');
    try {
      const r = await api.put<ApplyResult>(`/api/tools/${encodeURIComponent(tool.id)}`, toolInput(tool.id, form));
      const text = resultText(r);
      setResult(text);
      setDialog(null);
      toast(`${tool.name}:${text}`);
      onChanged();
    } catch (e) {
      setDialogError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const restore = async (b: ToolBackup) => {
    const r = await api.post<RestoreResult>(`/api/tools/${encodeURIComponent(tool.id)}/restore`, undefined, { backup: b.id });
    const text = `已从 ${b.time} 的备份还原 ${countFiles(r.restored.length)}`;
    setResult(text);
    toast(`${tool.name}:${text}`);
    onChanged();
  };

  const cur = status.current;
  return (
    <Card
      class="tools-card"
      title={
        <span class="tools-card-title">
          {tool.name}
          {cur.points_here ? (
            <span class="chip chip-ok tools-state">✓ 已指向本机中转</span>
          ) : (
            <span class="chip tools-state">未指向本机中转</span>
          )}
        </span>
      }
      hint={tool.desc}
    >
      <div class="tools-card-grid">
        <div class="tools-status">
          <ul class="tools-files" aria-label="配置文件">
            {status.files.map((f) => (
              <li key={f.path} class="tools-file">
                <code class="tools-file-path" title={f.path}>
                  {f.display}
                </code>
                {f.exists ? (
                  <span class="small muted tools-file-meta">
                    {fmtBytes(f.size)} · 修改于 {f.mod_time ?? '—'}
                  </span>
                ) : (
                  <span class="small faint tools-file-meta">尚未创建</span>
                )}
              </li>
            ))}
          </ul>
          <dl class="tools-current">
            <dt>当前地址</dt>
            <dd class="mono truncate-text" title={cur.base_url}>
              {cur.base_url || <span class="faint">未设置</span>}
            </dd>
            <dt>当前模型</dt>
            <dd class="mono truncate-text" title={cur.model}>
              {cur.model || <span class="faint">未设置</span>}
            </dd>
            <dt>Key</dt>
            <dd>{cur.key_set ? <StatusDot tone="ok">已设置</StatusDot> : <StatusDot tone="off">未设置</StatusDot>}</dd>
          </dl>
          <BackupList backups={tool.backups ?? []} onPick={setRestoring} />
        </div>

        <div class="tools-edit">
          <ToolFormFields toolId={tool.id} form={form} onChange={patch} choices={choices} channels={channels} />
          <div class="row tools-actions">
            <button type="button" class="btn" disabled={busy} onClick={() => void preview('preview')}>
              预览
            </button>
            <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void preview('apply')}>
              写入配置
            </button>
            {error ? (
              <span class="field-error" role="alert">
                {error}
              </span>
            ) : result ? (
              <span class="small muted tools-result" role="status">
                {result}
              </span>
            ) : null}
          </div>
        </div>
      </div>

      {dialog ? (
        <PlanDialog
          plan={dialog.plan}
          mode={dialog.mode}
          busy={busy}
          error={dialogError}
          onConfirm={() => void apply()}
          onClose={() => setDialog(null)}
        />
      ) : null}
      <ConfirmDialog
        open={restoring !== null}
        title="还原备份?"
        confirmLabel="还原备份"
        onConfirm={() => (restoring ? restore(restoring) : undefined)}
        onClose={() => setRestoring(null)}
      >
        {restoring ? (
          <>
            <p>
              用 <b>{restoring.time}</b> 的备份覆盖 {tool.name} 的{' '}
              {(restoring.files ?? []).map((f, i) => (
                <span key={f}>
                  {i ? '、' : ''}
                  <code>{f}</code>
                </span>
              ))}
              。
            </p>
            <p class="muted small">这些文件的当前内容会被替换且不会另行备份。</p>
          </>
        ) : null}
      </ConfirmDialog>
    </Card>
  );
}
