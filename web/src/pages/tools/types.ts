// The answers of the tools endpoints, as the server writes them.

export interface ToolFile {
  path: string;
  display: string;
  exists: boolean;
  size: number;
  /** Local "2025-03-07 14:25:30"; absent when the file is missing. */
  mod_time?: string;
}

/** The Claude Code settings' model slots, by the names the page sends them under. */
export type ClaudeSlots = Partial<Record<'model' | 'opus_model' | 'sonnet_model' | 'small_model' | 'fable_model' | 'sub_model', string>>;

export interface ToolCurrent {
  base_url?: string;
  model?: string;
  key_set: boolean;
  points_here: boolean;
  /** What the files hold for each model slot: Claude Code's slots; OpenClaw's and opencode's `model` is the one under
   * Corvane's provider. */
  slots?: ClaudeSlots;
  /** Claude Code only: the key variable the settings file uses. */
  key_var?: string;
}

export interface ToolBackup {
  id: string;
  dir: string;
  time: string;
  files: string[] | null;
}

export interface ToolStatus {
  id: string;
  name: string;
  desc: string;
  files: ToolFile[];
  current: ToolCurrent;
  backups: number;
}

/** One catalogue tool; `error` instead of `status` when its files cannot be located. */
export interface Tool {
  id: string;
  name: string;
  desc?: string;
  status?: ToolStatus;
  backups?: ToolBackup[] | null;
  error?: string;
}

export interface RouteChannel {
  id: string;
  name: string;
  kind: string;
  priority: number;
}

export interface RouteView {
  id: string;
  name: string;
  target?: string;
  channel_id?: string;
  enabled: boolean;
  note?: string;
  channels?: RouteChannel[];
}

export interface ToolsAnswer {
  tools: Tool[];
  base_url: string;
  key_set: boolean;
  models: string[] | null;
  routes: RouteView[] | null;
  backup_dir: string;
  /** A port saved in the settings that takes effect at the next start; `base_url` is the running server's. */
  pending_port?: number;
}

export interface ChannelBrief {
  id: string;
  name: string;
  enabled: boolean;
  models: string[] | null;
}

export interface FilePlan {
  path: string;
  display: string;
  exists: boolean;
  changed: boolean;
  content: string;
  current?: string;
  note?: string;
}

export interface Plan {
  tool: string;
  name: string;
  files: FilePlan[];
  warnings?: string[];
}

export interface ApplyResult extends Plan {
  backup_dir?: string;
  written: string[] | null;
}

export interface RestoreResult {
  ok: boolean;
  backup: string;
  restored: string[];
}

/** What the page sends: the model, the five slot models, the key variable and the wire API. */
export interface ToolInput {
  model: string;
  opus_model?: string;
  sonnet_model?: string;
  small_model?: string;
  fable_model?: string;
  sub_model?: string;
  key_var?: string;
  wire_api?: string;
}
