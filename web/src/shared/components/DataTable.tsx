import type { ComponentChildren } from 'preact';
import { Fragment } from 'preact';

export interface Column<T> {
  /** Stable id of the column (also the React key). */
  key: string;
  label: ComponentChildren;
  /** Cell content; default: String(row[key]). Return text or elements, never HTML strings. */
  render?: (row: T, index: number) => ComponentChildren;
  /** Numbers: right-aligned with tabular figures. */
  num?: boolean;
  /** Ids, model names, keys: monospace. */
  mono?: boolean;
  /** Long text: cut with an ellipsis; give the full text as `title` of the cell. */
  truncate?: boolean;
  /** Full text on hover (used with `truncate`). */
  title?: (row: T) => string | undefined;
  /** CSS width, e.g. "120px" or "20%". */
  width?: string;
  /** Header hover text. */
  headTitle?: string;
}

export interface DataTableProps<T> {
  columns: Column<T>[];
  rows: T[];
  rowKey: (row: T, index: number) => string | number;
  /** Makes rows clickable (and reachable with Tab + Enter). */
  onRowClick?: (row: T) => void;
  /** Extra class for a row (e.g. "row-muted"). */
  rowClass?: (row: T) => string | undefined;
  /** Shown in place of the body when there are no rows. */
  empty?: ComponentChildren;
  /** Caps the height so the header sticks while the body scrolls (e.g. "480px"); default: the page scrolls. */
  maxHeight?: string;
  caption?: string;
  /**
   * A second line under a row, across every column, for what does not fit in its cells; null for none. The row
   * above gets the class "table-row-extended".
   */
  rowExtra?: (row: T) => ComponentChildren;
}

function cellText(row: unknown, key: string): ComponentChildren {
  const v = (row as Record<string, unknown>)[key];
  return v === null || v === undefined ? '' : String(v);
}

export function DataTable<T>({ columns, rows, rowKey, onRowClick, rowClass, empty, maxHeight, caption, rowExtra }: DataTableProps<T>) {
  return (
    <div class="table-wrap" style={maxHeight ? { maxHeight } : undefined}>
      <table class={`table${onRowClick ? ' table-click' : ''}`}>
        {caption ? <caption class="sr-only">{caption}</caption> : null}
        <thead>
          <tr>
            {columns.map((c) => (
              <th key={c.key} class={c.num ? 'num' : undefined} style={c.width ? { width: c.width } : undefined} title={c.headTitle} scope="col">
                {c.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 && empty ? (
            <tr class="table-empty">
              <td colSpan={columns.length}>{empty}</td>
            </tr>
          ) : (
            rows.map((row, i) => {
              const extra = rowExtra?.(row);
              const rowCls = [rowClass?.(row), extra != null && 'table-row-extended'].filter(Boolean).join(' ');
              return (
                <Fragment key={rowKey(row, i)}>
                  <tr
                    class={rowCls || undefined}
                    tabIndex={onRowClick ? 0 : undefined}
                    onClick={onRowClick ? () => onRowClick(row) : undefined}
                    onKeyDown={
                      onRowClick
                        ? (e) => {
                            if (e.key === 'Enter' && e.target === e.currentTarget) onRowClick(row);
                          }
                        : undefined
                    }
                  >
                    {columns.map((c) => {
                      const cls = [c.num && 'num', c.mono && 'mono', c.truncate && 'truncate'].filter(Boolean).join(' ');
                      return (
                        <td key={c.key} class={cls || undefined} title={c.title?.(row)}>
                          {c.render ? c.render(row, i) : cellText(row, c.key)}
                        </td>
                      );
                    })}
                  </tr>
                  {extra != null ? (
                    <tr class="table-row-extra">
                      <td colSpan={columns.length}>{extra}</td>
                    </tr>
                  ) : null}
                </Fragment>
              );
            })
          )}
        </tbody>
      </table>
    </div>
  );
}
