import { NAV_ITEMS } from '../nav';

const CHORD_MS = 1200;

function typingIn(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  return target.matches('input, textarea, select');
}

/**
 * "/" focuses the page's search box (the first input[type=search] of the content); "g" then a page's letter
 * within 1.2 s opens that page. Nothing happens while typing in a field or while a dialog is open.
 */
export function installShortcuts(): void {
  let gAt = 0;
  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
    if (typingIn(e.target) || document.querySelector('dialog[open]')) {
      gAt = 0;
      return;
    }
    const key = e.key.toLowerCase();
    if (gAt && Date.now() - gAt <= CHORD_MS) {
      gAt = 0;
      const item = NAV_ITEMS.find((i) => i.letter === key);
      if (item) {
        e.preventDefault();
        window.location.assign(item.href);
      }
      return;
    }
    gAt = 0;
    if (key === 'g' && !e.shiftKey) {
      gAt = Date.now();
    } else if (e.key === '/') {
      const box = document.querySelector<HTMLInputElement>('#content input[type=search]');
      if (box) {
        e.preventDefault();
        box.focus();
        box.select();
      }
    }
  });
}
