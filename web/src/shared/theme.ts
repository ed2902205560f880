// The theme choice lives in localStorage "relayTheme"; the inline script of every page applies it before the
// first paint, this module changes it afterwards and tells charts to repaint.

export type ThemeChoice = 'light' | 'dark' | 'system';
export const THEME_STORAGE = 'relayTheme';
export const THEME_EVENT = 'corvane-theme';

export function themeChoice(): ThemeChoice {
  let c: string | null = null;
  try {
    c = localStorage.getItem(THEME_STORAGE);
  } catch {
    /* default */
  }
  return c === 'light' || c === 'dark' ? c : 'system';
}

const darkQuery = () => window.matchMedia('(prefers-color-scheme: dark)');

export function applyTheme(choice: ThemeChoice): void {
  const dark = choice === 'dark' || (choice === 'system' && darkQuery().matches);
  const root = document.documentElement;
  const next = dark ? 'dark' : 'light';
  const changed = root.getAttribute('data-theme') !== next;
  root.setAttribute('data-theme', next);
  root.setAttribute('data-theme-choice', choice);
  if (changed) window.dispatchEvent(new Event(THEME_EVENT));
}

export function setThemeChoice(choice: ThemeChoice): void {
  try {
    localStorage.setItem(THEME_STORAGE, choice);
  } catch {
    /* applies for this page only */
  }
  applyTheme(choice);
}

/** Follows the system setting while the choice is "system". */
export function watchSystemTheme(): void {
  darkQuery().addEventListener('change', () => {
    if (themeChoice() === 'system') applyTheme('system');
  });
}

/** A CSS custom property of the current theme, e.g. cssVar('--accent'). */
export function cssVar(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}
