import { useState } from 'preact/hooks';
import type { ToolBackup } from './types';

const SHOWN = 3;

/** The tool's backups, newest first; a click asks to restore one. */
export function BackupList({ backups, onPick }: { backups: ToolBackup[]; onPick: (b: ToolBackup) => void }) {
  const [all, setAll] = useState(false);
  if (backups.length === 0) {
    return <p class="small faint tools-backups-none">还没有备份:写入配置时会先备份被替换的文件</p>;
  }
  const shown = all ? backups : backups.slice(0, SHOWN);
  return (
    <div class="tools-backups">
      <p class="tools-backups-title small muted">最近备份 · 点击还原</p>
      <ul class="tools-backup-list">
        {shown.map((b) => (
          <li key={b.id}>
            <button
              type="button"
              class="tools-backup"
              title={`${b.dir}\n${(b.files ?? []).join('\n')}`}
              onClick={() => onPick(b)}
            >
              <span class="num">{b.time}</span>
              <span class="faint small">{(b.files ?? []).join('、')}</span>
            </button>
          </li>
        ))}
      </ul>
      {backups.length > SHOWN ? (
        <button type="button" class="btn btn-small btn-ghost" onClick={() => setAll(!all)}>
          {all ? '收起' : `全部 ${backups.length} 个备份`}
        </button>
      ) : null}
    </div>
  );
}
