import { api, errorMessage } from '@shared/api';
import { Dialog } from '@shared/components/Dialog';
import { Field } from '@shared/components/Field';
import { Switch } from '@shared/components/Switch';
import { useState } from 'preact/hooks';
import { SecretInput } from './SecretInput';
import {
  KIND_HINTS,
  KIND_ORDER,
  PROTECTED,
  REPLACED_BY,
  kindLabel,
  type Resource,
  type ResourcesAnswer,
  type ResourcesChanged,
  type SchemaField,
} from './types';

export type AssetDialogMode = { mode: 'new' } | { mode: 'edit'; resource: Resource };

export interface AssetDialogProps {
  mode: AssetDialogMode | null;
  data: ResourcesAnswer;
  onClose: () => void;
  onSaved: (resources: Resource[], name: string, created: boolean) => void;
}

/** The add/edit form of an asset; a fresh form every time it opens. */
export function AssetDialog({ mode, data, onClose, onSaved }: AssetDialogProps) {
  if (!mode) return null;
  return (
    <AssetForm
      key={mode.mode === 'edit' ? mode.resource.id : 'new'}
      editing={mode.mode === 'edit' ? mode.resource : null}
      data={data}
      onClose={onClose}
      onSaved={onSaved}
    />
  );
}

type Errors = Record<string, string>;
// Error slots of the asset's own name and of the whole form; field keys (a database has a "name") never start with "@".
const NAME = '@name';
const FORM = '@form';

interface AssetFormProps {
  editing: Resource | null;
  data: ResourcesAnswer;
  onClose: () => void;
  onSaved: (resources: Resource[], name: string, created: boolean) => void;
}

function initialValues(editing: Resource | null, data: ResourcesAnswer): Record<string, string> {
  if (!editing) return {};
  const out: Record<string, string> = {};
  for (const f of data.schemas[editing.kind] ?? []) {
    // A secret arrives masked: the field starts empty and stays so to keep the stored value.
    if (!f.secret) out[f.key] = editing.fields[f.key] ?? '';
  }
  return out;
}

// The program names the field in its message ("资产 "x" 的「API Key」为必填"); put the message next to it.
function placeError(message: string, schema: SchemaField[]): Errors {
  const field = schema.find((f) => message.includes(`「${f.label}」`));
  if (field) return { [field.key]: message };
  if (message.includes('资产名称')) return { [NAME]: message };
  return { [FORM]: message };
}

function AssetForm({ editing, data, onClose, onSaved }: AssetFormProps) {
  const kinds = KIND_ORDER.filter((k) => data.schemas[k]);
  const [kind, setKind] = useState(editing?.kind ?? kinds[0] ?? 'custom');
  const [name, setName] = useState(editing?.name ?? '');
  const [note, setNote] = useState(editing?.note ?? '');
  const [enabled, setEnabled] = useState(editing?.enabled ?? true);
  const [values, setValues] = useState(() => initialValues(editing, data));
  const [errors, setErrors] = useState<Errors>({});
  const [busy, setBusy] = useState(false);

  const schema = data.schemas[kind] ?? [];
  const replaced = PROTECTED[kind] ?? {};
  // Stored secrets of the asset being edited (masked); an empty field keeps them.
  const stored = (key: string) => (editing && editing.kind === kind ? editing.fields[key] ?? '' : '');

  const set = (key: string, v: string) => {
    setValues((prev) => ({ ...prev, [key]: v }));
    if (errors[key]) setErrors((prev) => ({ ...prev, [key]: '' }));
  };

  const validate = (): Errors => {
    const errs: Errors = {};
    if (!name.trim()) errs[NAME] = '资产名称不能为空';
    for (const f of schema) {
      const v = (values[f.key] ?? '').trim();
      if (f.required && !v && !(f.secret && stored(f.key))) errs[f.key] = `「${f.label}」为必填`;
    }
    const rep = kind === 'custom' ? (values['replacement'] ?? '').trim() : '';
    if (rep) {
      // Two values with one replacement could not be told apart when the answer is restored.
      const other = data.resources.find(
        (r) => r.id !== editing?.id && r.kind === 'custom' && (r.fields['replacement'] ?? '').trim() === rep,
      );
      if (other) errs['replacement'] = `替换值已被资产「${other.name}」使用,请换一个`;
    }
    return errs;
  };

  const submit = async () => {
    const errs = validate();
    setErrors(errs);
    if (Object.values(errs).some(Boolean)) return;
    const fields: Record<string, string> = {};
    for (const f of schema) {
      const v = (values[f.key] ?? '').trim();
      if (v) fields[f.key] = v;
    }
    const body = { kind, name: name.trim(), note: note.trim(), enabled, fields };
    setBusy(true);
    try {
      const ans = editing
        ? await api.put<ResourcesChanged>(`/api/resources/${encodeURIComponent(editing.id)}`, body)
        : await api.post<ResourcesChanged>('/api/resources', body);
      onSaved(ans.resources, body.name, !editing);
    } catch (e) {
      setErrors(placeError(errorMessage(e), schema));
    } finally {
      setBusy(false);
    }
  };

  const hintFor = (f: SchemaField) => {
    const how = replaced[f.key];
    if (f.secret && stored(f.key)) return '已保存;留空保持不变,填写则替换为新值';
    if (how) return REPLACED_BY[how];
    if (kind === 'custom' && f.key === 'replacement') return '发给模型的替代文字;留空则用 MD5 摘要';
    if (kind === 'custom' && f.key === 'key') return '便于辨认的说明,例如"内部项目代号",不会被替换';
    return '仅作说明,不会被替换';
  };

  return (
    <Dialog
      open
      title={editing ? `编辑资产「${editing.name}」` : '添加资产'}
      onClose={onClose}
      onSubmit={() => void submit()}
      size="wide"
      footer={
        <>
          {errors[FORM] ? (
            <p class="field-error privacy-form-error" role="alert">
              {errors[FORM]}
            </p>
          ) : null}
          <button type="button" class="btn" onClick={onClose}>
            取消
          </button>
          <button type="submit" class="btn btn-primary" disabled={busy}>
            保存资产
          </button>
        </>
      }
    >
      {editing ? (
        <p class="muted small">
          类型:{kindLabel(data.labels, kind)}。敏感字段只显示掩码,留空即保持已保存的值。
        </p>
      ) : (
        <fieldset class="privacy-kinds">
          <legend class="field-label">类型</legend>
          {kinds.map((k) => (
            <label key={k} class={`privacy-kind${k === kind ? ' privacy-kind-on' : ''}`}>
              <input type="radio" name="asset-kind" value={k} checked={k === kind} onChange={() => setKind(k)} />
              <span class="privacy-kind-label">{kindLabel(data.labels, k)}</span>
              <span class="privacy-kind-hint">{KIND_HINTS[k] ?? ''}</span>
            </label>
          ))}
        </fieldset>
      )}
      <div class="grid-2">
        <Field label="资产名称" error={errors[NAME]} hint="例如「生产数据库」「阿里云主机」">
          <input
            class="input"
            value={name}
            aria-invalid={errors[NAME] ? true : undefined}
            onInput={(e) => {
              setName(e.currentTarget.value);
              if (errors[NAME]) setErrors((prev) => ({ ...prev, [NAME]: '' }));
            }}
          />
        </Field>
        <Field label="备注" hint="可选,只在本页显示">
          <input class="input" value={note} onInput={(e) => setNote(e.currentTarget.value)} />
        </Field>
      </div>
      <div class="grid-2 privacy-form-fields">
        {schema.map((f) =>
          f.secret ? (
            <SecretInput
              key={`${kind}/${f.key}`}
              label={f.label}
              required={f.required && !stored(f.key)}
              value={values[f.key] ?? ''}
              placeholder={stored(f.key) ? `已保存 ${stored(f.key)}` : ''}
              error={errors[f.key]}
              hint={hintFor(f)}
              onInput={(v) => set(f.key, v)}
            />
          ) : (
            <Field
              key={`${kind}/${f.key}`}
              label={
                <>
                  {f.label}
                  {f.required ? <span class="privacy-required"> 必填</span> : null}
                </>
              }
              error={errors[f.key]}
              hint={hintFor(f)}
            >
              <input
                class={`input${f.key in replaced || f.key === 'replacement' ? ' mono' : ''}`}
                value={values[f.key] ?? ''}
                spellcheck={false}
                aria-invalid={errors[f.key] ? true : undefined}
                onInput={(e) => set(f.key, e.currentTarget.value)}
              />
            </Field>
          ),
        )}
      </div>
      <Switch checked={enabled} onChange={setEnabled}>
        启用(停用的资产保留在列表中,但不参与替换)
      </Switch>
    </Dialog>
  );
}
