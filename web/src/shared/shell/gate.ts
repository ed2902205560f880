import { createContext } from 'preact';

/** How a page's data calls reach the shell: an authentication error swaps the page for the key prompt. */
export interface Gate {
  authFailed: () => void;
}

export const GateContext = createContext<Gate>({ authFailed: () => {} });
