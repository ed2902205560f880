import { Icon } from '@shared/components/Icon';
import { PROTECTED, type Resource, type SchemaField } from './types';

/**
 * An asset's filled fields in form order. Secret ones show the mask the program sends (never the value); the
 * fields whose values get replaced carry a shield.
 */
export function AssetFields({ resource, schema }: { resource: Resource; schema: SchemaField[] }) {
  const replaced = PROTECTED[resource.kind] ?? {};
  const filled = schema.filter((f) => resource.fields[f.key]);
  if (filled.length === 0) return <span class="faint">—</span>;
  return (
    <ul class="privacy-fields">
      {filled.map((f) => {
        const value = resource.fields[f.key] ?? '';
        const guarded = f.key in replaced;
        return (
          <li key={f.key} class={`privacy-field${f.secret ? ' privacy-field-secret' : ''}`}>
            <span class="privacy-field-label">{f.label}</span>
            <span class="mono privacy-field-value" title={f.secret ? `${f.label}(敏感字段,只显示掩码)` : value}>
              {value}
            </span>
            {guarded ? (
              <span class="privacy-guard">
                <Icon name="shield" size={12} title="发出前会被替换" />
              </span>
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}
