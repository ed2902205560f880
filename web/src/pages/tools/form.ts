// The per-tool form: what the user picked, and the body the page sends for it.
import type { ChannelBrief, Tool, ToolInput } from './types';

export const KEY_VARS = ['ANTHROPIC_AUTH_TOKEN', 'ANTHROPIC_API_KEY'] as const;

/** Tools whose files name the default model as "provider/model". */
const PROVIDER_PREFIXED = new Set(['openclaw', 'opencode']);

export interface SlotDef {
  field: 'opus_model' | 'sonnet_model' | 'small_model' | 'fable_model' | 'sub_model';
  label: string;
}

export const CLAUDE_SLOTS: SlotDef[] = [
  { field: 'opus_model', label: 'Opus 档' },
  { field: 'sonnet_model', label: 'Sonnet 档' },
  { field: 'small_model', label: 'Haiku 档' },
  { field: 'fable_model', label: 'Fable 档' },
  { field: 'sub_model', label: '子代理' },
];

export interface ToolForm {
  /** The model chosen from the list. */
  picked: string;
  /** A typed name; wins over `picked` when not blank. */
  typed: string;
  /** Channel name the main model is pinned to ('' = none). */
  pin: string;
  slots: Record<SlotDef['field'], string>;
  keyVar: string;
  wireApi: string;
}

/** The model name without its pin. */
export function baseModel(form: ToolForm): string {
  return form.typed.trim() || form.picked;
}

/** The model as written into the tool: name + "@" + channel name when pinned. */
export function effectiveModel(form: ToolForm): string {
  const base = baseModel(form);
  return base && form.pin ? `${base}@${form.pin}` : base;
}

export function toolInput(toolId: string, form: ToolForm): ToolInput {
  const input: ToolInput = { model: effectiveModel(form) };
  if (toolId === 'claude') {
    for (const s of CLAUDE_SLOTS) input[s.field] = form.slots[s.field].trim();
    input.key_var = form.keyVar;
  }
  if (toolId === 'codex') input.wire_api = form.wireApi;
  return input;
}

/**
 * Starts from what the tool's files say now, so that writing again without a change keeps the file as it is: a
 * model ending in "@<channel name>" is split into the model and the pin; a model that is not in the list goes into
 * the typed field. For Claude Code the main model is the settings' own, each slot that holds another model shows
 * it (a slot equal to the main model stays empty, "same as the main model"), and the key variable is the file's.
 * OpenClaw and opencode start from the model under Corvane's provider; another provider's default is not ours to
 * keep. Without a model, the first listed one.
 */
export function initialForm(tool: Tool, options: string[], channels: ChannelBrief[]): ToolForm {
  const form: ToolForm = {
    picked: options[0] ?? '',
    typed: '',
    pin: '',
    slots: { opus_model: '', sonnet_model: '', small_model: '', fable_model: '', sub_model: '' },
    keyVar: KEY_VARS[0],
    wireApi: 'responses',
  };
  const cur = tool.status?.current;
  const fileVar = KEY_VARS.find((v) => v === cur?.key_var);
  if (fileVar) form.keyVar = fileVar;
  // OpenClaw's and opencode's model is "provider/model": only the part under Corvane's provider (the slot) is ours.
  const written = (cur?.slots?.model ?? (PROVIDER_PREFIXED.has(tool.id) ? '' : cur?.model) ?? '').trim();
  for (const s of CLAUDE_SLOTS) {
    const v = cur?.slots?.[s.field]?.trim() ?? '';
    if (v !== written) form.slots[s.field] = v;
  }
  let current = written;
  if (!current) return form;
  const at = current.lastIndexOf('@');
  if (at > 0 && at < current.length - 1) {
    const sel = current.slice(at + 1);
    if (channels.some((c) => c.name === sel)) {
      form.pin = sel;
      current = current.slice(0, at);
    }
  }
  if (options.includes(current)) form.picked = current;
  else form.typed = current;
  return form;
}
