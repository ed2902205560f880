import type { ComponentChildren } from 'preact';
import { render } from 'preact';
import './base.css';
import type { PageId } from './nav';
import { Shell } from './shell/Shell';
import { installShortcuts } from './shell/shortcuts';
import { watchSystemTheme } from './theme';

export interface PageOptions {
  page: PageId;
  /** The top bar title (the document title is in the page's HTML). */
  title: string;
  subtitle?: string;
}

/**
 * The entry of every page: renders the shell (sidebar, top bar, status light, key prompt, toasts) around the
 * page's content and installs the keyboard shortcuts.
 */
export function mountPage(options: PageOptions, content: () => ComponentChildren): void {
  watchSystemTheme();
  installShortcuts();
  const root = document.getElementById('app');
  if (!root) return;
  render(
    <Shell page={options.page} title={options.title} subtitle={options.subtitle}>
      {content()}
    </Shell>,
    root,
  );
}
