// Line icons of the table's row actions that the shared icon set lacks (24×24, stroked with the text colour).
const PATHS = {
  edit: 'M4 20h4L19 9l-4-4L4 16zM14 6l4 4',
  trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6',
};

export function RowIcon({ name }: { name: keyof typeof PATHS }) {
  return (
    <svg class="icon" width={14} height={14} viewBox="0 0 24 24" aria-hidden="true">
      <path d={PATHS[name]} />
    </svg>
  );
}
